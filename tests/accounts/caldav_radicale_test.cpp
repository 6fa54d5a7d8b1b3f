// The CalDAV client against a real CalDAV server (Radicale), reached under the build's iCloud
// host names.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "accounts/apple.hpp"
#include "accounts/caldav.hpp"
#include "calendar/ics_events.hpp"
#include "calendar/tz.hpp"
#include "support/radicale_server.hpp"

namespace {

using namespace std::chrono;
using testing_support::kAppleId;
using testing_support::kAppPassword;
using testing_support::kCalDavHost;
using testing_support::RadicaleServer;


// Each test gets a fresh Radicale server that answers for the CalDAV host, accepts only the test
// Apple ID and app password, and is seeded with sample calendars built around the fixture's own
// clock reading.
class CalDavOnRadicale : public ::testing::Test {
  protected:
    // now_ is taken before server_ is built, because members are initialised in declaration order
    // and the sample calendars are placed relative to it. It is floored to whole seconds so that
    // compact() can print it exactly.
    CalDavOnRadicale()
        : now_(floor<seconds>(system_clock::now())),
          server_({kCalDavHost}, kAppleId, kAppPassword, testing_support::sample_calendars(now_)) {}

    sys_seconds now_;
    RadicaleServer server_;
};

// Gives the UTC basic form that calendar_query_body accepts, e.g. 2026-12-14 09:00:00 becomes
// 20261214T090000Z.
std::string compact(sys_seconds t) { return fmt::format("{:%Y%m%dT%H%M%SZ}", t); }

TEST_F(CalDavOnRadicale, DiscoversListsAndReadsTheWeek) {
    const std::string auth = apple::basic_authorization(kAppleId, kAppPassword);
    // Discovery follows the fixed CalDAV root through principal and home-set lookups; on failure
    // the server log is printed to help diagnosis.
    const auto home = caldav::discover_calendar_home(auth);
    ASSERT_TRUE(home) << home.error().text() << "\n" << server_.log();
    // The '@' of the Apple ID appears percent-encoded as %40 in the home path.
    EXPECT_EQ(*home, "https://" + kCalDavHost + "/ada%40example.test/");

    const auto calendars = caldav::list_calendars(auth, *home);
    ASSERT_TRUE(calendars) << calendars.error().text();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& c : *calendars) listed.emplace_back(c.url, c.name);
    // Sorted because the order of the server's listing is not part of the check.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {*home + "home/", "ada@example.test/home"},  // the server's own name
                          {*home + "work/", "Work"}}))
        << "the to-do list is left out";

    // The query window runs from now to seven days later, so events of the following month fall
    // outside it.
    const auto body = caldav::calendar_query_body(compact(now_), compact(now_ + days(7)));
    ASSERT_TRUE(body);
    // A REPORT with Depth 1 on the work calendar returns one calendar-data text per matching
    // resource.
    const auto answer = caldav::send_request(auth, "REPORT", *home + "work/", "1", *body);
    ASSERT_TRUE(answer) << answer.error().text();
    const auto texts = caldav::calendar_data_texts(answer->body);
    ASSERT_TRUE(texts) << texts.error().text();
    ASSERT_EQ(texts->size(), 2u) << "the event of next month is not in the range";

    std::vector<std::string> titles;
    for (const auto& text : *texts) {
        // Each text is expanded relative to now in the computer's time zone, so a recurring series
        // yields one event per occurrence.
        const auto events = calendar::parse_ics_events(text, system_clock::time_point(now_),
                                                       tz::computer_zone());
        ASSERT_TRUE(events) << text;
        for (const auto& e : *events) titles.push_back(e.title);
    }
    std::sort(titles.begin(), titles.end());
    // Five daily stand-ups: one moved and renamed, one cancelled; and the one-off review.
    EXPECT_EQ(titles, (std::vector<std::string>{"Design review", "Stand-up", "Stand-up",
                                                "Stand-up", "Stand-up (moved)"}));
}

// A bad password makes the first discovery request fail, and the client reports only the status
// code.
TEST_F(CalDavOnRadicale, WrongPasswordIsAStatusCode401) {
    const auto home =
        caldav::discover_calendar_home(apple::basic_authorization(kAppleId, "wrong-password"));
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().text(), "caldav request failed: status code 401");
}

}  // namespace
