// The tray program's small files in the data folder: the single-instance lock, the first-run
// markers, and the one-shot request files through which another process asks for something once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "platform/lock.hpp"

namespace tray {

// Opens the settings program with one view argument ("--view=settings", ...).
using OpenSettings = std::function<void(std::string_view view)>;

// Reads a small state file of the data folder whole, as UTF-8 text trimmed of white space. A file
// that cannot be read, is not UTF-8 or holds only white space counts as absent.
std::optional<std::string> read_state_file(const std::filesystem::path& path);

// Takes the request "{name}.view" from the folder: its text trimmed of white space, or nothing.
// A file that cannot be read as UTF-8 text stays where it is; a readable one is removed, whatever
// it held (a failed removal is ignored).
std::optional<std::string> take_view_request(const std::filesystem::path& folder,
                                             std::string_view name);

enum class LockOutcome {
    held,              // this process is the running instance
    another_instance,  // someone else holds it: the caller ends the process with status 0
    unavailable,       // could not be taken for another reason: the start goes on without it
};

// The single-instance lock file of the data folder.
inline constexpr const char* instance_lock_file = "wrenbell.lock";

// How long a start goes on trying for the lock while someone holds it: the settings window tests
// whether a tray program runs by taking the lock for a moment, and a start that met that moment
// must not take the tester for a running instance. A running instance holds it for good.
inline constexpr std::chrono::milliseconds instance_lock_patience{250};

struct InstanceLock {
    LockOutcome outcome = LockOutcome::unavailable;
    platform::FileLock lock;  // held only with LockOutcome::held
};

// Takes `wrenbell.lock` in the data folder. When another instance holds it, logs that, asks
// `open_settings_and_wait` for the settings window (which must not return before the settings
// program has actually been started, since the caller ends the process next) and reports it.
InstanceLock take_instance_lock(const OpenSettings& open_settings_and_wait);

// Whether a tray program holds the lock in `folder`. Tested as the tray program takes it (the
// same file, the whole of it, failing at once) and let go at once. No folder means none runs (and
// nothing is made); a lock that cannot be tried for another reason counts as held, since a tray
// program would then run without it and nothing can tell.
bool instance_running(const std::filesystem::path& folder);

// Writes the first-run marker when neither `setup.done` nor `setup.started` exists, and opens
// the settings window on every start without a configured source.
void first_run_step(std::size_t configured_sources, const OpenSettings& open_settings);

// True for "settings@{unix seconds}" no more than 5 s ahead of `now` and no more than 60 s old.
bool is_fresh_reopen_request(std::string_view text, core::SystemTime now);

// At start: discards a left-over restart request, then opens the settings window for a fresh
// reopen request.
void take_start_requests(core::SystemTime now, const OpenSettings& open_settings);

}  // namespace tray
