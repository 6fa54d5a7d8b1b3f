// The calendars of a Google or Microsoft account as the account's row offers them: the worker
// that fetches an account's list, the count of checked calendars, the message a failed fetch
// becomes, the selection a click stores, and the checklist of pills.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/channel.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

struct SourceListAction;

// The most calendars one account may have checked.
inline constexpr std::size_t MAX_CHECKED_CALENDARS = 25;

// One calendar of an account.
struct CalendarChoice {
    std::string id;
    std::string name;
    bool primary = false;   // always checked
    bool selected = false;  // the provider's own choice, which holds while nothing is stored
    friend bool operator==(const CalendarChoice&, const CalendarChoice&) = default;
};

// The worker's one answer: the account's calendars, or what went wrong.
struct CalendarListReply {
    std::string source_key;
    std::variant<std::vector<CalendarChoice>, std::string> result;
};

struct CalendarListJob {
    core::Sender<CalendarListReply> replies;
    std::string provider;
    std::string email;
    std::string source_key;
};

// The calendar choice of one account while the window is open.
struct CalendarListState {
    struct Idle {};
    struct Loading {};
    struct Loaded {
        std::vector<CalendarChoice> calendars;
    };
    struct Failed {
        std::string message;
    };
    bool expanded = false;
    std::variant<Idle, Loading, Loaded, Failed> load;
};

// Thread body: fetches the account's calendars ("microsoft", otherwise Google) with its stored
// refresh token and sends one reply. Every request has the HTTPS client's time limits, so a hung
// service ends in a failed reply that the row offers to fetch again.
void load_account_calendars(CalendarListJob job);

// The checklist of one account's calendars; a click puts `SetSelection` for `index` into `action`.
void calendar_checklist(const std::vector<CalendarChoice>& calendars,
                        const std::optional<std::vector<std::string>>& selection, bool at_limit,
                        const Palette& palette, std::optional<SourceListAction>& action,
                        std::size_t index);

}  // namespace wrenbell_settings

namespace calendar_choice {

// Whether `a` is listed before `b`: primary calendars first, then by name with capitals and small
// letters together. Used with a stable sort, so equal names keep the provider's order.
bool list_order(const wrenbell_settings::CalendarChoice& a,
                const wrenbell_settings::CalendarChoice& b);

// How many of the account's calendars are checked under `selection` (nothing: the provider's
// own choice).
std::size_t count_checked(const std::vector<wrenbell_settings::CalendarChoice>& calendars,
                          const std::vector<std::string>* selection);

// The message the row shows when the list of `provider`'s account could not be fetched.
std::string failure_message(std::string_view provider, std::string_view error);

}  // namespace calendar_choice

namespace config {

// Stores the account's selection, or removes its entry when given none (the provider's own
// choice applies again). The caller saves.
void set_calendar_selection(Config& config, const SourceKey& key,
                            std::optional<std::vector<std::string>> selection);

}  // namespace config
