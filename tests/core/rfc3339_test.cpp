/*
 * Tests core::rfc3339 format and parse on core::SystemTime values built by at(). Formatting writes
 * UTC as +00:00 with the shortest fraction of 3, 6 or 9 digits that keeps the value exact, and
 * none for whole seconds. Parsing accepts Z or a numeric offset with a colon, a lower-case t and
 * z, and 1 to 9 fraction digits, and refuses the malformed texts listed; a formatted instant must
 * parse back to itself.
 */
#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// time_point_cast converts day plus time of day to SystemTime's own tick, truncating anything
// finer.
core::SystemTime at(sys_days day, nanoseconds since_midnight) {
    return time_point_cast<core::SystemTime::duration>(day + since_midnight);
}

TEST(Rfc3339, FormatsUtcWithShortestExactFraction) {
    const sys_days day = 2026y / March / 2;
    const auto base = hours{8} + minutes{15} + seconds{4};
    const struct {
        nanoseconds fraction;
        const char* text;
    } rows[] = {
        {nanoseconds{0}, "2026-03-02T08:15:04+00:00"},
        {milliseconds{120}, "2026-03-02T08:15:04.120+00:00"},
        {microseconds{123456}, "2026-03-02T08:15:04.123456+00:00"},
        {nanoseconds{123456700}, "2026-03-02T08:15:04.123456700+00:00"},
        {nanoseconds{1}, "2026-03-02T08:15:04.000000001+00:00"},
        {microseconds{1000}, "2026-03-02T08:15:04.001+00:00"},
    };
    for (const auto& row : rows) {
        // 120 ms gives .120, not .12, and 1000 µs gives .001: digits come in groups of three,
        // trimmed only to the shortest group that is exact.
        EXPECT_EQ(core::rfc3339::format(at(day, base + row.fraction)), row.text);
    }
    EXPECT_EQ(core::rfc3339::format(core::SystemTime{}), "1970-01-01T00:00:00+00:00");
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
    const sys_days day = 2026y / March / 2;
    // The offset is subtracted to reach UTC: 10:15:04+02:00 is 08:15:04, and 23:45 on March 1 at
    // -08:30 is 08:15 on March 2, crossing the date.
    const struct {
        const char* text;
        core::SystemTime expected;
    } rows[] = {
        {"2026-03-02T08:15:04+00:00", at(day, hours{8} + minutes{15} + seconds{4})},
        {"2026-03-02t08:15:04z", at(day, hours{8} + minutes{15} + seconds{4})},
        {"2026-03-02T08:15:04.5Z", at(day, hours{8} + minutes{15} + milliseconds{4500})},
        {"2026-03-02T10:15:04.123456700+02:00",
         at(day, hours{8} + minutes{15} + seconds{4} + nanoseconds{123456700})},
        {"2026-03-01T23:45:00-08:30", at(day, hours{8} + minutes{15})},
    };
    for (const auto& row : rows) {
        auto parsed = core::rfc3339::parse(row.text);
        ASSERT_TRUE(parsed) << row.text;
        EXPECT_EQ(*parsed, row.expected) << row.text;
    }
}

TEST(Rfc3339, RefusesMalformedTexts) {
    // In order: empty, no time, no offset, February 30, hour 24, a dot with no digits, ten
    // fraction digits, an offset with no colon, a trailing space, a one-digit month.
    for (const char* text : {"", "2026-03-02", "2026-03-02T08:15:04", "2026-02-30T08:15:04Z",
                             "2026-03-02T24:00:00Z", "2026-03-02T08:15:04.Z",
                             "2026-03-02T08:15:04.1234567890Z", "2026-03-02T08:15:04+0100",
                             "2026-03-02T08:15:04Z ", "2026-3-02T08:15:04Z"}) {
        EXPECT_FALSE(core::rfc3339::parse(text)) << text;
    }
}

TEST(Rfc3339, FormattedTextParsesBackToTheSameInstant) {
    // 59'999'999'999 ns is 59.999999999 s, the end of 2031 with a full fraction; the parse must
    // succeed, as its result is dereferenced.
    const auto t = at(2031y / December / 31, hours{23} + minutes{59} + nanoseconds{59'999'999'999});
    EXPECT_EQ(*core::rfc3339::parse(core::rfc3339::format(t)), t);
}

}  // namespace
