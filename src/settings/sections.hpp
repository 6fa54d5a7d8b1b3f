// The sections of the settings page and of the first-run wizard that the page router calls. Each
// group below has its own source file; until a group is built, its file is a stand-in that draws
// a short "not available yet" card in the section's place (files named *_stub.cpp), so the page
// keeps its order and gaps.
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

namespace wrenbell_settings {

// ---- Calendars (calendars_stub.cpp) ---------------------------------------------------------
void calendars_section(SettingsApp& app, const Palette& palette);

// ---- Alert times (alerts_stub.cpp) ----------------------------------------------------------
void alerts_section(SettingsApp& app, const Palette& palette);
// "15 min and 5 min"; empty for no alert times.
std::string describe_alert_times(const std::vector<std::uint32_t>& minutes);

// ---- Reminder detail, bubble count and lifetime, test reminder (reminders_stub.cpp) ----------
void reminder_detail_section(SettingsApp& app, const Palette& palette);
// Begins with its own 16-point gap.
void bubbles_section(SettingsApp& app, const Palette& palette);
// The test-reminder button row; `compact` gives the short "Try it" form.
void show_test_reminder(const Palette& palette, bool compact);

// ---- Bubble look (bubble_look_stub.cpp) -----------------------------------------------------
// Begins with its own 16-point gap; `show_try` ends it with the compact test-reminder button.
void bubble_look_section(SettingsApp& app, const Palette& palette, bool show_try);

// ---- Travel (travel_stub.cpp) ---------------------------------------------------------------
// Begins with its own 16-point gap.
void travel_section(SettingsApp& app, const Palette& palette);

// ---- Sounds (sounds_stub.cpp) ---------------------------------------------------------------
// Begins with its own 16-point gap.
void sounds_section(SettingsApp& app, const Palette& palette);

// ---- Software updates (updates_page_stub.cpp) -----------------------------------------------
// The body of the Updates view below the header, in a build that offers updates.
void updates_page(SettingsApp& app, const Palette& palette);
// The wizard's last step: "Tell me when a new version is out" with a switch showing `on`; sets
// `toggled` when the switch was clicked in this frame.
void update_notice_card(const Palette& palette, bool on, bool& toggled);

// ---- For the stand-ins ----------------------------------------------------------------------
// A settings card with the section's title and the note that it is not available yet.
void section_placeholder(const Palette& palette, std::string_view title);

}  // namespace wrenbell_settings
