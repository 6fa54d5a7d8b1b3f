// Overlay windows on GTK 3 (X11). Each is an override-redirect popup with an RGBA visual: the
// window manager leaves it alone, so it never takes the focus, shows in no taskbar or pager, and
// stays where it is put. Its picture lives in an image surface of our own that is painted to the
// window as soon as it is presented and again whenever the server asks (exposure). Input passes
// through everywhere except the shape the owner sets.
#include "platform/overlay_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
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
    GtkOverlaySurface(GtkWidget* window, cairo_surface_t* content, int width, int height,
                      OverlayEvents events)
        : window_(window), content_(content), width_(width), height_(height),
          events_(std::move(events)) {
        g_signal_connect(window_, "draw", G_CALLBACK(&GtkOverlaySurface::on_draw), this);
        g_signal_connect(window_, "button-press-event", G_CALLBACK(&GtkOverlaySurface::on_press),
                         this);
    }

    ~GtkOverlaySurface() override {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        cairo_surface_destroy(content_);
    }

    GtkOverlaySurface(const GtkOverlaySurface&) = delete;
    GtkOverlaySurface& operator=(const GtkOverlaySurface&) = delete;

    core::Result<void> present(const PixelsView& picture,
                               std::span<const PixelRect> damage) override {
        if (picture.width != width_ || picture.height != height_ ||
            picture.bytes.size() < std::size_t(width_) * std::size_t(height_) * 4) {
            return core::fail_text("the picture does not match the window's size");
        }
        cairo_region_t* region = region_of(damage, width_, height_);
        if (cairo_region_is_empty(region)) {
            cairo_region_destroy(region);
            return {};
        }
        // Copy the damaged rows into the window's own picture.
        cairo_surface_flush(content_);
        unsigned char* dst = cairo_image_surface_get_data(content_);
        const int dst_stride = cairo_image_surface_get_stride(content_);
        const std::size_t src_stride = std::size_t(width_) * 4;
        for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            for (int row = r.y; row < r.y + r.height; ++row) {
                std::memcpy(dst + std::size_t(row) * dst_stride + std::size_t(r.x) * 4,
                            picture.bytes.data() + row * src_stride + std::size_t(r.x) * 4,
                            std::size_t(r.width) * 4);
            }
        }
        cairo_surface_mark_dirty(content_);

        // Paint it now rather than at the next frame-clock tick, so that the picture is on the
        // screen when this returns. A hidden window is painted by its exposure when shown.
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (gdk_window != nullptr && gdk_window_is_visible(gdk_window)) {
            GdkDrawingContext* context = gdk_window_begin_draw_frame(gdk_window, region);
            cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
            paint(cr);
            const cairo_status_t status = cairo_status(cr);
            gdk_window_end_draw_frame(gdk_window, context);
            gdk_display_flush(gdk_window_get_display(gdk_window));
            if (status != CAIRO_STATUS_SUCCESS) {
                cairo_region_destroy(region);
                return core::fail_text(cairo_status_to_string(status));
            }
        }
        cairo_region_destroy(region);
        return {};
    }

    void show() override {
        gtk_widget_show(window_);
        flush();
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
    void paint(cairo_t* cr) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, content_, 0, 0);
        cairo_paint(cr);
    }

    void flush() { gdk_display_flush(gtk_widget_get_display(window_)); }

    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
        static_cast<GtkOverlaySurface*>(self)->paint(cr);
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
    cairo_surface_t* content_;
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
        cairo_surface_t* content = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(content) != CAIRO_STATUS_SUCCESS ||
            cairo_image_surface_get_stride(content) != width * 4) {
            std::string reason = cairo_status_to_string(cairo_surface_status(content));
            cairo_surface_destroy(content);
            return core::fail_text(reason);
        }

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

        auto surface = std::make_unique<GtkOverlaySurface>(window, content, width, height,
                                                           std::move(events));
        gtk_widget_realize(window);
        if (gtk_widget_get_window(window) == nullptr) {
            return core::fail_text("the display refused to create the window");
        }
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

}  // namespace

core::Result<std::unique_ptr<OverlayDisplay>> open_overlay_display() {
    // The overlay needs what only X11 offers: the pointer's position anywhere on the screen and
    // windows that stack above all others. Under Wayland this runs through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        return core::fail_text("cannot open the display");
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return core::fail_text("cannot open the display");
    return std::unique_ptr<OverlayDisplay>(std::make_unique<GtkOverlayDisplay>(display));
}

}  // namespace platform
