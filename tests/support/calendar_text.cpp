/*
 * Builds a one-event iCalendar text. The timestamps are in UTC and every line ends in CRLF.
 */
#include "support/calendar_text.hpp"

#include <ctime>

namespace testing_support {

std::string one_meeting_calendar(std::chrono::system_clock::time_point start,
                                 std::chrono::minutes length, std::string_view title,
                                 std::string_view link) {
    // Formats a time as UTC in basic form: eight date digits, T, six time digits, then Z.
    const auto stamp = [](std::chrono::system_clock::time_point t) {
        const std::time_t secs = std::chrono::system_clock::to_time_t(t);
        std::tm utc{};
        ::gmtime_r(&secs, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
        return std::string(text);
    };
    std::string out;
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wren Bell tests//EN\r\n";
    out += "BEGIN:VEVENT\r\nUID:meeting-1@wrenbell.test\r\n";
    // DTSTAMP is set one day before the start, so it always comes before DTSTART.
    out += "DTSTAMP:" + stamp(start - std::chrono::hours(24)) + "\r\n";
    out += "DTSTART:" + stamp(start) + "\r\n";
    out += "DTEND:" + stamp(start + length) + "\r\n";
    out += "SUMMARY:" + std::string(title) + "\r\n";
    out += "LOCATION:" + std::string(link) + "\r\n";
    out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return out;
}

}  // namespace testing_support
