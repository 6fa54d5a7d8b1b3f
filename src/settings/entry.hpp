// The settings program's entry: crash reporting, the single-instance lock and forwarding, the
// first page, the first reads, and the window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/crash.hpp"
#include "core/result.hpp"
#include "platform/settings_window.hpp"
#include "settings/app.hpp"

namespace wrenbell_settings {

// What a window can be opened with besides the start data: a last change to the window state
// before the first frame, and a height other than the usual 780 points.
struct WindowOptions {
    std::function<void(SettingsApp&)> prepare;
    int height = 0;
};

// Opens the settings window on the start data with the first renderer that starts, and runs it
// until it is closed; the error text says why it could not start.
core::Result<void, std::string> run_window(StartupData data,
                                           const std::vector<platform::SettingsRenderer>& renderers,
                                           const WindowOptions& options);

// The whole program; returns the exit status.
int main(const std::vector<std::string>& args);

// "wrenbell-settings: could not start: {}" on standard error, and unless the tray program
// supervises this start (WRENBELL_SETTINGS_SUPERVISED), the system's message box.
void report_start_failure(std::string_view error);

// After the crash report: on the main thread the start-failure report, elsewhere one line on
// standard error.
void on_panic(const logging::CrashInfo& info);

// The message box text of a failed start.
std::string start_failure_text(std::string_view error);

// The renderer's back-end variable.
inline constexpr const char* renderer_variable = "WRENBELL_RENDERER";
inline constexpr const char* supervised_variable = "WRENBELL_SETTINGS_SUPERVISED";

}  // namespace wrenbell_settings
