#include "platform/autostart.hpp"

#include <string_view>

#include "build_settings.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace platform::autostart {
namespace {

// Desktop Entry quoting: the argument in double quotes, with '"', '`', '$' and '\' escaped by
// a backslash, and '%' doubled so that it is not read as a field code.
std::string quote_argument(std::string_view arg) {
    std::string out = "\"";
    for (const char c : arg) {
        switch (c) {
            case '"':
            case '`':
            case '$':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

// A value of type string in a desktop file escapes backslashes and control characters once
// more, on top of the Exec quoting.
std::string escape_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path entry_path(const std::filesystem::path& config_home) {
    return config_home / "autostart" / "wrenbell.desktop";
}

std::string command_for(const std::filesystem::path& executable) {
    return escape_value(quote_argument(executable.native()));
}

core::Result<void, std::error_code> write_entry(const std::filesystem::path& entry,
                                                const std::filesystem::path& executable) {
    // A desktop file is UTF-8 text; a path that is not cannot be written into one.
    if (!core::utf8::is_valid(executable.native())) {
        return core::fail(std::make_error_code(std::errc::illegal_byte_sequence));
    }
    std::error_code ec;
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) return core::fail(ec);
    const std::string text = std::string("[Desktop Entry]\n") +
                             "Type=Application\n"
                             "Name=" + build_settings::product_name + "\n" +
                             "Exec=" + command_for(executable) + "\n" +
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(entry, text);
}

bool entry_exists(const std::filesystem::path& entry) {
    std::error_code ec;
    return std::filesystem::is_regular_file(entry, ec);
}

core::Result<void, std::error_code> remove_entry(const std::filesystem::path& entry) {
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    if (ec) return core::fail(ec);
    return {};
}

}  // namespace platform::autostart
