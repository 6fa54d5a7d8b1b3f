// The tray program as the settings window sees it: whether it runs (someone holds its
// single-instance lock), starting it from this program's folder, and the note the window shows
// where something works only while it runs (the test reminder, the calendars' checks).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/fs.hpp"
#include "platform/spawn.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

struct SettingsApp;

// Starts the tray program, `wrenbell` from this program's folder, on its own, since it outlives
// this window: in a session of its own (the hang-up of a closed terminal or the Ctrl+C meant for
// this program does not end it), with /dev/null for its standard streams (ours may be a pipe to a
// launcher that has gone), and without the launcher's choice of graphics back-end, which was made
// for this program. The caller reaps it. The error names the reason and the program.
core::Result<platform::Process, std::string> spawn_tray_program();

// Starts the browser sign-in, `wrenbell --oauth-signin <provider>` from this program's folder,
// beside this program (its output goes where ours goes), and a thread "reap-<pid>" that waits
// for its end. The error names the reason and the program.
core::Result<void, std::string> spawn_sign_in(std::string_view provider);

// A started program looked at without waiting: how it ended, once it has (it is reaped then),
// nothing while it runs, and an error when nothing can be known of it.
using EndCheck =
    std::function<core::Result<std::optional<platform::ExitStatus>, std::error_code>()>;

// A start of the tray program that the window follows, from its click to tray_start_patience
// after it, whether or not the program took its lock meanwhile: one that takes the lock and
// then ends at once (finding no display, say) fails as surely as one that never takes it.
struct FollowedStart {
    std::uint64_t number = 0;  // of the start, among the window's starts
    core::MonoTime since{};
    core::MonoTime last_look{};
    bool lock_seen = false;
    // The log the start writes to (empty when the data folder is unknown), as it was before the
    // start: a failure shows the last error the start itself wrote.
    std::filesystem::path log_file;
    std::optional<platform::FileStamp> log_before;
};

// A program the window started that has not yet been seen to end.
struct StartedProgram {
    std::uint64_t number = 0;
    EndCheck ended;
};

struct TrayProgram {
    // A tray program holds the lock, as last tested: at the window's start, on its 2-second
    // reload, every 200 ms while a start is followed, and on a test-reminder click.
    bool running = true;
    // Why the window's last start failed; shown in the warning colour until a later start goes
    // well or a tray program runs.
    std::optional<std::string> start_error;
    std::optional<FollowedStart> followed;
    std::uint64_t starts = 0;
    // Looked at on every test of the lock, so that each is reaped soon after its end, however
    // long after its start that comes.
    std::vector<StartedProgram> started;

    // Tests put their own in place: whether a tray program runs (the lock in the data folder),
    // and a start of it.
    std::function<bool()> probe;
    std::function<core::Result<EndCheck, std::string>()> start;

    // A start is followed: its button is greyed.
    bool starting() const { return followed.has_value(); }

    static TrayProgram standard();
};

// How long a start is followed before the window stops looking for it every 200 ms.
inline constexpr std::chrono::seconds tray_start_patience{10};

// Tests the lock now and looks at the started programs. Within the patience of the followed
// start, its end while no tray program holds the lock is a start error, as is the patience run
// out without the lock ever held; a tray program that runs ends any start error.
void probe_tray_program(SettingsApp& app);
// Starts the tray program, unless a start is followed, and follows it.
void start_tray_program(SettingsApp& app);
// Per frame: while a start is followed, test again every 200 ms and ask for a frame then, so the
// window shows the running program (or why it stopped) within a moment (and stays idle
// otherwise).
void follow_tray_start(SettingsApp& app);

inline constexpr const char* start_button_label = "Start Wren Bell";

// What a note about the stopped tray program shows besides its message.
struct TrayNoteState {
    bool starting = false;  // a start is followed: the button is greyed
    const std::optional<std::string>* start_error = nullptr;
};

// The note where something works only while the tray program runs: `message` at 12 points, a
// "Start Wren Bell" button at the right end of the line, and under them why the last start failed,
// in the warning colour. It fills the space from the cursor to the right edge of the content, as
// tall as `row_height` at least, with the text centred on that height beside the button; where the
// line is too narrow for both, the button goes under the text. `id` tells the notes of one page
// apart (the button is noted as "Start Wren Bell##<id>", the note as "tray note <id>").
// True when the button was clicked.
bool tray_note(const Palette& palette, std::string_view id, std::string_view message,
               const TrayNoteState& state, float row_height);

}  // namespace wrenbell_settings
