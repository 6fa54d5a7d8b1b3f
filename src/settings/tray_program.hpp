// The tray program as the settings window sees it: whether it runs (someone holds its
// single-instance lock), starting it from this program's folder, and the note the window shows
// where something works only while it runs (the test reminder, the calendars' checks).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/spawn.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

struct SettingsApp;

// Called on the reaper thread with how a started program ended.
using ExitReport = std::function<void(const platform::ExitStatus&)>;

// Starts `wrenbell` from this program's folder with `args`, and a thread "reap-<pid>" that waits
// for it to end and then calls `on_exit`. `detached` is for the tray program itself, which may
// outlive this window: it gets /dev/null for its standard streams (ours may be a pipe to a
// launcher that has gone), and not the launcher's choice of graphics back-end, which was made
// for this program. The error names the reason and the program.
core::Result<void, std::string> start_wrenbell(const std::vector<std::string>& args, bool detached,
                                               ExitReport on_exit = {});

// The ends of started tray programs, by the number of their start, as their reaper threads
// report them.
struct StartEnds {
    std::mutex mutex;
    std::map<std::uint64_t, platform::ExitStatus> ended;
};

struct TrayProgram {
    // A tray program holds the lock, as last tested: at the window's start, on its 2-second
    // reload, on every frame while a start is awaited, and on a test-reminder click.
    bool running = true;
    // Why the window's last start failed; shown in the warning colour until a later start goes
    // well or a tray program runs.
    std::optional<std::string> start_error;
    // A start that has not yet shown itself by taking the lock: when, and its number.
    std::optional<core::MonoTime> awaited_since;
    std::uint64_t starts = 0;
    std::shared_ptr<StartEnds> ends = std::make_shared<StartEnds>();

    // Tests put their own in place: whether a tray program runs (the lock in the data folder),
    // and a detached start of it.
    std::function<bool()> probe;
    std::function<core::Result<void, std::string>(ExitReport)> start;

    static TrayProgram standard();
};

// How long a start is awaited before the window stops looking for it on every frame.
inline constexpr std::chrono::seconds tray_start_patience{10};

// Tests the lock now. A tray program that runs ends the awaited start and any start error; a
// started one that ended before it took the lock is a start error.
void probe_tray_program(SettingsApp& app);
// Starts the tray program, unless a start is awaited, and awaits it.
void start_tray_program(SettingsApp& app);
// Per frame: while a start is awaited, test again and ask for the next frame soon, so the window
// shows the running program within a moment of its start (and stays idle otherwise).
void follow_tray_start(SettingsApp& app);

inline constexpr const char* start_button_label = "Start Wren Bell";

// What a note about the stopped tray program shows besides its message.
struct TrayNoteState {
    bool starting = false;  // a start is awaited: the button is greyed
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
