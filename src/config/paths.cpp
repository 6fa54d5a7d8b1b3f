/*
 * Works out where config.toml and the per-machine data folder lie, using the XDG variables and
 * HOME, and reads small files of the data folder with a size cap. config_path is the root:
 * config_dir, product_dir_checked and file_stamp all start from it, so when HOME is unset and
 * XDG_CONFIG_HOME is not absolute, each of them fails or returns nothing. read_data_file keeps one
 * set of reported paths for the whole process, behind a mutex. A path that stays unusable is
 * logged once, and it leaves the set as soon as a read of it is not unusable.
 */
#include "config/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "core/log.hpp"

namespace config {
namespace {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is absolute, else $HOME/.config.
std::optional<std::filesystem::path> user_config_home() {
    // A relative or empty XDG_CONFIG_HOME is ignored rather than resolved against the working
    // directory; e.g. XDG_CONFIG_HOME=conf with HOME=/home/u gives /home/u/.config.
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
    // Same rule as the config home: only an absolute XDG_DATA_HOME counts, and the product folder
    // name is appended on both branches.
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
    // Only the path is built; neither the folder nor the file has to exist.
    return *home / "wrenbell" / "config.toml";
}

core::Result<std::filesystem::path, core::Error> config_dir() {
    auto path = config_path();
    // Turns the calendar error into plain text, so callers that only need the folder get a
    // core::Error.
    if (!path) return core::fail_text(path.error().text());
    if (!path->has_parent_path()) return core::fail_text("config path has no parent directory");
    return path->parent_path();
}

std::optional<std::filesystem::path> product_dir_checked() {
    auto path = config_path();
    if (!path || !path->has_parent_path()) return std::nullopt;
    auto dir = path->parent_path();
    // Rechecks the last component literally before the folder is handed out for deletion, so a
    // derived path ending in any other name yields nothing.
    if (dir.filename().native() != "wrenbell") return std::nullopt;
    return dir;
}

std::optional<platform::FileStamp> file_stamp() {
    auto path = config_path();
    // Without a config path there is no stamp; for a path that exists, platform::file_stamp
    // decides the result.
    if (!path) return std::nullopt;
    return platform::file_stamp(*path);
}

namespace {

// The files reported as unusable, so each is reported once while it stays so. Readers run on
// several threads (the run loop, the settings window, its focus watcher).
struct Reported {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

Reported& reported() {
    // Function-local static initialisation happens once even when the first calls come from
    // several threads, so all readers share one instance.
    static Reported* r = new Reported;  // never destroyed: readers may run during exit
    return *r;
}

}  // namespace

std::optional<std::string> read_data_file(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = platform::read_regular_file(path, limit);
    // Only these three errors mark the path as unusable; a missing file or a permission error
    // reads as absent, with no warning.
    const bool unusable = !bytes && (bytes.error() == platform::not_a_regular_file() ||
                                     bytes.error() == std::errc::is_a_directory ||
                                     bytes.error() == std::errc::file_too_large);
    auto& r = reported();
    bool first = false;
    {
        std::lock_guard guard(r.mutex);
        // The set is updated under the lock, but the warning is logged after the lock is released,
        // so logging never holds up other readers.
        if (unusable) {
            // insert reports true only for the first failure since the path last read as usable or
            // missing; e.g. a folder in the file's place, read three times in a row, warns once.
            first = r.paths.insert(path).second;
        } else {
            r.paths.erase(path);
        }
    }
    if (first) {
        const auto& error = bytes.error();
        // bytes holds an error here, because first is set only when unusable; the
        // not-a-regular-file case takes the last wording.
        const std::string why = error == std::errc::is_a_directory ? std::string("it is a folder")
                                : error == std::errc::file_too_large
                                    ? fmt::format("it is larger than {} bytes", limit)
                                    : std::string("it is not a regular file");
        core::log::target("wrenbell::config")
            .warn("ignoring {} in the data folder: {}", path.filename().string(), why);
    }
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace config
