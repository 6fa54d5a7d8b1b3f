// The page of each view. The page router replaces this with the wizard, the help tour, the
// updates page and the settings sections.
#include "settings/alerts.hpp"
#include "settings/bubble_look.hpp"
#include "settings/calendars.hpp"
#include "settings/reminders.hpp"
#include "settings/settings.hpp"
#include "settings/sounds.hpp"
#include "settings/travel.hpp"

namespace wrenbell_settings {

void SettingsApp::show_page(const Palette& palette) {
    const char* title = "Settings";
    switch (view) {
        case View::settings: title = "Settings"; break;
        case View::help: title = "Help"; break;
        case View::updates: title = "Software updates"; break;
        case View::setup: title = "Welcome to Wren Bell"; break;
    }
    text(title, text_heading, palette.heading_text, true);
    text("Changes save automatically.", 13.0f, palette.secondary_text);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (view == View::settings) {
        calendars_section(*this, palette);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        alerts_section(*this, palette);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        reminder_detail_section(*this, palette);
        bubbles_section(*this, palette);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        show_test_reminder(palette, false);
        bubble_look_section(*this, palette, false);
        travel_section(*this, palette);
        sounds_section(*this, palette);
        ImGui::Dummy(ImVec2(0.0f, 16.0f));
    }
    Card card(palette);
    section_heading(palette.heading_text, palette.secondary_text, "Start at sign-in",
                    "Open Wren Bell when you sign in to this computer.");
    if (toggle_switch("autostart", palette.muted_text, palette.accent, config.autostart)) {
        config.autostart = !config.autostart;
        save_settings_now(*this);
    }
}

}  // namespace wrenbell_settings
