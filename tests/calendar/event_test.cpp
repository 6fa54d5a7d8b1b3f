// The shared calendar types: error texts, the log form of an iCalendar location, and local
// date-times that compare by instant.
#include "calendar/event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using calendar::CalendarError;
using calendar::IcsLocation;

// Each factory gives one fixed text. The io variant appends the message of its error code, so the
// expected wording is the one for no_such_file_or_directory.
TEST(CalendarError, TextsOfEveryVariant) {
    const std::pair<CalendarError, const char*> cases[] = {
        {CalendarError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
         "failed to read calendar file: No such file or directory"},
        {CalendarError::parse(),
         "failed to parse calendar file \u2014 check it is valid iCalendar format"},
        {CalendarError::config("could not determine system config directory"),
         "configuration error: could not determine system config directory"},
        {CalendarError::not_found("/x/config.toml"),
         "configuration file not found at /x/config.toml"},
        {CalendarError::render("no font"), "rendering error: no font"},
        {CalendarError::fetch("status 404 {}"), "failed to fetch calendar URL: status 404 {}"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

// Inside the quotes, a backslash or double quote gains a backslash, and tab and newline are
// written as \t and \n.
TEST(IcsLocation, TextFormQuotesAndEscapesTheValue) {
    const std::pair<IcsLocation, const char*> cases[] = {
        {{IcsLocation::Url{"https://x.test/a.ics"}}, R"(Url("https://x.test/a.ics"))"},
        {{IcsLocation::LocalFile{R"(C:\cal\"work".ics)"}}, R"(LocalFile("C:\\cal\\\"work\".ics"))"},
        {{IcsLocation::LocalFile{"/tmp/a\tb\n.ics"}}, R"(LocalFile("/tmp/a\tb\n.ics"))"},
    };
    for (const auto& [location, text] : cases) EXPECT_EQ(location.text(), text);
    // text(true) gives a multi-line form: the value on its own line, indented four spaces and
    // followed by a comma.
    EXPECT_EQ((IcsLocation{IcsLocation::Url{"https://x.test/a.ics"}}.text(true)),
              "Url(\n    \"https://x.test/a.ics\",\n)");
}

TEST(LocalDateTime, SameInstantWithDifferentOffsetsIsEqualAndKeepsItsPlace) {
    using calendar::CalendarEvent;
    using calendar::LocalDateTime;
    const std::chrono::sys_seconds noon{std::chrono::seconds{1'700'000'000}};
    const LocalDateTime in_utc{noon, 0, 0};
    const LocalDateTime in_berlin{noon, 0, 3600};
    // Equality compares the instant and ignores the offset, so UTC and one hour east agree.
    EXPECT_EQ(in_utc, in_berlin);
    // At the same instant, the larger second field orders later, whatever the offset.
    EXPECT_LT(in_utc, (LocalDateTime{noon, 1, -18000}));
    // unix_seconds gives the instant, not the wall clock shifted by the offset.
    EXPECT_EQ(in_berlin.unix_seconds(), 1'700'000'000);

    std::vector<CalendarEvent> events{{"b", "B", {}, in_berlin, {}},
                                      {"late", "L", {}, {noon + std::chrono::seconds{1}}, {}},
                                      {"a", "A", {}, in_utc, {}}};
    // stable_sort keeps equal starts in list order, so b stays ahead of a although both hold the
    // same instant.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& x, const auto& y) { return x.start < y.start; });
    EXPECT_EQ(events[0].id, "b");
    EXPECT_EQ(events[1].id, "a");
    EXPECT_EQ(events[2].id, "late");
}

}  // namespace
