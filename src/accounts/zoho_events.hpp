// Reading a Zoho Calendar event list: its date-time texts ("20240115T143000Z",
// "20240115T143000+0530"), the events themselves, and the compact UTC text that both the Zoho
// and the iCloud clients write for the ends of their time windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "calendar/event.hpp"
#include "calendar/tz.hpp"

namespace zoho {

// The signed decimal value of text[start, end): an optional "+" or "-", then one or more digits,
// nothing else.
std::optional<std::int64_t> parse_int_field(std::string_view text, std::size_t start,
                                            std::size_t end);

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar (negative before).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// Seconds since 1970-01-01 UTC of a Zoho date-time text (16 characters ending in "Z", or 20
// ending in a +HHMM / -HHMM offset); nothing when the text breaks that form. Days run 01-31 in
// every month and count on into the next one.
std::optional<std::int64_t> parse_datetime(std::string_view text);

// "YYYYMMDDTHHMMSSZ" of the instant, the year at least four digits.
std::string format_compact_utc(std::int64_t unix_seconds);

// The elements of one "events" array still to read, with what each is judged by.
struct EventElements {
    const nlohmann::json* events = nullptr;  // an array; the caller keeps it alive
    std::size_t next = 0;
    std::string account_email;
    std::int64_t window_start = 0;  // seconds since 1970, both ends included
    std::int64_t window_end = 0;
    tz::Zone zone = tz::computer_zone();  // whose UTC offsets the events carry
};

// The next event that passes: not all-day, not declined by the account, with a readable start
// inside the window. Nothing once the elements are used up.
std::optional<calendar::CalendarEvent> parse_event(EventElements& elements);

}  // namespace zoho
