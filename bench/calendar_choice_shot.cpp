// The settings window with an account's calendar checklist open, to look at by eye: run it through
// bench/settings_screenshots.sh with WRENBELL_SHOT_PROGRAM naming this program. A Google account
// shows a loaded list (the provider's default choice, nothing stored), a Microsoft account a
// failed fetch; no request leaves the computer.
#include <algorithm>
#include <string>
#include <vector>

#include "settings/entry.hpp"

int main() {
    using namespace wrenbell_settings;
    StartupData data;
    data.config.calendar_sources = {
        config::ConfiguredCalendarSource{config::OAuthSource{"google", "ada@example.com", true}},
        config::ConfiguredCalendarSource{config::OAuthSource{"microsoft", "ada@example.org", true}},
    };
    data.view = View::settings;
    std::vector<CalendarChoice> google = {
        {"ada@example.com", "Ada Lovelace", true, true},
        {"team", "Analytical Engine team", false, true},
        {"birthdays", "Birthdays", false, false},
        {"family", "family", false, true},
        {"lectures", "Lectures at the Royal Society", false, false},
        {"reading", "Reading group", false, false},
        {"travel", "Travel", false, true},
        {"x-notes", "Notes on the Menabrea paper", false, false},
    };
    std::stable_sort(google.begin(), google.end(), calendar_choice::list_order);
    return open_window(std::move(data), [&](SettingsApp& app) {
        auto& lists = app.calendars.calendar_lists;
        lists["google:ada@example.com"] = {true, CalendarListState::Loaded{google}};
        lists["microsoft:ada@example.org"] = {
            true, CalendarListState::Failed{calendar_choice::failure_message(
                      "microsoft", "microsoft oauth error: token refresh failed with status 400: "
                                   "{\"error\":\"invalid_grant\"}")}};
    });
}
