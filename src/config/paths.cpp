#include "config/paths.hpp"

#include <cstdlib>

namespace config {
namespace {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is absolute, else $HOME/.config.
std::optional<std::filesystem::path> user_config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        std::filesystem::path p(xdg);
        if (p.is_absolute()) return p;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path p(xdg);
        if (p.is_absolute()) return p / "wrenbell";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "wrenbell";
    }
    return std::nullopt;
}

core::Result<std::filesystem::path, calendar::CalendarError> config_path() {
    auto home = user_config_home();
    if (!home) {
        return core::fail(
            calendar::CalendarError::config("could not determine system config directory"));
    }
    return *home / "wrenbell" / "config.toml";
}

core::Result<std::filesystem::path, core::Error> config_dir() {
    auto path = config_path();
    if (!path) return core::fail_text(path.error().text());
    if (!path->has_parent_path()) return core::fail_text("config path has no parent directory");
    return path->parent_path();
}

std::optional<std::filesystem::path> product_dir_checked() {
    auto path = config_path();
    if (!path || !path->has_parent_path()) return std::nullopt;
    auto dir = path->parent_path();
    if (dir.filename().native() != "wrenbell") return std::nullopt;
    return dir;
}

std::optional<platform::FileStamp> file_stamp() {
    auto path = config_path();
    if (!path) return std::nullopt;
    return platform::file_stamp(*path);
}

}  // namespace config
