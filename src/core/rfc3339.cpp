/*
 * Writes and reads RFC 3339 time stamps. format always writes UTC with a +00:00 offset. parse
 * walks the text field by field with a moving position, checks the date and the time ranges, and
 * reads an optional fraction and a required offset. It then turns the local time into UTC by
 * subtracting that offset.
 */
#include "core/rfc3339.hpp"

#include <cstdint>

namespace core::rfc3339 {
namespace {

using namespace std::chrono;

// Fills exactly `width` characters from right to left, padding with zeros and dropping any higher
// digits: 7 at width 2 gives "07". It expects a value that is not negative.
void put_digits(char* out, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Reads exactly `width` decimal digits at text[pos], advancing pos.
bool take_digits(std::string_view text, size_t& pos, int width, int& value) {
    if (pos + static_cast<size_t>(width) > text.size()) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<size_t>(width);
    return true;
}

// For a letter this accepts either case, so 'T' also matches "t". Any other character matches only
// itself.
bool take_char(std::string_view text, size_t& pos, char upper) {
    if (pos >= text.size()) return false;
    const char c = text[pos];
    const char lower = static_cast<char>(upper >= 'A' && upper <= 'Z' ? upper - 'A' + 'a' : upper);
    if (c != upper && c != lower) return false;
    ++pos;
    return true;
}

}  // namespace

void write_date_time(char* out, sys_seconds time) {
    // Flooring to whole days keeps the seconds within the day between 0 and 86399, even before
    // 1970: one second before the epoch gives 1969-12-31T23:59:59.
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    std::int64_t y = static_cast<int>(ymd.year());
    if (y < 0) y = 0;
    if (y > 9999) y = 9999;
    const auto secs = (time - day).count();
    put_digits(out, y, 4);
    out[4] = '-';
    put_digits(out + 5, static_cast<unsigned>(ymd.month()), 2);
    out[7] = '-';
    put_digits(out + 8, static_cast<unsigned>(ymd.day()), 2);
    out[10] = 'T';
    put_digits(out + 11, secs / 3600, 2);
    out[13] = ':';
    put_digits(out + 14, secs / 60 % 60, 2);
    out[16] = ':';
    put_digits(out + 17, secs % 60, 2);
}

std::string format(SystemTime time) {
    const auto ns = time_point_cast<nanoseconds>(time);
    const auto secs = floor<seconds>(ns);
    const auto nanos = (ns - secs).count();
    // The 19 characters are filled in place. The fraction and the offset are appended after them.
    std::string out(date_time_length, ' ');
    write_date_time(out.data(), secs);
    if (nanos != 0) {
        // The shortest of 3, 6 or 9 digits that shows the fraction exactly.
        int width = 9;
        std::int64_t value = nanos;
        // 500000000 ns is written as ".500" and 123456000 ns as ".123456". 123456700 ns keeps all
        // nine digits.
        if (nanos % 1'000'000 == 0) {
            width = 3;
            value = nanos / 1'000'000;
        } else if (nanos % 1'000 == 0) {
            width = 6;
            value = nanos / 1'000;
        }
        char digits[9];
        put_digits(digits, value, width);
        out += '.';
        out.append(digits, static_cast<size_t>(width));
    }
    out += "+00:00";
    return out;
}

Result<SystemTime> parse(std::string_view text) {
    auto invalid = [&] { return fail_text("invalid RFC 3339 time: " + std::string(text)); };
    size_t pos = 0;
    int y, mo, d, h, mi, s;
    if (!take_digits(text, pos, 4, y) || !take_char(text, pos, '-') ||
        !take_digits(text, pos, 2, mo) || !take_char(text, pos, '-') ||
        !take_digits(text, pos, 2, d) || !take_char(text, pos, 'T') ||
        !take_digits(text, pos, 2, h) || !take_char(text, pos, ':') ||
        !take_digits(text, pos, 2, mi) || !take_char(text, pos, ':') ||
        !take_digits(text, pos, 2, s)) {
        return invalid();
    }
    // ok() rejects dates that do not exist, such as February 30 or a month of 13.
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // A leap second (60) is allowed by the format and lands on the next minute's first second.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return invalid();

    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // A tenth digit would go finer than nanoseconds, so the whole text is rejected.
            if (count == 9) return invalid();
            nanos = nanos * 10 + (text[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return invalid();
        // The fraction is scaled up to nanoseconds: ".5" gives 500000000.
        for (int i = count; i < 9; ++i) nanos *= 10;
    }

    int offset_minutes = 0;
    if (take_char(text, pos, 'Z')) {
        // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!take_digits(text, pos, 2, oh) || !take_char(text, pos, ':') ||
            !take_digits(text, pos, 2, om) || oh > 23 || om > 59) {
            return invalid();
        }
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return invalid();
    }
    // Anything left after the offset fails the whole text.
    if (pos != text.size()) return invalid();

    // A leap second of 60 adds sixty seconds, so 23:59:60 lands on 00:00:00 of the next day.
    const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    // The offset is subtracted to reach UTC: 10:00+02:00 becomes 08:00, and 10:00-01:30 becomes
    // 11:30.
    const auto utc = local - minutes{offset_minutes};
    return time_point_cast<SystemTime::duration>(utc + nanoseconds{nanos});
}

}  // namespace core::rfc3339
