/*
 * Turns one iCalendar text into the events that start between now and seven days on, as
 * CalendarEvent records sorted by start. parse_ics_events repairs the encoding, parses the text
 * and collects each VEVENT with its resolved RECURRENCE-ID. A Reader then makes two passes over
 * that list. The first records each override's UID and instant. The second emits single events
 * directly and expands recurring ones through recurrence::RuleSet, skipping replaced occurrences.
 */
#include "calendar/ics_events.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "calendar/ical.hpp"
#include "calendar/joinlink.hpp"
#include "calendar/recurrence.hpp"
#include "calendar/tz.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace calendar {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using Instant = std::chrono::sys_time<nanoseconds>;

// 604'800 seconds is seven days, and the window is [now, now + kWindow].
constexpr seconds kWindow{604'800};
constexpr std::size_t kMaxOccurrences = 500;
// Title used when a VEVENT has no SUMMARY; it also goes into the id of an event that has no UID.
constexpr std::string_view kDefaultTitle = "Meeting";

Instant as_instant(const LocalDateTime& t) { return t.utc + nanoseconds{t.nanos}; }

// Floor keeps the nanosecond remainder non-negative, e.g. an instant at 5.25 s gives 5 s and
// 250000000 ns.
LocalDateTime local_at(const tz::Zone& computer, Instant t) {
    const auto whole = std::chrono::floor<seconds>(t);
    return tz::local_date_time(computer, whole, static_cast<std::uint32_t>((t - whole).count()));
}

std::string_view trim_trailing_ascii_space(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '\f' || text.back() == '\v')) {
        text.remove_suffix(1);
    }
    return text;
}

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

// "%Y%m%dT%H%M%S"; a leap second is written as second 60, as the property had it.
std::string wall_text(const ical::WallTime& wall) {
    const auto day = std::chrono::floor<date::days>(wall.time);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{wall.time - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count() + (wall.leap_second ? 1 : 0));
}

// Identifies one replaced occurrence by the series UID and the occurrence's Unix seconds. uid is a
// view into a property value, which must outlive the set holding the key.
struct OverrideKey {
    std::string_view uid;
    std::int64_t start;
    friend bool operator==(const OverrideKey&, const OverrideKey&) = default;
};

struct OverrideKeyHash {
    std::size_t operator()(const OverrideKey& k) const {
        return std::hash<std::string_view>{}(k.uid) ^
               (std::hash<std::int64_t>{}(k.start) * 0x9E3779B97F4A7C15ULL);
    }
};

// No property, or a value parse_date_value cannot read (monostate), gives nothing, so the caller
// drops the event or leaves out its end.
std::optional<ResolvedTime> resolve_property(const ical::IcalPropertyRecord* property,
                                             const tz::Zone& computer) {
    if (!property) return std::nullopt;
    const auto value = ical::parse_date_value(*property);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return resolve_event_time(value, computer);
}

// The text handed to the recurrence expander for one recurring event.
std::string rule_text_for(const ResolvedTime& start, std::string_view rrule,
                          std::span<const ical::IcalPropertyRecord> exdates) {
    std::string text;
    // The DTSTART line keeps the start's basis: a UTC start gets a trailing Z and a zoned one its
    // TZID. Anything else is written floating, which RuleSet::parse reads in the computer's zone.
    if (std::holds_alternative<UtcBasis>(start.basis)) {
        text = fmt::format("DTSTART:{}Z\n", wall_text(start.wall));
    } else if (const auto* zoned = std::get_if<ZonedBasis>(&start.basis)) {
        text = fmt::format("DTSTART;TZID={}:{}\n", zoned->zone.name, wall_text(start.wall));
    } else {
        text = fmt::format("DTSTART:{}\n", wall_text(start.wall));
    }
    text += fmt::format("RRULE:{}\n", rrule);
    // Each value of every EXDATE becomes its own line. A value without Z takes the property's TZID
    // when that zone is known, and is otherwise left floating, which RuleSet::parse reads in
    // DTSTART's zone.
    for (const auto& exdate : exdates) {
        const auto tzid = ical::find_parameter(exdate, "TZID");
        std::optional<tz::Zone> zone;
        if (tzid) zone = tz::zone_for_tzid(*tzid);
        const auto value = exdate.value;
        std::size_t pos = 0;
        // Using <= also visits the piece after the last comma: "X,Y" gives X and Y, and a value
        // ending in a comma gives a final empty piece, which is skipped.
        while (pos <= value.size()) {
            const auto comma = std::min(value.find(',', pos), value.size());
            const auto piece = ical::trim_white_space(value.substr(pos, comma - pos));
            pos = comma + 1;
            // All-day exclusions (a bare date) do not apply to timed occurrences.
            if (piece.empty() || piece.size() == 8) continue;
            if (piece.ends_with('Z')) {
                text += fmt::format("EXDATE:{}\n", piece);
            } else if (zone) {
                text += fmt::format("EXDATE;TZID={}:{}\n", zone->name, piece);
            } else {
                text += fmt::format("EXDATE:{}\n", piece);
            }
        }
    }
    return text;
}

// One VEVENT with what both passes need.
struct Vevent {
    ical::IcalComponentRecord record;
    // Set only when RECURRENCE-ID resolves; such a VEVENT replaces one occurrence of the series
    // with the same UID.
    std::optional<ResolvedTime> recurrence_id;
};

// add_overrides must see all VEVENTs before any read, so an override listed after its series still
// suppresses that occurrence; take is then called once.
class Reader {
public:
    Reader(core::SystemTime now, const tz::Zone& computer)
        : computer_(computer),
          now_(std::chrono::time_point_cast<nanoseconds>(now)),
          horizon_(now_ + kWindow) {}

    // STATUS is not checked here, so a cancelled override still hides its occurrence while read
    // emits nothing for it. For example, UID a with RECURRENCE-ID at second 1000 removes the
    // expanded a#1000.
    void add_overrides(const std::vector<Vevent>& events) {
        for (const auto& e : events) {
            const auto* uid = e.record.property("UID");
            if (uid && e.recurrence_id) {
                overrides_.insert({uid->value, e.recurrence_id->instant.unix_seconds()});
            }
        }
    }

    void read(const Vevent& event) {
        const auto& rec = event.record;
        if (const auto* status = rec.property("STATUS");
            status && status->value == "CANCELLED") {
            return;
        }
        const auto start = resolve_property(rec.property("DTSTART"), computer_);
        if (!start) return;
        const auto start_at = as_instant(start->instant);

        std::optional<nanoseconds> duration;
        // The end is kept as a duration only when it lies strictly after the start; otherwise the
        // records get no end.
        if (const auto end = resolve_property(rec.property("DTEND"), computer_)) {
            const auto d = as_instant(end->instant) - start_at;
            if (d > nanoseconds::zero()) duration = d;
        }

        const auto* summary = rec.property("SUMMARY");
        const std::string_view title = summary ? summary->value : kDefaultTitle;
        std::string base;
        if (const auto* uid = rec.property("UID")) {
            base = std::string(uid->value);
        } else {
            base = fmt::format("no-uid|{}|{}", title, start->instant.unix_seconds());
        }
        Emitter emit{*this, rec, title, duration, false, std::nullopt};

        // An override keeps its own DTSTART and takes the id its series' occurrence would have
        // had, base#seconds. It is emitted only if it starts inside the window.
        if (event.recurrence_id) {
            emit.single(fmt::format("{}#{}", base, event.recurrence_id->instant.unix_seconds()),
                        start_at);
            return;
        }
        const auto* rrule = rec.property("RRULE");
        if (!rrule) {
            emit.single(std::move(base), start_at);
            return;
        }

        const auto rule_text = rule_text_for(*start, rrule->value, rec.multi("EXDATE"));
        auto rules = recurrence::RuleSet::parse(rule_text, computer_);
        // A rule RuleSet cannot use is logged, and the event falls back to its DTSTART alone,
        // emitted only if that lies in the window.
        if (!rules) {
            core::log::target("wrenbell::recurrence")
                .warn("could not expand recurrence ({}) \u2014 treating as single event: {}",
                      rules.error(), one_line(rule_text));
            emit.single(std::move(base), start_at);
            return;
        }
        // Occurrences are whole seconds, so the bounds are rounded inward: now at 10.3 s gives
        // from = 11 s, and nothing before now is returned.
        const auto from = std::chrono::ceil<seconds>(now_);
        const auto to = std::chrono::floor<seconds>(horizon_);
        for (const auto occurrence : rules->occurrences(from, to, kMaxOccurrences)) {
            const auto secs = occurrence.time_since_epoch().count();
            if (overrides_.contains(OverrideKey{base, secs})) continue;
            // No window check here: RuleSet::occurrences returns only instants within [from, to].
            emit.occurrence(fmt::format("{}#{}", base, secs), occurrence);
        }
    }

    // stable_sort keeps file order among events with equal starts, and events_ is moved out, so
    // take is called once.
    std::vector<CalendarEvent> take() {
        std::stable_sort(events_.begin(), events_.end(),
                         [](const CalendarEvent& a, const CalendarEvent& b) {
                             return a.start < b.start;
                         });
        return std::move(events_);
    }

private:
    // Builds the records of one VEVENT; the join link is looked for only once something is
    // emitted, since most events of a large calendar lie outside the window.
    struct Emitter {
        Reader& reader;
        const ical::IcalComponentRecord& rec;
        std::string_view title;
        std::optional<nanoseconds> duration;
        // Kept apart from link because an empty link also means a lookup that found nothing.
        bool link_known = false;
        std::optional<std::string> link;

        // The window check here is the only one these events get, since they are not expanded.
        void single(std::string id, Instant start) {
            if (start < reader.now_ || start > reader.horizon_) return;
            occurrence(std::move(id), start);
        }

        void occurrence(std::string id, Instant start) {
            if (!link_known) {
                link = find_link();
                link_known = true;
            }
            CalendarEvent e;
            e.id = std::move(id);
            e.title = std::string(title);
            e.join_link = link;
            e.start = local_at(reader.computer_, start);
            if (duration) e.end = local_at(reader.computer_, start + *duration);
            reader.events_.push_back(std::move(e));
        }

        // DESCRIPTION is searched only when LOCATION is absent or holds no link.
        std::optional<std::string> find_link() const {
            if (const auto* location = rec.property("LOCATION")) {
                if (auto found = find_join_link(location->value)) return found;
            }
            if (const auto* description = rec.property("DESCRIPTION")) {
                return find_join_link(description->value);
            }
            return std::nullopt;
        }
    };

    const tz::Zone& computer_;
    Instant now_;
    Instant horizon_;
    std::unordered_set<OverrideKey, OverrideKeyHash> overrides_;
    std::vector<CalendarEvent> events_;
};

}  // namespace

core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(
    std::string_view text, core::SystemTime now, const tz::Zone& computer_zone) {
    // Downloads are not guaranteed to be UTF-8; titles must be.
    std::string repaired;
    // repaired lives outside the if so that the view assigned to text stays valid for the rest of
    // the function.
    if (!core::utf8::is_valid(text)) {
        repaired = core::utf8::lossy(text);
        text = repaired;
    }
    text = trim_trailing_ascii_space(core::utf8::skip_bom(text));

    // Anything but exactly one component is not a calendar (an error page, an empty or cut-off
    // download). Reporting it as a failure keeps the watcher's last good events, where an empty
    // list would tell the user there are no meetings.
    auto doc = ical::parse_calendar_text(text);
    if (!doc || doc->components.empty()) return core::fail(CalendarError::parse());

    // Only the first top-level component is read. A VCALENDAR contributes its children, and any
    // other component counts as the only child, so a bare VEVENT still parses.
    const auto& top = doc->components.front();
    const auto parts = top.name == "VCALENDAR" ? top.components
                                               : std::span<const ical::IcalComponent>(&top, 1);

    std::vector<Vevent> events;
    // part is a copy, so clearing its nested components leaves the parsed document unchanged.
    for (auto part : parts) {
        if (part.name != "VEVENT") continue;
        part.components = {};  // alarms and other nested blocks are not read
        Vevent e{ical::build_property_map(part, *doc->arena), std::nullopt};
        // A RECURRENCE-ID that does not resolve leaves recurrence_id empty, and the VEVENT is then
        // read as an ordinary event.
        if (const auto* rid = e.record.property("RECURRENCE-ID")) {
            e.recurrence_id = resolve_property(rid, computer_zone);
        }
        events.push_back(std::move(e));
    }

    Reader reader(now, computer_zone);
    reader.add_overrides(events);
    for (const auto& e : events) reader.read(e);
    return reader.take();
}

core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(std::string_view text,
                                                                         core::SystemTime now) {
    return parse_ics_events(text, now, tz::computer_zone());
}

}  // namespace calendar
