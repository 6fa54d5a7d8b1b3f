/*
 * Builds one deterministic iCalendar text for measurements: a calendar header, a fixed
 * Europe/Berlin VTIMEZONE block, then kSyntheticEvents events whose times, rooms and attendees
 * come from a seeded SplitMix64 generator. Every content line passes through add_line, which folds
 * long lines and ends each one with CR LF. Only the day window moves with `now`. For one `now` and
 * one zone lookup, the same bytes come out each time, as long as the order of random draws stays
 * as it is.
 */
#include "synthetic_calendar.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include "calendar/tz.hpp"

namespace bench {
namespace {

// Appended as it stands rather than through add_line, because its lines already end in CR LF and
// none of them needs folding.
const char* const kVtimezone =
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Europe/Berlin\r\n"
    "X-LIC-LOCATION:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\n"
    "TZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "END:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\n"
    "TZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\n"
    "TZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

// Content lines longer than 75 octets are folded with CR LF and a space, as servers write them.
void add_line(std::string& out, std::string_view line) {
    // The first physical line may carry 75 octets. Each continuation begins with the folding
    // space, so it carries only 74 more: a 160-octet line becomes 75, then 74, then 11 octets.
    std::size_t width = 75;
    while (line.size() > width) {
        out.append(line.substr(0, width));
        out.append("\r\n ");
        line.remove_prefix(width);
        width = 74;
    }
    out.append(line);
    out.append("\r\n");
}

// Wall-clock time with no trailing Z, because the TZID parameter on DTSTART and DTEND names the
// zone.
std::string wall(date::local_seconds t) { return date::format("%Y%m%dT%H%M%S", t); }

// A small deterministic generator (SplitMix64), so the file is the same on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n must be positive, and the result lies in [0, n). Each call advances the state, so adding,
    // removing or reordering a draw changes every later value in the file.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

}  // namespace

std::string synthetic_calendar(std::chrono::sys_seconds now) {
    const auto berlin = tz::find_zone("Europe/Berlin").value_or(tz::utc_zone());
    // Midnight of the current Berlin wall-clock day, or of the UTC day when the zone is not found.
    // The window starts 182 days before it.
    const auto today = date::floor<date::days>(tz::wall_at(berlin, now));
    const auto first_day = today - date::days{182};
    Random random{20250602};
    std::string out;
    out.reserve(12'000'000);
    add_line(out, "BEGIN:VCALENDAR");
    add_line(out, "VERSION:2.0");
    add_line(out, "PRODID:-//Wren Bell//synthetic benchmark calendar//EN");
    add_line(out, "CALSCALE:GREGORIAN");
    add_line(out, "METHOD:PUBLISH");
    out += kVtimezone;
    for (int i = 0; i < kSyntheticEvents; ++i) {
        // Spreads the events evenly over 365 days, and i * 365 stays below 3.65 million, well
        // inside int. For example, event 5000 lands on day 182 (today) and event 9999 lands on day
        // 364.
        const auto day = first_day + date::days{i * 365 / kSyntheticEvents};
        // Starts fall on a quarter hour between 08:00 and 17:45 local time, and events last 30, 60
        // or 90 minutes.
        const auto start = date::local_seconds{day} + std::chrono::hours{8 + random.below(10)} +
                           std::chrono::minutes{15 * random.below(4)};
        const auto end = start + std::chrono::minutes{30 * (1 + random.below(3))};
        // Events 0, 10, 20 and so on recur, a thousand in all.
        const bool weekly = i % 10 == 0;
        add_line(out, "BEGIN:VEVENT");
        add_line(out, fmt::format("UID:synthetic-{:05}@bench.wrenbell.invalid", i));
        add_line(out, "DTSTAMP:20250101T000000Z");
        add_line(out, "CREATED:20241201T120000Z");
        add_line(out, "LAST-MODIFIED:20241215T093000Z");
        add_line(out, fmt::format("DTSTART;TZID=Europe/Berlin:{}", wall(start)));
        add_line(out, fmt::format("DTEND;TZID=Europe/Berlin:{}", wall(end)));
        if (weekly) {
            add_line(out, "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR");
            // The excluded instant is one to eight weeks after DTSTART, on the same weekday and at
            // the same wall time.
            add_line(out, fmt::format("EXDATE;TZID=Europe/Berlin:{}",
                                      wall(start + date::days{7 * (1 + random.below(8))})));
        }
        // The backslash-escaped commas, semicolons and \n exercise the reader's text unescaping.
        add_line(out, fmt::format("SUMMARY:Project sync {} \\, room {}", i, random.below(40)));
        add_line(out, fmt::format("LOCATION:Building {}\\, floor {}", random.below(9),
                                  random.below(6)));
        add_line(out,
                 fmt::format("DESCRIPTION:Agenda: status of work package {}\\; open questions\\; "
                             "next steps.\\nJoin: https://example.zoom.us/j/{}?pwd=AbCdEf{} "
                             "\\nDial-in numbers are in the team wiki.",
                             i, 81234567890LL + i, random.below(1000)));
        add_line(out, "ORGANIZER;CN=Alex Example:mailto:alex@example.invalid");
        for (int a = 0; a < 3; ++a) {
            add_line(out, fmt::format("ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;"
                                      "PARTSTAT=ACCEPTED;CN=Person {};RSVP=TRUE:mailto:"
                                      "person{}@example.invalid",
                                      a, random.below(500)));
        }
        add_line(out, "SEQUENCE:0");
        add_line(out, "STATUS:CONFIRMED");
        add_line(out, "TRANSP:OPAQUE");
        add_line(out, "BEGIN:VALARM");
        add_line(out, "ACTION:DISPLAY");
        add_line(out, "DESCRIPTION:Reminder");
        add_line(out, "TRIGGER:-PT15M");
        add_line(out, "END:VALARM");
        add_line(out, "END:VEVENT");
    }
    add_line(out, "END:VCALENDAR");
    return out;
}

}  // namespace bench
