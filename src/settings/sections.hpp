// The sections of the settings page and of the first-run wizard that the page router calls. Each
// group below has its own source file.
//
// Every section draws into the current ImGui window, applies its own clicks in the same frame and
// saves what it changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app.hpp"
#include "settings/kit.hpp"
#include "settings/updates_page.hpp"

namespace wrenbell_settings {

// ---- Calendars (calendars.cpp) ------------------------------------------------------------------
void calendars_section(SettingsApp& app, const Palette& palette);

// ---- Alert times (alerts.cpp) -------------------------------------------------------------------
void alerts_section(SettingsApp& app, const Palette& palette);
// "15 min and 5 min"; empty for no alert times.
std::string describe_alert_times(const std::vector<std::uint32_t>& minutes);

// ---- Reminder detail, bubble count and lifetime, test reminder (reminders.cpp) ------------------
void reminder_detail_section(SettingsApp& app, const Palette& palette);
// Begins with its own 16-point gap.
void bubbles_section(SettingsApp& app, const Palette& palette);
// The test-reminder button row; `compact` gives the short "Try it" form.
void show_test_reminder(SettingsApp& app, const Palette& palette, bool compact);

// ---- Bubble look (bubble_look.cpp) --------------------------------------------------------------
// Begins with its own 16-point gap; `show_try` ends it with the compact test-reminder button.
void bubble_look_section(SettingsApp& app, const Palette& palette, bool show_try);

// ---- Travel (travel.cpp) ------------------------------------------------------------------------
// Begins with its own 16-point gap.
void travel_section(SettingsApp& app, const Palette& palette);

// ---- Sounds (sounds.cpp) ------------------------------------------------------------------------
// Begins with its own 16-point gap.
void sounds_section(SettingsApp& app, const Palette& palette);

// ---- Software updates (updates_page.hpp: `updates_page`, `update_notice_card`) ---------------

}  // namespace wrenbell_settings
