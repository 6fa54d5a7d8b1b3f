// The notification-area icon on a Linux desktop. Where a StatusNotifier host runs (most panels
// today) the icon is an application indicator; elsewhere it is an XEmbed status icon, which older
// trays show. A desktop with neither simply has no icon.
#include "platform/tray_icon.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>

#include "core/log.hpp"
#include "platform/fs.hpp"

namespace platform {
namespace {

// Guards the queue of activated item ids that post_tray_event fills and try_receive_tray_event
// drains.
std::mutex g_events_mutex;
std::deque<std::string> g_events;
// Numbers menu items across every icon of the process, so ids never repeat: the first item built
// gets "wrenbell-menu-1".
std::atomic<unsigned> g_next_item{1};

// True only when some process owns the StatusNotifierWatcher name on the session bus; a missing
// bus, a failed call or a reply slower than the 1000 ms timeout all count as absent.
bool status_notifier_host_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    gboolean present = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &present);
        g_variant_unref(reply);
    } else {
        g_clear_error(&error);
    }
    g_object_unref(bus);
    return present;
}

// Only X11 has this kind of tray, so any other display answers false; on screen 0 the tray is the
// owner of the "_NET_SYSTEM_TRAY_S0" selection.
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// The data is the address of a string held by the icon's ids_, valid while the icon lives.
void on_item_activate(GtkMenuItem*, gpointer id) {
    post_tray_event(*static_cast<const std::string*>(id));
}

// A left click and the context-menu request both pop up the same shared menu at the pointer.
void on_status_icon_click(GtkStatusIcon*, gpointer menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

void on_status_icon_menu(GtkStatusIcon*, guint, guint, gpointer menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

// Owns one menu and, depending on the desktop, either an application indicator or an XEmbed status
// icon; build is called once, before any other member.
class LinuxTrayIcon final : public TrayIcon {
public:
    // The indicator is set passive before its reference is dropped so the host takes it off the
    // panel; the extra menu reference taken in build is released after the widget is destroyed,
    // and the icon file is removed with errors ignored.
    ~LinuxTrayIcon() override {
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon_) {
            gtk_status_icon_set_visible(status_icon_, FALSE);
            g_object_unref(status_icon_);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        std::error_code ec;
        if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
    }

    // Indexes follow the order of spec.items; at() throws std::out_of_range past the end.
    const std::string& item_id(std::size_t index) const override { return *ids_.at(index); }

    bool checked(std::size_t index) const override {
        GtkWidget* item = items_.at(index);
        return GTK_IS_CHECK_MENU_ITEM(item) &&
               gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    }

    void set_checked(std::size_t index, bool checked) override {
        GtkWidget* item = items_.at(index);
        if (!GTK_IS_CHECK_MENU_ITEM(item)) return;
        // Blocking the activate handler keeps a change made by the program from posting a tray
        // event as though the user had clicked.
        g_signal_handler_block(item, handlers_.at(index));
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
        g_signal_handler_unblock(item, handlers_.at(index));
    }

    // The menu is built first, so a later failure leaves it for the destructor; the pixel check
    // needs width times height times 4 bytes, e.g. 1024 for a 16 by 16 icon.
    core::Result<void, TrayFailure> build(const TrayIconSpec& spec) {
        menu_ = gtk_menu_new();
        // Sinking the floating reference gives this object its own hold on the menu, independent
        // of the indicator or status icon that shows it.
        g_object_ref_sink(menu_);
        for (const auto& entry : spec.items) {
            GtkWidget* item = entry.check_item
                                  ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                                  : gtk_menu_item_new_with_label(entry.label.c_str());
            if (entry.check_item) {
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
            }
            // Each id lives in its own heap string so the address given to the signal stays put
            // when the vector grows.
            ids_.push_back(std::make_unique<std::string>("wrenbell-menu-" +
                                                         std::to_string(g_next_item++)));
            handlers_.push_back(g_signal_connect(item, "activate", G_CALLBACK(on_item_activate),
                                                 ids_.back().get()));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
            items_.push_back(item);
        }
        gtk_widget_show_all(menu_);

        const auto expected = static_cast<std::size_t>(spec.width) * spec.height * 4;
        if (spec.width <= 0 || spec.height <= 0 || spec.rgba.size() != expected) {
            return core::fail(TrayFailure{TrayFailure::Step::IconPixels, 0, "pixel buffer size"});
        }

        // The indicator wins when a host is present; otherwise the status icon is made even with
        // no tray found, after a warning.
        if (status_notifier_host_present()) return build_indicator(spec);
        if (!xembed_tray_present()) {
            core::log::target("wrenbell::tray")
                .warn("no notification area on this desktop — running without a tray icon");
        }
        return build_status_icon(spec);
    }

private:
    // Writes spec.png to a file under the user's runtime directory, named with the process id, so
    // two running instances do not overwrite each other's icon.
    core::Result<void, TrayFailure> build_indicator(const TrayIconSpec& spec) {
        // Indicator hosts load the icon by name from a folder, so the image goes to a file.
        const std::filesystem::path dir =
            std::filesystem::path(g_get_user_runtime_dir()) / "wrenbell";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::string name = "wrenbell-tray-" + std::to_string(::getpid());
        const auto icon_file = dir / (name + ".png");
        const std::string_view png(reinterpret_cast<const char*>(spec.png.data()),
                                   spec.png.size());
        if (auto written = write_file_atomic(icon_file, png); !written) {
            return core::fail(TrayFailure{TrayFailure::Step::Icon, 0,
                                          written.error().message()});
        }
        // Recorded right after the write so the destructor removes the file even when the
        // indicator cannot be made.
        icon_file_ = icon_file;
        indicator_ = app_indicator_new_with_path("wrenbell", name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 dir.c_str());
        if (!indicator_) {
            return core::fail(TrayFailure{TrayFailure::Step::Icon, 0, "indicator"});
        }
        app_indicator_set_title(indicator_, spec.title.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    core::Result<void, TrayFailure> build_status_icon(const TrayIconSpec& spec) {
        // The pixbuf keeps pointing at its data, so it gets a copy, freed by the destroy callback
        // when the pixbuf goes; rows are width times 4 bytes with alpha.
        auto* copy = static_cast<guchar*>(g_memdup2(spec.rgba.data(), spec.rgba.size()));
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            copy, GDK_COLORSPACE_RGB, TRUE, 8, spec.width, spec.height, spec.width * 4,
            [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        // The status icon holds its own reference to the pixbuf, so this one is dropped.
        g_object_unref(pixbuf);
        if (!status_icon_) {
            return core::fail(TrayFailure{TrayFailure::Step::Icon, 0, "status icon"});
        }
        gtk_status_icon_set_tooltip_text(status_icon_, spec.tooltip.c_str());
        gtk_status_icon_set_title(status_icon_, spec.title.c_str());
        gtk_status_icon_set_name(status_icon_, "wrenbell");
        gtk_status_icon_set_visible(status_icon_, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(status_icon_, "activate", G_CALLBACK(on_status_icon_click), menu_);
        g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_status_icon_menu), menu_);
        return {};
    }

    GtkWidget* menu_ = nullptr;
    std::vector<GtkWidget*> items_;
    std::vector<gulong> handlers_;
    std::vector<std::unique_ptr<std::string>> ids_;  // stable addresses for the signal data
    AppIndicator* indicator_ = nullptr;
    GtkStatusIcon* status_icon_ = nullptr;
    std::filesystem::path icon_file_;
};

}  // namespace

// gtk_init_check fails when no display can be opened, so no icon is tried.
core::Result<std::unique_ptr<TrayIcon>, TrayFailure> create_tray_icon(const TrayIconSpec& spec) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return core::fail(TrayFailure{TrayFailure::Step::Icon, 0, "no display"});
    }
    auto icon = std::make_unique<LinuxTrayIcon>();
    if (auto built = icon->build(spec); !built) return core::fail(built.error());
    return std::unique_ptr<TrayIcon>(std::move(icon));
}

// Returns the oldest posted id first; nothing when the queue is empty.
std::optional<std::string> try_receive_tray_event() {
    std::lock_guard lock(g_events_mutex);
    if (g_events.empty()) return std::nullopt;
    std::string id = std::move(g_events.front());
    g_events.pop_front();
    return id;
}

void post_tray_event(std::string item_id) {
    std::lock_guard lock(g_events_mutex);
    g_events.push_back(std::move(item_id));
}

}  // namespace platform
