/*
 * Turns a Zoho event list into calendar events. parse_event walks an EventElements cursor through
 * the "events" array, and read_one filters each element: all-day events are dropped, as are events
 * the account declined and events whose start is missing, unreadable or outside the window.
 * parse_datetime turns the compact date-time texts into Unix seconds with days_from_civil, and
 * format_compact_utc does the reverse. The surviving events are turned into local times in the
 * cursor's zone.
 */
#include "accounts/zoho_events.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "calendar/joinlink.hpp"

namespace zoho {
namespace {

using Json = nlohmann::json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Division that rounds toward negative infinity, not toward zero: -7 / 2 gives -3 with remainder
// -1, and since the signs differ q drops to -4. The date arithmetic needs this for instants before
// 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Only A-Z are folded, so non-ASCII bytes must match exactly.
bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A member of the given JSON type, or nothing (a member of another type counts as missing).
const Json* string_member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// The account itself declined: one of the attendees is the account (ASCII case ignored) with
// the status "declined" (likewise).
bool declined_by(const Json& event, std::string_view email) {
    auto attendees = event.find("attendees");
    if (attendees == event.end() || !attendees->is_array()) return false;
    for (const auto& attendee : *attendees) {
        if (!attendee.is_object()) continue;
        const Json* address = string_member(attendee, "email");
        const Json* status = string_member(attendee, "status");
        if (address && status &&
            equal_ascii_case_insensitive(address->get_ref<const std::string&>(), email) &&
            equal_ascii_case_insensitive(status->get_ref<const std::string&>(), "declined")) {
            return true;
        }
    }
    return false;
}

// Each rejection returns nothing, so parse_event moves on to the next element. The window test
// uses the start alone, so an event that began before the window is skipped even if it is still
// running.
std::optional<calendar::CalendarEvent> read_one(const Json& event, const EventElements& from) {
    if (!event.is_object()) return std::nullopt;
    if (auto all_day = event.find("isallday");
        all_day != event.end() && all_day->is_boolean() && all_day->get<bool>()) {
        return std::nullopt;
    }
    if (declined_by(event, from.account_email)) return std::nullopt;
    auto when = event.find("dateandtime");
    if (when == event.end() || !when->is_object()) return std::nullopt;
    const Json* start_text = string_member(*when, "start");
    if (!start_text) return std::nullopt;
    const auto start = parse_datetime(start_text->get_ref<const std::string&>());
    if (!start || *start < from.window_start || *start > from.window_end) return std::nullopt;

    // An end that is missing, unreadable, or not after the start leaves the event without one.
    std::int64_t end = 0;
    bool has_end = false;
    if (const Json* end_text = string_member(*when, "end")) {
        if (auto read = parse_datetime(end_text->get_ref<const std::string&>())) {
            end = *read;
            has_end = end > *start;
        }
    }

    calendar::CalendarEvent out;
    std::optional<std::string> link;
    // The location is searched before the description, so a link in the location wins.
    if (const Json* location = string_member(event, "location")) {
        link = calendar::find_join_link(location->get_ref<const std::string&>());
    }
    if (!link) {
        if (const Json* description = string_member(event, "description")) {
            link = calendar::find_join_link(description->get_ref<const std::string&>());
        }
    }
    out.join_link = std::move(link);
    const Json* uid = string_member(event, "uid");
    // The start is part of the id, so each occurrence of a repeating event with one uid gets its
    // own id. With no uid the id is "zoho#<start>".
    out.id = fmt::format("{}#{}", uid ? uid->get_ref<const std::string&>() : "zoho", *start);
    const Json* title = string_member(event, "title");
    out.title = title ? title->get<std::string>() : "Meeting";
    out.start = tz::local_date_time(from.zone, std::chrono::sys_seconds(std::chrono::seconds(*start)));
    if (has_end) {
        out.end = tz::local_date_time(from.zone, std::chrono::sys_seconds(std::chrono::seconds(end)));
    }
    return out;
}

}  // namespace

// The 18-digit limit keeps value * 10 + digit within int64. An empty range, or a lone sign, gives
// nothing.
std::optional<std::int64_t> parse_int_field(std::string_view text, std::size_t start,
                                            std::size_t end) {
    if (start > end || end > text.size()) return std::nullopt;
    std::string_view part = text.substr(start, end - start);
    bool negative = false;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
        negative = part[0] == '-';
        part.remove_prefix(1);
    }
    if (part.empty() || part.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : part) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Counts from 1 March: January and February belong to the previous year's cycle, so a leap day
// falls at the end of the cycle. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
// 4*146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_datetime(std::string_view text) {
    // Rejecting any byte above 0x7F makes every later index one character.
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
    }
    // The length is checked first, which makes the indexing below stay within the text.
    if (text.size() != 16 && text.size() != 20) return std::nullopt;
    if (text[8] != 'T') return std::nullopt;
    // Positions 0-14 other than the "T" must all be digits, so each parse_int_field below is given
    // digits only, with no sign.
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 8 && !is_digit(text[i])) return std::nullopt;
    }
    const auto year = *parse_int_field(text, 0, 4);
    const auto month = *parse_int_field(text, 4, 6);
    const auto day = *parse_int_field(text, 6, 8);
    const auto hour = *parse_int_field(text, 9, 11);
    const auto minute = *parse_int_field(text, 11, 13);
    const auto second = *parse_int_field(text, 13, 15);
    // Fields are unsigned, so only the upper bounds can fail. A second of 60 is refused. Day 31 is
    // allowed in every month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    if (text.size() == 16) {
        if (text[15] != 'Z') return std::nullopt;
    } else {
        if (text[15] != '+' && text[15] != '-') return std::nullopt;
        for (std::size_t i = 16; i < 20; ++i) {
            if (!is_digit(text[i])) return std::nullopt;
        }
        const auto offset_hours = *parse_int_field(text, 16, 18);
        const auto offset_minutes = *parse_int_field(text, 18, 20);
        if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
        // The offset is subtracted from local time to reach UTC. For "20240115T143000+0530", 19800
        // seconds come off and 14:30 becomes 09:00 UTC.
        offset = offset_hours * 3600 + offset_minutes * 60;
        if (text[15] == '-') offset = -offset;
    }
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
           offset;
}

// A negative value is handled too. For -1, days is -1 and the remainder -1 becomes 86399, which
// gives "19691231T235959Z".
std::string format_compact_utc(std::int64_t unix_seconds) {
    const std::int64_t days = floor_div(unix_seconds, 86400);
    std::int64_t second_of_day = unix_seconds % 86400;
    if (second_of_day < 0) second_of_day += 86400;
    // The inverse of days_from_civil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", year, month, day, second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60);
}

std::optional<calendar::CalendarEvent> parse_event(EventElements& elements) {
    if (!elements.events || !elements.events->is_array()) return std::nullopt;
    while (elements.next < elements.events->size()) {
        // next is advanced before the element is read, so neither a skipped nor a returned element
        // is read again. Callers keep calling until nothing comes back.
        const Json& element = (*elements.events)[elements.next++];
        if (auto event = read_one(element, elements)) return event;
    }
    return std::nullopt;
}

}  // namespace zoho
