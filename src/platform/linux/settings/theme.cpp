// The desktop's light or dark preference: the settings portal, then GNOME's settings.
#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/settings_window.hpp"

namespace platform {
namespace {

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<bool> from_portal() {
    // Without a session bus address GIO would try to launch a bus of its own.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 300, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Older portals wrap the value in one more variant.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<bool> result;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        const auto scheme = g_variant_get_uint32(value);
        if (scheme == 1) result = true;
        if (scheme == 2) result = false;
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

std::optional<bool> from_gsettings() {
    constexpr const char* schema_id = "org.gnome.desktop.interface";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (!schema) return std::nullopt;
    const bool has_scheme = g_settings_schema_has_key(schema, "color-scheme");
    const bool has_theme = g_settings_schema_has_key(schema, "gtk-theme");
    g_settings_schema_unref(schema);

    static GSettings* settings = g_settings_new(schema_id);
    // Let the settings back-end take note of changes made since the last look.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::optional<bool> result;
    if (has_scheme) {
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        const std::string_view s = scheme ? scheme : "";
        if (s == "prefer-dark") result = true;
        if (s == "prefer-light") result = false;
        g_free(scheme);
    }
    if (!result && has_theme) {
        gchar* theme = g_settings_get_string(settings, "gtk-theme");
        const std::string_view t = theme ? theme : "";
        if (t.ends_with("-dark") || t.ends_with("-Dark")) result = true;
        g_free(theme);
    }
    // "default" on a desktop session is the light look; without one it says nothing.
    if (!result && std::getenv("XDG_CURRENT_DESKTOP")) result = false;
    return result;
}

}  // namespace

std::optional<bool> desktop_prefers_dark() {
    if (auto portal = from_portal()) return portal;
    return from_gsettings();
}

}  // namespace platform
