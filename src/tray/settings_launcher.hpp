// Opening the settings program: the try list of graphics back-ends, the "settings-supervisor"
// thread that watches how each start ends and falls back to the next back-end after a quick
// failure, the remembered back-end, and the message box when nothing worked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "platform/spawn.hpp"

namespace tray {

// The variable through which the settings program's renderer is told which back-end to use.
inline constexpr const char* renderer_backend_variable = "WRENBELL_RENDERER";

// Standard error kept from one settings-program run; only its last lines are reported.
inline constexpr std::size_t settings_stderr_cap = 64 * 1024;

// One entry of the try list: the renderer's own choice ("no override") or a named back-end.
struct GraphicsBackend {
    enum class Kind { no_override, dx12, gl, vulkan, metal };
    Kind kind = Kind::no_override;

    // "dx12", "gl", "vulkan", "metal"; empty for no override.
    std::string_view canonical_name() const;
    // "DirectX 12", "OpenGL", "Vulkan", "Metal"; "default graphics" for no override.
    std::string_view display_name() const;

    friend bool operator==(const GraphicsBackend&, const GraphicsBackend&) = default;
};

// The display name of a canonical name; anything unknown is "default graphics".
std::string_view display_name(std::string_view canonical_name);

// One step over the text of WRENBELL_SETTINGS_BACKENDS: consumes comma-separated pieces from the
// front of `rest` until one names a known back-end (trimmed, ASCII case ignored) and yields it,
// or yields nothing at the end.
std::optional<GraphicsBackend> next_listed_backend(std::string_view& rest);

// The back-ends the settings program of this platform can draw with, in the order they are
// tried when nothing else decides it.
std::vector<GraphicsBackend> platform_backends();

// The try list: the listed back-ends when the list names any; else the renderer's own choice
// when its variable is set for us; else the saved back-end first, then the rest of `available`
// (the platform's back-ends) in their order. A saved back-end that is not available is ignored,
// so a start never spends a try on a back-end that cannot work here unless the list asks for it.
std::vector<GraphicsBackend> build_try_list(const std::optional<std::string>& listed,
                                            bool renderer_variable_set,
                                            const std::optional<std::string>& saved,
                                            const std::vector<GraphicsBackend>& available);

// What one supervisor run owns.
struct SettingsLaunch {
    std::filesystem::path program;       // wrenbell-settings beside our own executable
    std::vector<std::string> args;       // exactly the one view argument
    std::vector<GraphicsBackend> tries;  // never empty
};

// Prepares a launch from our own executable's path and the environment and saved back-end. Logs
// a warning and gives nothing when the path is missing or has no folder.
std::optional<SettingsLaunch> prepare_settings_launch(
    std::string_view view, const std::optional<std::filesystem::path>& own_executable);

// What the supervisor needs from outside: the monotonic clock that times each run, and the
// message box.
struct SupervisorHooks {
    const core::Clock* clock = &core::system_clock();
    std::function<void(const std::string& caption, const std::string& text)> show_error_box;
};

// The body of the "settings-supervisor" thread: runs the tries in order and ends. A run ends
// with the settings program, whatever a child of it still holds of its standard error. A program
// that cannot be started at all ends the tries with the message box, its reason in the details.
void run_settings_supervisor(SettingsLaunch launch, const SupervisorHooks& hooks);

// Starts a detached "settings-supervisor" thread for the launch and returns at once.
void start_settings_supervisor(SettingsLaunch launch, SupervisorHooks hooks);

// For a caller that ends the process next: the supervisor runs as always, and this returns only
// once it has ended. The process that started the settings program must outlive it: it reads the
// program's standard error, falls back to the next back-end after a quick failure and remembers
// the one that worked, none of which happens once it has gone. The message box the supervisor
// asks for is shown on the calling thread, which has no toolkit loop running for a box queued
// from another thread.
void supervise_settings_until_done(SettingsLaunch launch, SupervisorHooks hooks);

// Opens the settings program with the view argument in the background; returns at once.
void open_settings(std::string_view view);

// The same, for a caller that ends the process right after (a second start of the tray program):
// returns once the settings program's supervisor has ended, that is once the window is closed or
// every back-end failed.
void open_settings_and_wait(std::string_view view);

// An exit code as the texts about a program's end show it: "1"; a negative code in 32-bit
// hexadecimal, "0xc0000005".
std::string exit_code_text(int code);

// "exit code: 1"; a negative code in 32-bit hexadecimal ("exit code: 0xc0000005"); a run ended by
// a signal is "terminated by signal 9".
std::string exit_status_text(const platform::ExitStatus& status);

// The last 6 non-empty, trimmed lines of a program's output, joined with " | ".
std::string output_tail(std::string_view bytes);

// The message box's text for the joined failure list.
std::string failure_box_text(std::string_view failures);

}  // namespace tray
