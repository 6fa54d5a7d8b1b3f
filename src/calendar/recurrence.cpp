#include "calendar/recurrence.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <numeric>

#include <libical/ical.h>

#include "core/log.hpp"

namespace recurrence {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Lines of a rule text joined by " | ", for log lines.
std::string one_line(std::string_view rule_text) {
    std::string out;
    for (const char c : rule_text) {
        if (c == '\n') {
            out += " | ";
        } else {
            out += c;
        }
    }
    return out;
}

std::string ical_error_text() { return icalerror_strerror(icalerrno); }

icaltimetype to_ical(date::local_seconds wall) {
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{wall - day};
    icaltimetype t = icaltime_null_time();
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<int>(hms.hours().count());
    t.minute = static_cast<int>(hms.minutes().count());
    t.second = static_cast<int>(hms.seconds().count());
    t.is_date = 0;
    t.zone = nullptr;
    return t;
}

std::optional<date::local_seconds> from_ical(const icaltimetype& t) {
    const date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                                   date::day{static_cast<unsigned>(t.day)}};
    if (!ymd.ok() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
        t.second > 59) {
        return std::nullopt;
    }
    return date::local_days{ymd} + std::chrono::hours{t.hour} + std::chrono::minutes{t.minute} +
           seconds{t.second};
}

// The length of one step of the rule (one period times INTERVAL), in seconds or in months.
struct Step {
    bool months = false;
    std::int64_t amount = 0;
};

Step step_of(const icalrecurrencetype& rule) {
    const std::int64_t interval = std::max<short>(rule.interval, 1);
    switch (rule.freq) {
        case ICAL_SECONDLY_RECURRENCE: return {false, interval};
        case ICAL_MINUTELY_RECURRENCE: return {false, 60 * interval};
        case ICAL_HOURLY_RECURRENCE: return {false, 3600 * interval};
        case ICAL_DAILY_RECURRENCE: return {false, 86400 * interval};
        case ICAL_WEEKLY_RECURRENCE: return {false, 604800 * interval};
        case ICAL_MONTHLY_RECURRENCE: return {true, interval};
        default: return {true, 12 * interval};
    }
}

std::optional<date::local_seconds> add_months(date::local_seconds wall, std::int64_t months) {
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const auto moved = ymd + date::months{months};
    if (!moved.ok() || moved.year() > date::year{9999} || moved.year() < date::year{0}) {
        return std::nullopt;
    }
    return date::local_days{moved} + (wall - day);
}

std::int64_t month_index(date::local_seconds wall) {
    const date::year_month_day ymd{date::floor<date::days>(wall)};
    return static_cast<int>(ymd.year()) * 12LL + static_cast<unsigned>(ymd.month()) - 1;
}

bool has_by_parts(const icalrecurrencetype& r) {
    const short* lists[] = {r.by_second,    r.by_minute,   r.by_hour,
                            r.by_day,       r.by_month_day, r.by_year_day,
                            r.by_week_no,   r.by_month,    r.by_set_pos};
    for (const short* list : lists) {
        if (list[0] != ICAL_RECURRENCE_ARRAY_MAX) return true;
    }
    return r.rscale != nullptr;
}

// True when every step of the rule holds exactly one occurrence (the slot of DTSTART), so that
// skipping k steps skips k occurrences of a counted rule.
bool one_per_step(const icalrecurrencetype& rule, date::local_seconds dtstart) {
    if (has_by_parts(rule)) return false;
    const date::year_month_day ymd{date::floor<date::days>(dtstart)};
    switch (rule.freq) {
        case ICAL_MONTHLY_RECURRENCE: return ymd.day() <= date::day{28};
        case ICAL_YEARLY_RECURRENCE:
            return !(ymd.month() == date::February && ymd.day() == date::day{29});
        default: return true;
    }
}

std::vector<short> listed(const short* list, int size) {
    std::vector<short> out;
    for (int i = 0; i < size && list[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) out.push_back(list[i]);
    return out;
}

// Whether a monthly or yearly rule selects any day at all. The library looks for the first such
// day period by period, up to the year 20000 when it creates the iterator and up to its last
// year inside one call for the next occurrence: half a second or more for a rule like the 31st
// of April or the tenth Monday of a month. The calendar repeats every 400 years, so looking at
// every month (or year) that the rule's INTERVAL reaches within one cycle settles it. Parts this
// check does not model (BYWEEKNO, other calendars, skipping) count as selecting a day.
bool selects_some_day(const icalrecurrencetype& r, date::local_seconds dtstart) {
    if (r.freq != ICAL_MONTHLY_RECURRENCE && r.freq != ICAL_YEARLY_RECURRENCE) return true;
    if (r.rscale != nullptr || r.skip != ICAL_SKIP_OMIT ||
        r.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX) {
        return true;
    }
    const auto months = listed(r.by_month, ICAL_BY_MONTH_SIZE);
    const auto month_days = listed(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    const auto year_days = listed(r.by_year_day, ICAL_BY_YEARDAY_SIZE);
    const auto week_days = listed(r.by_day, ICAL_BY_DAY_SIZE);
    const auto set_positions = listed(r.by_set_pos, ICAL_BY_SETPOS_SIZE);
    if (months.empty() && month_days.empty() && year_days.empty() && week_days.empty()) {
        return true;  // DTSTART's own day, which exists
    }
    std::int64_t times = 1;
    for (const auto* list : {r.by_hour, r.by_minute, r.by_second}) {
        const auto n = static_cast<std::int64_t>(listed(list, ICAL_BY_SECOND_SIZE).size());
        if (n > 0) times *= n;
    }
    const date::year_month_day start{date::floor<date::days>(dtstart)};
    const bool yearly = r.freq == ICAL_YEARLY_RECURRENCE;
    // A day-of-month default from DTSTART applies when nothing else picks days.
    const bool default_day = month_days.empty() && year_days.empty() && week_days.empty();

    const auto in_list = [](const std::vector<short>& list, int value, int count) {
        for (const short v : list) {
            if (v == value || (v < 0 && count + v + 1 == value)) return true;
        }
        return false;
    };
    // The days the rule selects in one period (a month, or a year) starting at `first`.
    const auto count_days = [&](date::year y, int first_month, int last_month) {
        const bool leap = y.is_leap();
        const int days_in_year = leap ? 366 : 365;
        std::int64_t selected = 0;
        int day_of_year = 0;
        for (int m = 1; m <= 12; ++m) {
            const auto ym = y / date::month{static_cast<unsigned>(m)};
            const int length = static_cast<int>(static_cast<unsigned>((ym / date::last).day()));
            if (m < first_month || m > last_month) {
                day_of_year += length;
                continue;
            }
            const bool month_ok = months.empty() || in_list(months, m, 12);
            for (int d = 1; d <= length; ++d) {
                ++day_of_year;
                if (!month_ok) continue;
                if (default_day && d != static_cast<int>(static_cast<unsigned>(start.day()))) {
                    continue;
                }
                if (!month_days.empty() && !in_list(month_days, d, length)) continue;
                if (!year_days.empty() && !in_list(year_days, day_of_year, days_in_year)) continue;
                if (!week_days.empty()) {
                    const date::year_month_day ymd{ym / date::day{static_cast<unsigned>(d)}};
                    const int dow = static_cast<int>(date::weekday{ymd}.c_encoding()) + 1;
                    // Ordinals count within the month, or within the year when a yearly rule
                    // names no months; next to BYYEARDAY only the weekday is checked.
                    const bool in_year = yearly && months.empty();
                    const int index = in_year ? day_of_year : d;
                    const int scope = in_year ? days_in_year : length;
                    bool day_ok = false;
                    for (const short code : week_days) {
                        if (icalrecurrencetype_day_day_of_week(code) != dow) continue;
                        const int pos = year_days.empty() ? icalrecurrencetype_day_position(code)
                                                          : 0;
                        const int nth = (index - 1) / 7 + 1;
                        const int nth_from_end = (scope - index) / 7 + 1;
                        if (pos == 0 || pos == nth || -pos == nth_from_end) day_ok = true;
                    }
                    if (!day_ok) continue;
                }
                ++selected;
            }
        }
        return selected;
    };
    const auto period_ok = [&](std::int64_t days) {
        if (days == 0) return false;
        if (set_positions.empty()) return true;
        for (const short pos : set_positions) {
            if (std::abs(pos) <= days * times) return true;
        }
        return false;
    };

    const std::int64_t interval = std::max<short>(r.interval, 1);
    if (yearly) {
        const auto steps = 400 / std::gcd(interval, std::int64_t{400});
        for (std::int64_t k = 0; k < steps; ++k) {
            const auto y = 2000 + (static_cast<int>(start.year()) + k * interval) % 400;
            if (period_ok(count_days(date::year{static_cast<int>(y)}, 1, 12))) return true;
        }
        return false;
    }
    const auto steps = 4800 / std::gcd(interval, std::int64_t{4800});
    const std::int64_t first = (static_cast<int>(start.year()) % 400) * 12LL +
                               static_cast<unsigned>(start.month()) - 1;
    for (std::int64_t k = 0; k < steps; ++k) {
        const auto index = (first + k * interval) % 4800;
        const int month = static_cast<int>(index % 12) + 1;
        const date::year y{2000 + static_cast<int>(index / 12)};
        if (period_ok(count_days(y, month, month))) return true;
    }
    return false;
}

void make_errors_non_fatal() {
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

struct Line {
    std::string_view name;
    std::optional<std::string_view> tzid;
    std::string_view value;
};

// "NAME:value" or "NAME;TZID=zone:value".
std::optional<Line> split_line(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    Line out;
    auto head = line.substr(0, colon);
    out.value = line.substr(colon + 1);
    if (const auto semi = head.find(';'); semi != std::string_view::npos) {
        const auto param = head.substr(semi + 1);
        if (!param.starts_with("TZID=")) return std::nullopt;
        out.tzid = param.substr(5);
        head = head.substr(0, semi);
    }
    out.name = head;
    return out;
}

}  // namespace

struct RuleSet::Impl {
    std::string text;
    tz::Zone zone;  // the zone whose wall time the rule runs in
    date::local_seconds dtstart;
    icalrecurrencetype rule{};
    std::optional<sys_seconds> until;
    std::vector<sys_seconds> exdates;  // sorted

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { std::free(rule.rscale); }
};

RuleSet::RuleSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;
RuleSet::~RuleSet() = default;

core::Result<RuleSet, std::string> RuleSet::parse(std::string_view rule_text,
                                                   const tz::Zone& computer) {
    make_errors_non_fatal();
    auto impl = std::make_unique<Impl>();
    impl->text = std::string(rule_text);
    bool have_dtstart = false;
    std::optional<std::string_view> rrule;
    std::vector<Line> exdates;

    std::size_t pos = 0;
    while (pos < rule_text.size()) {
        const auto end = std::min(rule_text.find('\n', pos), rule_text.size());
        const auto raw = rule_text.substr(pos, end - pos);
        pos = end + 1;
        if (raw.empty()) continue;
        auto line = split_line(raw);
        if (!line) return core::fail("unreadable line " + calendar::quote_literal(raw));
        if (line->name == "DTSTART" && !have_dtstart && !rrule && exdates.empty()) {
            const auto value = ical::parse_date_time_text(line->value);
            if (const auto* f = std::get_if<ical::Floating>(&value); f && !f->wall.leap_second) {
                impl->dtstart = f->wall.time;
                if (line->tzid) {
                    auto zone = tz::find_zone(*line->tzid);
                    if (!zone) return core::fail("unknown time zone " + std::string(*line->tzid));
                    impl->zone = *zone;
                } else {
                    impl->zone = computer;
                }
            } else if (const auto* u = std::get_if<ical::Utc>(&value);
                       u && !u->wall.leap_second && !line->tzid) {
                impl->dtstart = u->wall.time;
                impl->zone = tz::utc_zone();
            } else {
                return core::fail("invalid DTSTART " + calendar::quote_literal(line->value));
            }
            have_dtstart = true;
        } else if (line->name == "RRULE" && have_dtstart && !rrule && !line->tzid) {
            rrule = line->value;
        } else if (line->name == "EXDATE" && have_dtstart) {
            exdates.push_back(*line);
        } else {
            return core::fail("unexpected line " + calendar::quote_literal(raw));
        }
    }
    if (!have_dtstart) return core::fail(std::string("no DTSTART line"));
    if (!rrule) return core::fail(std::string("no RRULE line"));

    if (rrule->find('\0') != std::string_view::npos) {
        return core::fail("invalid RRULE " + calendar::quote_literal(*rrule));
    }
    icalerror_clear_errno();
    impl->rule = icalrecurrencetype_from_string(std::string(*rrule).c_str());
    if (impl->rule.freq == ICAL_NO_RECURRENCE) {
        return core::fail("invalid RRULE " + calendar::quote_literal(*rrule) + ": " +
                          ical_error_text());
    }

    if (!selects_some_day(impl->rule, impl->dtstart)) {
        return core::fail("RRULE " + calendar::quote_literal(*rrule) + " selects no day");
    }

    // UNTIL is compared as an instant here: the library would compare a UTC UNTIL with the
    // zone-less wall times it iterates over.
    if (!icaltime_is_null_time(impl->rule.until)) {
        const auto& u = impl->rule.until;
        auto wall = from_ical(icaltimetype{u.year, u.month, u.day, u.is_date ? 23 : u.hour,
                                           u.is_date ? 59 : u.minute, u.is_date ? 59 : u.second,
                                           0, 0, nullptr});
        if (!wall) return core::fail("invalid UNTIL in " + calendar::quote_literal(*rrule));
        if (icaltime_is_utc(u)) {
            impl->until = sys_seconds{wall->time_since_epoch()};
        } else {
            impl->until = tz::instant_of_wall(impl->zone, *wall);
            if (!impl->until) impl->until = sys_seconds{wall->time_since_epoch()};
        }
        impl->rule.until = icaltime_null_time();
    }

    icalerror_clear_errno();
    if (auto* it = icalrecur_iterator_new(impl->rule, to_ical(impl->dtstart))) {
        icalrecur_iterator_free(it);
    } else {
        return core::fail("unusable RRULE " + calendar::quote_literal(*rrule) + ": " +
                          ical_error_text());
    }

    for (const auto& line : exdates) {
        const auto value = ical::parse_date_time_text(line.value);
        std::optional<sys_seconds> instant;
        if (const auto* u = std::get_if<ical::Utc>(&value); u && !line.tzid) {
            instant = sys_seconds{u->wall.time.time_since_epoch()};
        } else if (const auto* f = std::get_if<ical::Floating>(&value)) {
            auto zone = impl->zone;
            if (line.tzid) {
                auto found = tz::find_zone(*line.tzid);
                if (!found) return core::fail("unknown time zone " + std::string(*line.tzid));
                zone = *found;
            }
            instant = tz::instant_of_wall(zone, f->wall.time);
            if (!instant) continue;
        } else {
            return core::fail("invalid EXDATE " + calendar::quote_literal(line.value));
        }
        impl->exdates.push_back(*instant);
    }
    std::sort(impl->exdates.begin(), impl->exdates.end());
    return RuleSet(std::move(impl));
}

std::vector<sys_seconds> RuleSet::occurrences(sys_seconds from, sys_seconds to,
                                              std::size_t limit) const {
    std::vector<sys_seconds> out;
    const Impl& r = *impl_;
    if (limit == 0 || to < from || (r.until && *r.until < from)) return out;

    // The wall-time bounds of the window in the rule's zone, widened where the zone's offset
    // changes nearby: by the change, and by the hour that a skipped hour moves a wall time.
    const auto span = [&](sys_seconds t) {
        const seconds offsets[] = {seconds{tz::offset_at(r.zone, t - std::chrono::hours{48})},
                                   seconds{tz::offset_at(r.zone, t)},
                                   seconds{tz::offset_at(r.zone, t + std::chrono::hours{48})}};
        const auto [lo, hi] = std::minmax_element(std::begin(offsets), std::end(offsets));
        return std::pair{*lo, *hi};
    };
    const auto [from_lo, from_hi] = span(from);
    const auto [to_lo, to_hi] = span(to);
    const date::local_seconds lo_wall{from.time_since_epoch() + from_lo -
                                      (from_lo != from_hi ? seconds{3600} : seconds{0})};
    const date::local_seconds hi_wall{to.time_since_epoch() + to_hi +
                                      (to_lo != to_hi ? seconds{3600} : seconds{0})};

    // Start next to the window. A rule without COUNT has the same occurrences from any later
    // start on its lattice of steps; a counted rule only when each step holds one occurrence.
    auto start = r.dtstart;
    int count = r.rule.count;
    const auto step = step_of(r.rule);
    if (lo_wall > start && (count == 0 || one_per_step(r.rule, r.dtstart))) {
        if (!step.months) {
            const auto k = (lo_wall - start).count() / step.amount;
            if (count > 0 && k >= count) return out;
            start += seconds{k * step.amount};
            count -= static_cast<int>(count > 0 ? k : 0);
        } else {
            // Keep DTSTART's month (whole years) unless the rule has a single slot per step, so
            // that the day of month that the library takes from DTSTART still exists.
            const auto unit = count > 0 ? step.amount : std::lcm(step.amount, std::int64_t{12});
            auto k = (month_index(lo_wall) - month_index(start)) / unit;
            for (int tries = 0; k > 0 && tries < 500; ++tries, --k) {
                auto moved = add_months(start, k * unit);
                if (moved && *moved <= lo_wall) {
                    const auto skipped = k * unit / step.amount;
                    if (count > 0 && skipped >= count) return out;
                    if (count > 0) count -= static_cast<int>(skipped);
                    start = *moved;
                    break;
                }
            }
        }
    }
    if (start > hi_wall) return out;

    // The library's iterator can walk a long way inside one call when BY parts rule out most
    // times (every second of a window, or until year 2582). An UNTIL at most kMaxSteps steps
    // ahead bounds that walk.
    auto end_wall = hi_wall;
    bool clipped = false;
    std::optional<date::local_seconds> budget_end =
        step.months ? add_months(start, static_cast<std::int64_t>(kMaxSteps) * step.amount)
                    : std::optional(start + seconds{static_cast<std::int64_t>(kMaxSteps) *
                                                    step.amount});
    if (budget_end && *budget_end < end_wall) {
        end_wall = *budget_end;
        clipped = true;
    }
    auto rule = r.rule;
    rule.count = count;
    rule.until = to_ical(end_wall);
    std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> it(
        icalrecur_iterator_new(rule, to_ical(start)), &icalrecur_iterator_free);
    if (!it) return out;

    std::size_t steps = 0;
    int produced = 0;
    bool exhausted = false;
    while (true) {
        if (steps++ == kMaxSteps) {
            exhausted = true;
            break;
        }
        const auto t = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(t)) {
            exhausted = clipped && !(count > 0 && produced >= count);
            break;
        }
        ++produced;
        const auto wall = from_ical(t);
        if (!wall) continue;
        const auto instant = tz::instant_of_wall(r.zone, *wall);
        if (!instant) continue;
        if ((r.until && *instant > *r.until) || *instant > to) break;
        if (*instant < from) continue;
        if (std::binary_search(r.exdates.begin(), r.exdates.end(), *instant)) continue;
        out.push_back(*instant);
        if (out.size() == limit) break;
    }
    if (exhausted) {
        core::log::target("wrenbell::recurrence")
            .warn("recurrence stopped after {} steps \u2014 later occurrences are left out: {}",
                  kMaxSteps, one_line(r.text));
    }
    // Wall times that a skipped hour moves onto the next hour give one occurrence, not two.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace recurrence
