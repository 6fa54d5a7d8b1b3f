// Overlay windows on GTK 3 (X11). Each is an override-redirect popup with an RGBA visual: the
// window manager leaves it alone, so it never takes the focus, shows in no taskbar or pager, and
// stays where it is put. Its picture lives in an image surface (shared memory with the X server
// where it offers that) that the owner draws into directly, made only while the owner needs it;
// it is painted to the window as soon as it is presented and again whenever the server asks
// (exposure). Input passes through everywhere except the shape the owner sets.
#include "platform/overlay_window.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// A cairo region of the rectangles, clipped to the window.
cairo_region_t* region_of(std::span<const PixelRect> rects, int width, int height) {
    std::vector<cairo_rectangle_int_t> clipped;
    clipped.reserve(rects.size());
    for (const auto& r : rects) {
        const int x0 = std::max(r.x, 0);
        const int y0 = std::max(r.y, 0);
        const int x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width, width);
        const int y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height, height);
        if (x1 > x0 && y1 > y0) clipped.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return cairo_region_create_rectangles(clipped.data(), static_cast<int>(clipped.size()));
}

class GtkOverlaySurface final : public OverlaySurface {
public:
    GtkOverlaySurface(GtkWidget* window, cairo_surface_t* target, int width, int height,
                      OverlayEvents events)
        : window_(window), target_(target), width_(width), height_(height),
          events_(std::move(events)) {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        xdisplay_ = GDK_WINDOW_XDISPLAY(gdk_window);
        xwindow_ = GDK_WINDOW_XID(gdk_window);
        xvisual_ = gdk_x11_visual_get_xvisual(gtk_widget_get_visual(window_));
        gc_ = XCreateGC(xdisplay_, xwindow_, 0, nullptr);
        g_signal_connect(window_, "draw", G_CALLBACK(&GtkOverlaySurface::on_draw), this);
        g_signal_connect(window_, "button-press-event", G_CALLBACK(&GtkOverlaySurface::on_press),
                         this);
    }

    ~GtkOverlaySurface() override {
        g_signal_handlers_disconnect_by_data(window_, this);
        drop_picture();
        XFreeGC(xdisplay_, gc_);
        cairo_surface_destroy(target_);
        gtk_widget_destroy(window_);
    }

    GtkOverlaySurface(const GtkOverlaySurface&) = delete;
    GtkOverlaySurface& operator=(const GtkOverlaySurface&) = delete;

    core::Result<PixelBuffer> picture() override {
        if (image_ == nullptr && !make_picture()) {
            return core::fail_text("cannot make the window's picture");
        }
        // The server reads a shared picture when it gets to the request; drawing into it before
        // that would show half a frame.
        if (shared_ && last_put_ != 0 &&
            static_cast<long>(LastKnownRequestProcessed(xdisplay_) - last_put_) < 0) {
            XSync(xdisplay_, False);
        }
        return PixelBuffer{std::span(reinterpret_cast<std::uint8_t*>(image_->data),
                                     std::size_t(width_) * height_ * 4),
                           width_, height_};
    }

    void drop_picture() override {
        if (image_ == nullptr) return;
        if (shared_) {
            XShmDetach(xdisplay_, &shm_);
            XSync(xdisplay_, False);
            shmdt(shm_.shmaddr);
        } else {
            std::free(image_->data);
        }
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
        shared_ = false;
        last_put_ = 0;
    }

    core::Result<void> present(std::span<const PixelRect> damage) override {
        if (image_ == nullptr) return {};
        cairo_region_t* region = region_of(damage, width_, height_);
        // A hidden window is painted when it is shown.
        if (gtk_widget_get_mapped(window_)) put(region);
        cairo_region_destroy(region);
        return {};
    }

    void show() override {
        gtk_widget_show(window_);
        // The picture goes up at once, so the window never shows what its fresh buffer held.
        const cairo_rectangle_int_t all{0, 0, width_, height_};
        cairo_region_t* region = cairo_region_create_rectangle(&all);
        if (image_ != nullptr) {
            put(region);
        } else {
            (void)clear_now(region);
        }
        cairo_region_destroy(region);
    }

    void hide() override {
        gtk_widget_hide(window_);
        flush();
    }

    void raise() override {
        if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
            gdk_window_raise(gdk_window);
            flush();
        }
    }

    void set_input_shape(std::span<const PixelRect> rects) override {
        cairo_region_t* region = region_of(rects, width_, height_);
        gtk_widget_input_shape_combine_region(window_, region);
        // Without a compositor the transparent parts would show as black; cut the window to the
        // same shape so that at least the desktop stays visible around the cards.
        if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
            gtk_widget_shape_combine_region(window_, region);
        }
        cairo_region_destroy(region);
        flush();
    }

private:
    // The picture: shared memory that the server reads in place where it offers that, otherwise
    // memory of our own sent over the connection. Either way its pages come zeroed from the
    // kernel, and only those drawn on (by us) become resident here.
    bool make_picture() {
        const std::size_t bytes = std::size_t(width_) * height_ * 4;
        if (XShmQueryExtension(xdisplay_)) {
            image_ = XShmCreateImage(xdisplay_, xvisual_, 32, ZPixmap, nullptr, &shm_,
                                     unsigned(width_), unsigned(height_));
            if (image_ != nullptr && image_->bytes_per_line == width_ * 4 && attach(bytes)) {
                shared_ = true;
            } else if (image_ != nullptr) {
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
            }
        }
        if (image_ == nullptr) {
            void* data = std::calloc(bytes, 1);
            if (data == nullptr) return false;
            image_ = XCreateImage(xdisplay_, xvisual_, 32, ZPixmap, 0, static_cast<char*>(data),
                                  unsigned(width_), unsigned(height_), 32, width_ * 4);
            if (image_ == nullptr || image_->bytes_per_line != width_ * 4) {
                if (image_ != nullptr) {
                    image_->data = nullptr;
                    XDestroyImage(image_);
                    image_ = nullptr;
                }
                std::free(data);
                return false;
            }
        }
        return true;
    }

    // A fresh segment for the image, attached on the server; false when any step fails (a
    // remote server, for one, cannot attach it).
    bool attach(std::size_t bytes) {
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid == -1) return false;
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            return false;
        }
        shm_.readOnly = False;
        image_->data = shm_.shmaddr;
        GdkDisplay* display = gtk_widget_get_display(window_);
        gdk_x11_display_error_trap_push(display);
        const Status attached = XShmAttach(xdisplay_, &shm_);
        XSync(xdisplay_, False);
        const bool failed = gdk_x11_display_error_trap_pop(display) != 0 || attached == 0;
        // The segment goes away with the last detach, also if the program ends abruptly.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (failed) {
            shmdt(shm_.shmaddr);
            return false;
        }
        return true;
    }

    // Sends the region of the picture to the window.
    void put(const cairo_region_t* region) {
        for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            if (shared_) {
                last_put_ = NextRequest(xdisplay_);
                XShmPutImage(xdisplay_, xwindow_, gc_, image_, r.x, r.y, r.x, r.y,
                             unsigned(r.width), unsigned(r.height), False);
            } else {
                XPutImage(xdisplay_, xwindow_, gc_, image_, r.x, r.y, r.x, r.y,
                          unsigned(r.width), unsigned(r.height));
            }
        }
        flush();
    }

    // Makes the region transparent, for a window shown without a picture.
    cairo_status_t clear_now(const cairo_region_t* region) {
        cairo_t* cr = cairo_create(target_);
        gdk_cairo_region(cr, region);
        cairo_clip(cr);
        clear(cr);
        const cairo_status_t status = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target_);
        flush();
        return status;
    }

    static void clear(cairo_t* cr) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
    }

    void flush() { gdk_display_flush(gtk_widget_get_display(window_)); }

    // Exposures: the server reads the exposed parts straight from the picture. Drawing them
    // through cairo instead would read (and copy) the whole picture on every map.
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
        auto* surface = static_cast<GtkOverlaySurface*>(self);
        if (surface->image_ == nullptr) {
            clear(cr);
            return TRUE;
        }
        cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
        std::vector<PixelRect> exposed;
        if (list->status == CAIRO_STATUS_SUCCESS) {
            for (int i = 0; i < list->num_rectangles; ++i) {
                const cairo_rectangle_t& r = list->rectangles[i];
                const int x0 = int(std::floor(r.x));
                const int y0 = int(std::floor(r.y));
                exposed.push_back({x0, y0, int(std::ceil(r.x + r.width)) - x0,
                                   int(std::ceil(r.y + r.height)) - y0});
            }
        } else {
            exposed.push_back({0, 0, surface->width_, surface->height_});
        }
        cairo_rectangle_list_destroy(list);
        cairo_region_t* region = region_of(exposed, surface->width_, surface->height_);
        surface->put(region);
        cairo_region_destroy(region);
        return TRUE;
    }

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
        auto* surface = static_cast<GtkOverlaySurface*>(self);
        if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY &&
            surface->events_.on_primary_press) {
            surface->events_.on_primary_press();
        }
        return TRUE;
    }

    GtkWidget* window_;
    cairo_surface_t* target_;             // the X window itself
    Display* xdisplay_ = nullptr;
    Window xwindow_ = 0;
    Visual* xvisual_ = nullptr;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;             // the picture, while there is one
    XShmSegmentInfo shm_{};
    bool shared_ = false;                 // the picture is in shared memory
    unsigned long last_put_ = 0;          // the last request that reads the shared picture
    int width_;
    int height_;
    OverlayEvents events_;
};

class GtkOverlayDisplay final : public OverlayDisplay {
public:
    explicit GtkOverlayDisplay(GdkDisplay* display) : display_(display) {}

    std::vector<WorkArea> monitor_work_areas() override {
        std::vector<WorkArea> areas;
        const int n = gdk_display_get_n_monitors(display_);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
            if (monitor == nullptr) continue;
            GdkRectangle r;
            gdk_monitor_get_workarea(monitor, &r);
            areas.push_back({r.x, r.y, r.width, r.height});
        }
        return areas;
    }

    std::optional<WorkArea> primary_work_area() override {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
        if (monitor == nullptr) return std::nullopt;
        GdkRectangle r;
        gdk_monitor_get_workarea(monitor, &r);
        return WorkArea{r.x, r.y, r.width, r.height};
    }

    WorkArea screen_area() override {
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display_));
        if (root == nullptr) return {};
        return {0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    }

    core::Result<std::unique_ptr<OverlaySurface>> create_window(const WorkArea& area,
                                                                OverlayEvents events) override {
        GdkScreen* screen = gdk_display_get_default_screen(display_);
        GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        if (visual == nullptr) {
            return core::fail_text("the screen has no visual with an alpha channel");
        }
        const int width = std::max(area.width, 1);
        const int height = std::max(area.height, 1);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_title(GTK_WINDOW(window), "wrenbell");
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_move(GTK_WINDOW(window), area.x, area.y);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_widget_set_size_request(window, width, height);
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
        // Exposures are painted straight onto the window from its picture; a double buffer would
        // be a second full-screen picture for every map.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_set_double_buffered(window, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_realize(window);
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
            gtk_widget_destroy(window);
            return core::fail_text("the display refused to create the window");
        }

        cairo_surface_t* target = cairo_xlib_surface_create(
            GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
            gdk_x11_visual_get_xvisual(visual), width, height);
        if (const cairo_status_t status = cairo_surface_status(target);
            status != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(target);
            gtk_widget_destroy(window);
            return core::fail_text(cairo_status_to_string(status));
        }
        auto surface = std::make_unique<GtkOverlaySurface>(window, target, width, height,
                                                           std::move(events));
        surface->set_input_shape({});
        return std::unique_ptr<OverlaySurface>(std::move(surface));
    }

    std::optional<PointerPosition> pointer_position() override {
        GdkSeat* seat = gdk_display_get_default_seat(display_);
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return std::nullopt;
        double x = 0;
        double y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        return PointerPosition{static_cast<float>(x), static_cast<float>(y)};
    }

    void pump_events() override {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }

private:
    GdkDisplay* display_;
};

// The desktop's start-up notification ID this program was started with, if any.
std::string g_startup_id;

}  // namespace

void prepare_display_environment() {
    // Nothing here draws with OpenGL; without this GDK probes GL visuals at start-up, which loads
    // the GL driver stack (tens of megabytes) for nothing. A value the user set is kept.
    g_setenv("GDK_GL", "disable", FALSE);
    // GDK takes the start-up notification ID out of the environment when it opens the display,
    // by then with other threads running. It goes now and is handed to the display directly.
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) {
        if (g_utf8_validate(id, -1, nullptr)) g_startup_id = id;
        g_unsetenv("DESKTOP_STARTUP_ID");
    }
}

core::Result<std::unique_ptr<OverlayDisplay>> open_overlay_display() {
    // The overlay needs what only X11 offers: the pointer's position anywhere on the screen and
    // windows that stack above all others. Under Wayland this runs through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        return core::fail_text("cannot open the display");
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return core::fail_text("cannot open the display");
    if (!g_startup_id.empty() && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_startup_notification_id(display, g_startup_id.c_str());
        g_startup_id.clear();
    }
    return std::unique_ptr<OverlayDisplay>(std::make_unique<GtkOverlayDisplay>(display));
}

}  // namespace platform
