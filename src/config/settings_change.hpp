// How our programs change config.toml: one change (some setting keys, the calendar choice of single
// accounts, one calendar source entry) made to the file as it is on disk at that moment, under
// the lock every writer of ours takes, and written only when the text changes. So a save never
// writes over a file it could not read, and never drops what another writer put there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar/event.hpp"
#include "config/config.hpp"
#include "core/result.hpp"
#include "platform/fs.hpp"

namespace config {

// Calls `visit(key, member)` for every setting of Config, in the order of the file's keys.
template <class Visit>
void for_each_setting(Visit&& visit) {
    visit("calendar_path", &Config::calendar_path);
    visit("calendar_sources", &Config::calendar_sources);
    visit("calendar_selection", &Config::calendar_selection);
    visit("alert_minutes", &Config::alert_minutes);
    visit("bubble_count", &Config::bubble_count);
    visit("bubble_lifetime_secs", &Config::bubble_lifetime_secs);
    visit("bubble_opacity", &Config::bubble_opacity);
    visit("bubble_color", &Config::bubble_color);
    visit("bubble_radius", &Config::bubble_radius);
    visit("bubble_shape", &Config::bubble_shape);
    visit("bubble_path", &Config::bubble_path);
    visit("alert_sound", &Config::alert_sound);
    visit("alert_sound_file", &Config::alert_sound_file);
    visit("pop_sound", &Config::pop_sound);
    visit("pop_sound_kind", &Config::pop_sound_kind);
    visit("pop_sound_file", &Config::pop_sound_file);
    visit("alert_sound_start", &Config::alert_sound_start);
    visit("alert_sound_secs", &Config::alert_sound_secs);
    visit("pop_sound_start", &Config::pop_sound_start);
    visit("pop_sound_secs", &Config::pop_sound_secs);
    visit("sound_volume", &Config::sound_volume);
    visit("bubble_speed", &Config::bubble_speed);
    visit("display_mode", &Config::display_mode);
    visit("server_url", &Config::server_url);
    visit("autostart", &Config::autostart);
    visit("show_tray_title", &Config::show_tray_title);
    visit("update_notices", &Config::update_notices);
    visit("show_over_fullscreen", &Config::show_over_fullscreen);
}

// One calendar_sources entry as a writer names it: by its source key and its place among the
// entries with that key (two entries may name one file), never by its index in the list, which
// another writer's change may have shifted.
struct SourceRef {
    SourceKey key;
    std::size_t ordinal = 0;

    // The entry at `index` of the list.
    static SourceRef at(const std::vector<ConfiguredCalendarSource>& sources, std::size_t index);
    friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// The index of the entry in the list, when it is there.
std::optional<std::size_t> find_source(const std::vector<ConfiguredCalendarSource>& sources,
                                       const SourceRef& entry);

// The change of one calendar_sources entry. An entry that is gone from the file meanwhile is
// left alone.
struct SourceEdit {
    // Appends the entry; with `unless_listed`, only when no entry has its source key yet.
    struct Add {
        ConfiguredCalendarSource entry;
        bool unless_listed = false;
    };
    // Removes the entry, and with an account's last entry its calendar choice.
    struct Remove {
        SourceRef entry;
    };
    struct SetEnabled {
        SourceRef entry;
        bool enabled = true;
    };
    // The file or link of an .ics entry.
    struct ReplacePath {
        SourceRef entry;
        std::string path_or_url;
    };
    // Takes the entry out and puts it in the place of `to`: after it when the entry moves down the
    // list, before it when it moves up.
    struct Move {
        SourceRef entry;
        SourceRef to;
    };
    std::variant<Add, Remove, SetEnabled, ReplacePath, Move> what;
};

struct Change {
    // Setting keys that take their value from `values`. calendar_sources and calendar_selection
    // change only through `selection` and `source`.
    std::vector<std::string> keys;
    Config values;
    // The numbers the floats set here are written with.
    Decimals decimals;
    // The calendar choice of single accounts: set, or removed (nothing).
    std::map<SourceKey, std::optional<std::vector<std::string>>> selection;
    std::optional<SourceEdit> source;

    bool empty() const { return keys.empty() && selection.empty() && !source; }
};

// Makes the change to the file as read.
void apply_change(const Change& change, ConfigFile& file);

// The lock file beside config.toml that every writer of ours holds from its read to its rename.
inline constexpr std::string_view settings_lock_name = "config.toml.lock";

struct SaveOptions {
    // Write even when the text stays the same, so that the tray program's reload looks again.
    bool always_write = false;
    // How long to wait for another writer of ours to finish; then the save goes on without the
    // lock (the stamp check still keeps the other writer's change).
    std::chrono::milliseconds lock_patience{5000};
    // Runs between the merge and the write (tests widen the window another writer may use).
    std::function<void()> before_write;
};

struct Saved {
    ConfigFile file;                           // what config.toml holds now
    std::optional<platform::FileStamp> stamp;  // and its stamp
    bool written = false;
};

struct SaveFailure {
    // The file on disk could not be read, or did not load: nothing was written.
    bool unreadable = false;
    calendar::CalendarError error;

    std::string text() const { return error.text(); }
};

// Reads config.toml (a missing file is the defaults), makes the change, and writes the result
// when its text differs from the file's, all under the writers' lock. When another program
// replaced the file meanwhile, the change is made again on its version.
core::Result<Saved, SaveFailure> save_change(const Change& change, const SaveOptions& options = {});

}  // namespace config
