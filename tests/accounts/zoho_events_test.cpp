/*
 * Tests for reading calendar events out of a JSON array and for the date helpers the reader relies
 * on. The date tests cover parsing compact timestamps, which may end in Z or a ±HHMM offset, and
 * reading signed integer fields from a span of text. They also cover day counts from the epoch and
 * formatting seconds back into compact UTC text. The event tests build one EventElements cursor
 * and call parse_event until it returns nothing. They check which elements are kept and how ids,
 * titles, ends, join links and zone offsets are filled in.
 */
#include "accounts/zoho_events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// An offset is subtracted to reach UTC: 14:30 at +0530 is 09:00Z, so 1705329000 - 19800 =
// 1705309200. Only the uppercase T and Z are accepted.
TEST(ZohoDates, ReadsTheTwoForms) {
    // A day above the month's length but no more than 31 rolls into the next month, so 2023-02-29
    // becomes 1 March. Day 00, day 32, hour 24, second 60, offset hour 24 and offset minute 60 are
    // all rejected.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"20240115T143000Z", 1705329000},
        {"20240115T143000+0530", 1705309200},
        {"20240115T143000-0800", 1705357800},
        {"19700101T000000Z", 0},
        {"19691231T235959Z", -1},
        {"20230229T120000Z", 1677672000},  // 1 March 2023, 12:00
        {"20240230T000000Z", 1709251200},  // 1 March 2024
        {"20240115T143000+2359", 1705329000 - 86340},
        {"20240115T1430Z", std::nullopt},
        {"20240115T143000", std::nullopt},
        {"20240115t143000Z", std::nullopt},
        {"20240115T143000z", std::nullopt},
        {"20240115T143000+05", std::nullopt},
        {"20240115T240000Z", std::nullopt},
        {"20240115T143060Z", std::nullopt},
        {"20241315T143000Z", std::nullopt},
        {"20240015T143000Z", std::nullopt},
        {"20240132T143000Z", std::nullopt},
        {"20240100T143000Z", std::nullopt},
        {"20240115T143000+2400", std::nullopt},
        {"20240115T143000+0560", std::nullopt},
        {"20240115T143000 0530", std::nullopt},
        {"20240115T143000+-530", std::nullopt},
        {"2024-1-5T143000Z", std::nullopt},
        {"20240115T14300\xC3\xA9", std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the text into the failure message names the case that failed.
    for (const auto& [text, seconds] : cases) EXPECT_EQ(zoho::parse_datetime(text), seconds) << text;
}

TEST(ZohoDates, IntegerFieldsAndCivilDays) {
    // The start and end indexes mark a half-open span, so "ab12cd" from 2 to 4 reads "12". An
    // empty span, a span past the end of the text, a lone sign, a second sign or any non-digit
    // gives no value.
    const std::vector<std::tuple<std::string, std::size_t, std::size_t, std::optional<std::int64_t>>>
        fields = {{"ab12cd", 2, 4, 12},      {"+7", 0, 2, 7},       {"-0042", 0, 5, -42},
                  {"12", 1, 1, std::nullopt}, {"+", 0, 1, std::nullopt}, {"1a", 0, 2, std::nullopt},
                  {"1 2", 0, 3, std::nullopt}, {"12", 1, 5, std::nullopt}, {"+-1", 0, 3, std::nullopt}};
    for (const auto& [text, start, end, value] : fields) {
        EXPECT_EQ(zoho::parse_int_field(text, start, end), value) << text;
    }
    EXPECT_EQ(zoho::days_from_civil(1970, 1, 1), 0);
    // 2000-01-01 is day 10957, and adding 31 days of January and 29 of the leap February gives
    // 11017.
    EXPECT_EQ(zoho::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(zoho::days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(zoho::days_from_civil(1600, 1, 1), -135140);
}

TEST(ZohoDates, CompactUtcText) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "19700101T000000Z"},
        {1705329000, "20240115T143000Z"},
        {-1, "19691231T235959Z"},
        {951782400, "20000229T000000Z"},
        {253402300799, "99991231T235959Z"},
        {-62135596800, "00010101T000000Z"},
    };
    // Each case is also parsed back, so formatting and parsing must be exact inverses from year 1
    // to year 9999.
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(zoho::format_compact_utc(seconds), text) << seconds;
        EXPECT_EQ(zoho::parse_datetime(text), seconds) << text;
    }
    // Only the absence of a crash is checked at the extremes of int64; the text produced is not
    // checked.
    EXPECT_NO_FATAL_FAILURE(zoho::format_compact_utc(INT64_MIN));
    EXPECT_NO_FATAL_FAILURE(zoho::format_compact_utc(INT64_MAX));
}

// The window of these tests: 2024-01-15 14:30:00 UTC for seven days.
constexpr std::int64_t kStart = 1705329000;
// 604800 is seven days of 86400 seconds, so kEnd is 1705933800.
constexpr std::int64_t kEnd = kStart + 604800;

std::vector<calendar::CalendarEvent> read_all(const json& events,
                                              const std::string& email = "Me@Example.com") {
    // The cursor starts at element 0 and is advanced by each parse_event call, which returns no
    // value once the array is used up.
    zoho::EventElements elements{&events, 0, email, kStart, kEnd, tz::utc_zone()};
    std::vector<calendar::CalendarEvent> out;
    while (auto event = zoho::parse_event(elements)) out.push_back(std::move(*event));
    return out;
}

json event(std::string uid, std::string start, std::string end = "") {
    json e = {{"uid", uid}, {"title", "T " + uid}, {"dateandtime", {{"start", start}}}};
    if (!end.empty()) e["dateandtime"]["end"] = end;
    return e;
}

TEST(ZohoEvents, WhichElementsAreRead) {
    json declined = event("declined", "20240116T090000Z");
    declined["attendees"] = json::array({{{"email", "other@example.com"}, {"status", "DECLINED"}},
                                         {{"email", "me@example.com"}, {"status", "accepted"}},
                                         {{"email", "ME@EXAMPLE.COM"}, {"status", "Declined"}}});
    json accepted = event("accepted", "20240116T090000Z");
    accepted["attendees"] = json::array({{{"email", "me@example.com"}, {"status", "accepted"}},
                                         {{"email", "me@example.co"}, {"status", "declined"}},
                                         {{"email", "other@example.com"}, {"status", "declined"}}});
    json not_array = event("attendees-object", "20240116T090000Z");
    not_array["attendees"] = {{"email", "me@example.com"}, {"status", "declined"}};
    json all_day = event("allday", "20240116T090000Z");
    all_day["isallday"] = true;
    json all_day_text = event("allday-text", "20240116T090000Z");
    all_day_text["isallday"] = "true";
    json no_when = {{"uid", "no-when"}, {"dateandtime", "20240116T090000Z"}};

    const json events = json::array({
        42, "text", declined, accepted, not_array, all_day, all_day_text, no_when,
        event("bad-start", "20240116T0900Z"),
        event("at-start", "20240115T143000Z"),
        event("before", "20240115T142959Z"),
        event("at-end", "20240122T143000Z"),
        event("after", "20240122T143001Z"),
    });
    std::vector<std::string> ids;
    for (const auto& e : read_all(events)) ids.push_back(e.id);
    // Ids are the uid, a '#', and the start in seconds, where 2024-01-16 09:00Z is 1705395600. The
    // following are dropped: non-object elements, any event where the user has a declined entry
    // (even alongside an accepted one), a boolean isallday, a dateandtime that is not an object,
    // and an unreadable start. A string "true" for isallday and an attendees value that is not an
    // array do not drop the event. The window keeps both of its ends.
    EXPECT_EQ(ids, (std::vector<std::string>{"accepted#1705395600", "attendees-object#1705395600",
                                             "allday-text#1705395600", "at-start#1705329000",
                                             "at-end#1705933800"}));
    // A top-level object rather than an array yields no events.
    EXPECT_TRUE(read_all(json::object()).empty());
}

TEST(ZohoEvents, FieldsOfAnEvent) {
    json full = event("abc", "20240116T090000+0100", "20240116T100000+0100");
    full["location"] = "Room 4, https://meet.google.com/abc-defg-hij.";
    full["description"] = "https://zoom.us/j/123456789";
    json description_link = event("d", "20240116T090000Z", "20240116T090000Z");
    description_link["location"] = "Room 4";
    description_link["description"] = "Join: https://zoom.us/j/123456789";
    json untitled = {{"dateandtime", {{"start", "20240116T090000Z"}, {"end", "later"}}}};
    json empty_title = event("", "20240116T090000Z", "20240116T080000Z");
    empty_title["title"] = "";
    json odd_types = event("odd", "20240116T090000Z");
    odd_types["title"] = 7;
    odd_types["uid"] = json::array();
    odd_types["location"] = 5;

    const auto events =
        read_all(json::array({full, description_link, untitled, empty_title, odd_types}));
    ASSERT_EQ(events.size(), 5u);
    // 09:00 at +0100 is 08:00Z, which is 1705392000.
    EXPECT_EQ(events[0].id, "abc#1705392000");
    EXPECT_EQ(events[0].title, "T abc");
    // The link comes from the location first, with the trailing full stop left out. It does so
    // even though the description holds a different link.
    EXPECT_EQ(events[0].join_link, "https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(events[0].start.unix_seconds(), 1705392000);
    ASSERT_TRUE(events[0].end);
    EXPECT_EQ(events[0].end->unix_seconds(), 1705395600);
    // With no link in the location, the description is searched.
    EXPECT_EQ(events[1].join_link, "https://zoom.us/j/123456789");
    EXPECT_FALSE(events[1].end);  // ends when it starts: no end
    // A missing or non-string uid becomes "zoho", and a missing or non-string title becomes
    // "Meeting". An unreadable end gives no end.
    EXPECT_EQ(events[2].id, "zoho#1705395600");
    EXPECT_EQ(events[2].title, "Meeting");
    EXPECT_FALSE(events[2].end);
    // An empty uid and an empty title are kept as they are, not replaced by the defaults.
    EXPECT_EQ(events[3].id, "#1705395600");
    EXPECT_EQ(events[3].title, "");
    EXPECT_FALSE(events[3].end);  // ends before it starts
    EXPECT_EQ(events[4].id, "zoho#1705395600");
    EXPECT_EQ(events[4].title, "Meeting");
    EXPECT_FALSE(events[4].join_link);
}

TEST(ZohoEvents, OffsetsComeFromTheComputersZone) {
    const auto zone = tz::find_zone("Europe/Berlin");
    ASSERT_TRUE(zone);
    // Either side of the change to summer time on 31 March 2024.
    const json events = json::array({event("winter", "20240330T090000Z"),
                                     event("summer", "20240401T090000Z")});
    // Offsets are taken from the zone at each event's own instant: Berlin is +3600 before the
    // change to summer time and +7200 after it.
    zoho::EventElements elements{&events, 0, "me@example.com", 1711000000, 1712000000, *zone};
    const auto winter = zoho::parse_event(elements);
    const auto summer = zoho::parse_event(elements);
    ASSERT_TRUE(winter && summer);
    EXPECT_EQ(winter->start.offset_secs, 3600);
    EXPECT_EQ(summer->start.offset_secs, 7200);
    // Both elements have been consumed, so a third call finds nothing.
    EXPECT_FALSE(zoho::parse_event(elements));
}

}  // namespace
