#include "settings/calendar_lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "accounts/msoauth.hpp"
#include "accounts/oauth.hpp"
#include "core/unicode.hpp"
#include "settings/source_list.hpp"

namespace wrenbell_settings {
namespace {

using Fetched = std::variant<std::vector<CalendarChoice>, std::string>;

void sort_for_list(std::vector<CalendarChoice>& calendars) {
    std::stable_sort(calendars.begin(), calendars.end(), calendar_choice::list_order);
}

// Every calendar of the account but the holiday and birthday calendars Google adds on its own;
// `selected` marks the default choice, which the tray program reads while nothing is chosen.
Fetched google_calendars(const std::string& email) {
    auto grant = oauth::displayed(oauth::connect(email));
    if (!grant) return grant.error();
    auto list = oauth::displayed(oauth::read_calendar_list(grant->access_token));
    if (!list) return list.error();
    std::unordered_set<std::string> defaults;
    for (const auto& entry : oauth::default_choice(*list)) defaults.insert(entry.id);
    std::vector<CalendarChoice> calendars;
    for (const auto& entry : *list) {
        if (!entry.primary && oauth::is_holiday_or_birthday_calendar(entry.id)) continue;
        calendars.push_back({entry.id, entry.name, entry.primary, defaults.contains(entry.id)});
    }
    sort_for_list(calendars);
    return calendars;
}

// The account's calendars; its default calendar is the primary one and the default choice.
// Connecting stores a rotated refresh token.
Fetched microsoft_calendars(const std::string& email) {
    auto grant = oauth::displayed(msoauth::connect(email));
    if (!grant) return grant.error();
    auto list = oauth::displayed(msoauth::read_calendar_list(grant->access_token));
    if (!list) return list.error();
    std::vector<CalendarChoice> calendars;
    calendars.reserve(list->size());
    for (auto& entry : *list) {
        calendars.push_back({std::move(entry.id), std::move(entry.name), entry.primary,
                             entry.primary});
    }
    sort_for_list(calendars);
    return calendars;
}

bool holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether the calendar is checked under the selection (nothing: the provider's own choice).
bool is_checked(const CalendarChoice& c, const std::vector<std::string>* selection) {
    if (c.primary) return true;
    return selection ? holds(*selection, c.id) : c.selected;
}

// The selection after a click on `clicked`: the ids of the non-primary calendars that stay or
// become checked, in list order. Ids the account no longer lists are dropped.
std::vector<std::string> selection_after_click(const std::vector<CalendarChoice>& calendars,
                                               const std::vector<std::string>* selection,
                                               const std::string& clicked) {
    std::vector<std::string> ids;
    for (const auto& c : calendars) {
        if (c.primary) continue;
        if (is_checked(c, selection) != (c.id == clicked)) ids.push_back(c.id);
    }
    return ids;
}

}  // namespace

void load_account_calendars(CalendarListJob job) {
    CalendarListReply reply{job.source_key, std::string()};
    try {
        reply.result = job.provider == "microsoft" ? microsoft_calendars(job.email)
                                                   : google_calendars(job.email);
    } catch (const std::exception& e) {
        reply.result = fmt::format("calendar list fetch failed: {}", e.what());
    }
    // A window that closed meanwhile takes no reply.
    (void)job.replies.send(std::move(reply));
}

void calendar_checklist(const std::vector<CalendarChoice>& calendars,
                        const std::optional<std::vector<std::string>>& selection, bool at_limit,
                        const Palette& palette, std::optional<SourceListAction>& action,
                        std::size_t index) {
    const std::vector<std::string>* chosen = selection ? &*selection : nullptr;
    WrapRow row;
    for (const auto& c : calendars) {
        const bool checked = is_checked(c, chosen);
        // A primary calendar is always read; past the limit only unchecking is possible.
        const bool disabled = c.primary || (at_limit && !checked);
        row.next(button_width(c.name));
        ImGui::BeginDisabled(disabled);
        const bool clicked = choice_pill(palette, c.name + "##" + c.id, checked);
        ImGui::EndDisabled();
        if (clicked && !disabled) {
            action.reset();
            action.emplace(SourceListAction{SourceListAction::SetSelection{
                index, selection_after_click(calendars, chosen, c.id)}});
        }
    }
}

}  // namespace wrenbell_settings

namespace calendar_choice {

bool list_order(const wrenbell_settings::CalendarChoice& a,
                const wrenbell_settings::CalendarChoice& b) {
    if (a.primary != b.primary) return a.primary;
    return core::unicode::to_lower(a.name) < core::unicode::to_lower(b.name);
}

std::size_t count_checked(const std::vector<wrenbell_settings::CalendarChoice>& calendars,
                          const std::vector<std::string>* selection) {
    return static_cast<std::size_t>(std::count_if(
        calendars.begin(), calendars.end(),
        [&](const auto& c) { return wrenbell_settings::is_checked(c, selection); }));
}

std::string failure_message(std::string_view provider, std::string_view error) {
    const std::string_view name = provider == "microsoft" ? "Microsoft" : "Google";
    // Neither trying again nor signing in again helps a build without the provider's client id.
    if (error.find("this build cannot read") != std::string_view::npos) {
        return fmt::format("This build of Wren Bell cannot read {} calendars.", name);
    }
    // A refused or revoked sign-in (and a token that is gone) cannot be mended by trying again:
    // the account has to be signed in anew, for Google as for Microsoft.
    std::string lower(error);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view refused : {"status code 401", "status code 403", "status 401",
                                     "status 403", "invalid_grant", "no stored"}) {
        if (lower.find(refused) == std::string::npos) continue;
        return fmt::format("{} refused the request. Remove this account and sign in again to "
                           "choose calendars.",
                           name);
    }
    return "Could not load calendars. Check your connection and try again.";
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
