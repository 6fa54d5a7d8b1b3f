// How a reminder shows: the amount of text on each bubble ("How reminders look"), how many
// bubbles and for how long ("How many, and for how long"), and the test-reminder row that asks
// the running tray program for a sample reminder through `test-reminder.request`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "settings/settings.hpp"

namespace wrenbell_settings {

// ---- Reminder detail ------------------------------------------------------------------------

// One choice card with its mock bubble; true in the frame of a click on it.
bool detail_preview(const Palette& palette, std::string_view title, std::string_view subtitle,
                    bool selected, bool verbose);
// The two cards side by side; the mode clicked, if any.
std::optional<config::DisplayMode> detail_level_choices(const Palette& palette,
                                                        config::DisplayMode current);
void reminder_detail_section(SettingsApp& app, const Palette& palette);

// ---- Bubble count and lifetime --------------------------------------------------------------

inline constexpr std::uint32_t offered_lifetimes[] = {5, 10, 20, 25, 30, 60};

// "45 s", "1 min", "2 min".
std::string lifetime_text(std::uint32_t seconds);
// The count a slider value stands for: rounded, 1 to 30.
std::uint8_t bubble_count_from_slider(float value);

// The lifetime pills; true when one was clicked (and `seconds` changed to it).
bool lifetime_chips(const Palette& palette, std::uint32_t& seconds);
void bubbles_section(SettingsApp& app, const Palette& palette);

// ---- Test reminder --------------------------------------------------------------------------

inline constexpr const char* test_reminder_file = "test-reminder.request";
// The temporary-memory keys of the row's outcome: when the last request was written (input
// time, seconds) and why the last one failed.
inline constexpr const char* test_reminder_sent_key = "test-reminder.sent";
inline constexpr const char* test_reminder_failed_key = "test-reminder.failed";

// Writes "test\n" to the request file in `folder`, making the folder first.
core::Result<void, std::string> write_test_reminder_request(const std::filesystem::path& folder);

// What the row says while no tray program runs, in place of the note of a sent request.
inline constexpr const char* not_running_text =
    "Wren Bell is not running, so no bubbles can appear.";

// The button ("Try it" when compact, else "Show a test reminder") and the note of its outcome,
// in a row of their own. Only a running tray program is sent a request; while none runs, the row
// says so and offers to start it.
void test_reminder_row(SettingsApp& app, const Palette& palette, bool compact, const char* sent_key,
                       double now, const char* failed_key);
void show_test_reminder(SettingsApp& app, const Palette& palette, bool compact);

}  // namespace wrenbell_settings
