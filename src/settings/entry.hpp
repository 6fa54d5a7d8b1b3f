// The settings program's entry: crash reporting, the single-instance lock and forwarding, the
// first page, the first reads, and the window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/crash.hpp"
#include "settings/app.hpp"

namespace wrenbell_settings {

// The whole program; returns the exit status.
int main(const std::vector<std::string>& args);

// The window over the first reads, until it is closed; returns the exit status. `prepare` sees
// the window's state once before the first frame (pictures of a given state start here).
int open_window(StartupData data, const std::function<void(SettingsApp&)>& prepare = {});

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
