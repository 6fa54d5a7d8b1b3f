#include "settings/calendar_lists.hpp"

#include <algorithm>

#include "settings/source_list.hpp"

namespace wrenbell_settings {

void load_account_calendars(CalendarListJob job) {
    // The fetch from the providers is not part of this build yet: the row says so.
    job.replies.send(CalendarListReply{
        job.source_key, std::string("calendar lists cannot be fetched by this build yet")});
}

void calendar_checklist(const std::vector<CalendarChoice>& calendars,
                        const std::optional<std::vector<std::string>>& selection, bool at_limit,
                        const Palette& palette, std::optional<SourceListAction>& action,
                        std::size_t index) {
    // Shows the calendars and what is checked; choosing comes with the fetch.
    (void)at_limit;
    (void)action;
    (void)index;
    WrapRow row;
    for (const auto& c : calendars) {
        const bool checked = c.primary || (selection ? std::find(selection->begin(),
                                                                 selection->end(), c.id) !=
                                                           selection->end()
                                                     : c.selected);
        row.next(button_width(c.name));
        ImGui::BeginDisabled();
        (void)choice_pill(palette, c.name + "##" + c.id, checked);
        ImGui::EndDisabled();
    }
}

}  // namespace wrenbell_settings

namespace calendar_choice {

std::size_t count_checked(const std::vector<wrenbell_settings::CalendarChoice>& calendars,
                          const std::vector<std::string>* selection) {
    return static_cast<std::size_t>(
        std::count_if(calendars.begin(), calendars.end(), [&](const auto& c) {
            if (c.primary) return true;
            if (!selection) return c.selected;
            return std::find(selection->begin(), selection->end(), c.id) != selection->end();
        }));
}

std::string failure_message(std::string_view provider, std::string_view error) {
    constexpr std::string_view again =
        "Could not load calendars. Check your connection and try again.";
    if (provider == "microsoft") {
        std::string lower(error);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        for (std::string_view refused : {"status code 401", "status code 403", "status 401",
                                         "status 403", "invalid_grant", "no stored"}) {
            if (lower.find(refused) != std::string::npos) {
                return "Microsoft refused the request. Remove this account and sign in again to "
                       "choose calendars.";
            }
        }
        return std::string(again);
    }
    if (error.find("status 401") != std::string_view::npos ||
        error.find("status 403") != std::string_view::npos) {
        return "Google refused the request. Remove this account and sign in again to choose "
               "calendars.";
    }
    return std::string(again);
}

}  // namespace calendar_choice

namespace config {

void set_calendar_selection(Config& config, const SourceKey& key,
                            std::optional<std::vector<std::string>> selection) {
    if (!selection) {
        config.calendar_selection.erase(key);
    } else {
        config.calendar_selection[key] = std::move(*selection);
    }
}

}  // namespace config
