/*
 * Tests the Google OAuth calendar source. It checks how calendar-list entries are parsed, which
 * calendars a cycle reads, how event JSON becomes reminders, the token-refresh and JSON GET
 * requests, the calendar choice kept in config.toml, and the poll loop. Pure functions are checked
 * on inline JSON. Request code runs against an ApiStandIn server for three hosts, and the
 * GoogleApi fixture points the oauth client at that server through set_test_google_client.
 * GooglePoll adds a mutex-guarded Script of answers, a ManualClock and a StepSleeper, so
 * run_watcher runs on the test thread in fake time; the tests then compare the server's recorded
 * requests and timestamps with what should have been asked and when.
 */
#include "accounts/oauth.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "build_settings.hpp"
#include "config/source_status.hpp"
#include "core/rfc3339.hpp"
#include "support/api_standin.hpp"
#include "support/manual_clock.hpp"
#include "support/log_capture.hpp"
#include "support/step_sleeper.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using nlohmann::json;
using oauth::CalendarItems;
using oauth::GoogleCalendarListEntry;
using testing_support::ApiStandIn;
using testing_support::LogCapture;
using testing_support::reply_json;

const std::string kTokenHost = build_settings::google_token_host;
const std::string kApiHost = build_settings::google_calendar_host;
const std::string kBase = "https://" + kApiHost;
// The separator that the expected error texts put between a status and the answer body: a space,
// an em dash and a space.
const std::string kDash = " \u2014 ";

// Dereferences find_zone's result without a check, so the name must be one the time-zone database
// knows, as UTC and Europe/Berlin are.
tz::Zone zone(const char* name) { return *tz::find_zone(name); }

// ---- Calendar-list entries and the calendars of a cycle ----

TEST(GoogleCalendarList, EntryRules) {
    // Each element tests one rule. Non-objects, deleted entries, non-string ids and missing ids
    // are dropped. summaryOverride wins over summary, and a name that is not a string falls back
    // to the id. accessRole defaults to reader when it is missing or not a string. primary and
    // selected count only when they are the boolean true, so "yes" and 1 read as false.
    const json items = json::parse(R"([
        "not an object",
        {"id": "gone@x", "deleted": true},
        {"id": 17, "summary": "numeric id"},
        {"summary": "no id"},
        {"id": "a@x", "summaryOverride": "Mine", "summary": "Theirs", "accessRole": "owner",
         "primary": true, "selected": true},
        {"id": "b@x", "summary": "Team", "deleted": false, "primary": "yes", "selected": 1},
        {"id": "c@x", "summaryOverride": 5, "accessRole": 3}
    ])");
    // parse_calendar_list_entry takes entries from the cursor one per call and returns nothing
    // once none are left, which ends the loop below.
    oauth::JsonItems cursor(items);
    std::vector<GoogleCalendarListEntry> got;
    while (auto entry = oauth::parse_calendar_list_entry(cursor)) got.push_back(*entry);
    const std::vector<GoogleCalendarListEntry> want = {
        {"a@x", "Mine", "owner", true, true},
        {"b@x", "Team", "reader", false, false},
        {"c@x", "c@x", "reader", false, false},
    };
    EXPECT_EQ(got, want);
    // A JSON object instead of an array gives no entries at all, not an entry built from the
    // object.
    oauth::JsonItems none(json::parse(R"({"id": "x"})"));
    EXPECT_FALSE(oauth::parse_calendar_list_entry(none));
}

TEST(GoogleCalendarList, CalendarsOfACycle) {
    // These two ids are the holiday and contacts-birthday calendars that the default choice leaves
    // out even when they are selected.
    const std::string holiday = "en.usa#holiday@group.v.calendar.google.com";
    const std::string birthdays = "addressbook#contacts@group.v.calendar.google.com";
    // The primary sits third on purpose, so each expectation shows it moved to the front. quiet@x
    // is not selected, so only an explicit choice brings it in.
    const std::vector<GoogleCalendarListEntry> list = {
        {"team@x", "Team", "reader", false, true},
        {holiday, "Holidays", "reader", false, true},
        {"me@x", "Me", "owner", true, true},
        {birthdays, "Birthdays", "reader", false, true},
        {"quiet@x", "Quiet", "reader", false, false},
        {"side@x", "Side", "writer", false, true},
    };
    auto ids = [](const std::vector<GoogleCalendarListEntry>& chosen) {
        std::vector<std::string> out;
        for (const auto& c : chosen) out.push_back(c.id);
        return out;
    };
    using Ids = std::vector<std::string>;
    struct Case {
        const char* what;
        oauth::CalendarSelection selection;
        Ids want;
    };
    // With no choice, the primary comes first, followed by the selected calendars in list order.
    // With a choice, the chosen ids follow in list order rather than choice order: side@x was
    // named first but comes last, and the holiday calendar is kept because exclusions apply only
    // to the default.
    const std::vector<Case> cases = {
        {"no choice: primary, then selected without holidays and birthdays", std::nullopt,
         {"me@x", "team@x", "side@x"}},
        {"a choice in list order, no exclusions, unknown ids ignored",
         Ids{"side@x", "nobody@x", holiday, "quiet@x"}, {"me@x", holiday, "quiet@x", "side@x"}},
        {"an empty choice keeps the primary alone", Ids{}, {"me@x"}},
        {"the primary cannot be left out", Ids{"team@x"}, {"me@x", "team@x"}},
    };
    // The streamed text names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(ids(oauth::choose_calendars(list, c.selection)), c.want) << c.what;

    // Nothing to read: the account's primary calendar as an owner, so private events stay.
    const auto fallback = oauth::choose_calendars({{"q@x", "Q", "reader", false, false}}, std::nullopt);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0], (GoogleCalendarListEntry{"primary", "Primary", "owner", true, true}));
    // An empty calendar list gives the same synthetic "primary" entry whatever the choice, here a
    // choice naming an id that is not in the list.
    EXPECT_EQ(ids(oauth::choose_calendars({}, Ids{"x"})), Ids{"primary"});

    // Past 25 the rest of the list order is not read.
    std::vector<GoogleCalendarListEntry> many;
    // Thirty selected reader calendars and no primary. The cap of 25 keeps c0 through c24 and
    // drops c25 to c29.
    for (int i = 0; i < 30; ++i) many.push_back({"c" + std::to_string(i), "", "reader", false, true});
    const auto chosen = oauth::choose_calendars(many, std::nullopt);
    ASSERT_EQ(chosen.size(), 25u);
    EXPECT_EQ(chosen.back().id, "c24");
}

// ---- Events ----

struct Expect {
    // The title and join link of one converted event, the two fields the skip, title and link
    // cases compare.
    std::string title;
    std::optional<std::string> link;
};

// Converts one event on a calendar with the given role; nothing when it was skipped.
std::optional<Expect> convert_one(const std::string& event_json, const std::string& role = "owner") {
    // One calendar holding one event, read in UTC. The entry's access role decides whether private
    // and confidential events are kept.
    std::vector<CalendarItems> calendars = {
        {{"cal@x", "Cal", role, false, true}, json::array({json::parse(event_json)})}};
    // An empty result means the event was skipped; otherwise only the first event is looked at.
    auto events = oauth::convert_events(calendars, zone("UTC"));
    if (events.empty()) return std::nullopt;
    return Expect{events[0].title, events[0].join_link};
}

// A valid timed start shared by the cases, so each case varies only the members it is about.
const std::string kStart = R"("start": {"dateTime": "2024-03-04T10:00:00Z"})";

TEST(GoogleEvents, SkipTitleAndLinkRules) {
    struct Case {
        const char* what;
        std::string body;  // the event's members besides id and start
        std::string role;
        std::optional<Expect> want;
    };
    // Join URLs used as expected links. The cases pad them with spaces or a newline to show that
    // the chosen link is trimmed.
    const std::string meet = "https://meet.example.test/abc-defg-hij";
    const std::string zoom = "https://us02web.zoom.us/j/123456789";
    // The cases show these rules. Cancelled events are skipped, as are events the self attendee
    // declined and private or confidential events on reader or freeBusyReader calendars. A
    // non-string summary becomes (no title), but an empty one stays empty. The link comes from an
    // https hangoutLink, else the first video entry point, else a URL in location, then
    // description. In the ftp case the later https entry point is not tried, and the location's
    // URL wins over the description's.
    const std::vector<Case> cases = {
        {"plain", R"("summary": "Sync")", "owner", Expect{"Sync", std::nullopt}},
        {"cancelled", R"("summary": "Gone", "status": "cancelled")", "owner", std::nullopt},
        {"declined by me", R"("attendees": [{"self": true, "responseStatus": "declined"}])",
         "owner", std::nullopt},
        {"declined by someone else",
         R"("summary": "S", "attendees": [{"self": false, "responseStatus": "declined"},
             {"self": true, "responseStatus": "accepted"}])",
         "owner", Expect{"S", std::nullopt}},
        {"private on a reader calendar", R"("visibility": "private")", "reader", std::nullopt},
        {"confidential on a freeBusyReader calendar", R"("visibility": "confidential")",
         "freeBusyReader", std::nullopt},
        {"private on a writer calendar", R"("summary": "P", "visibility": "private")", "writer",
         Expect{"P", std::nullopt}},
        {"empty summary stays empty", R"("summary": "")", "owner", Expect{"", std::nullopt}},
        {"no summary", R"("summary": 4)", "owner", Expect{"(no title)", std::nullopt}},
        {"Meet link trimmed", R"("hangoutLink": "  )" + meet + R"(\n")", "owner",
         Expect{"(no title)", meet}},
        {"plain-http Meet link falls through to the video entry point",
         R"("hangoutLink": "http://meet.example.test/x", "conferenceData": {"entryPoints": [
             {"entryPointType": "phone", "uri": "tel:+1-555"},
             {"entryPointType": "video", "uri": " )" + zoom + R"( "}]})",
         "owner", Expect{"(no title)", zoom}},
        {"a failing video entry point ends the entry points; the location is searched",
         R"("conferenceData": {"entryPoints": [{"entryPointType": "video", "uri": "ftp://x"},
             {"entryPointType": "video", "uri": "https://later.example.test/"}]},
             "location": "Room 4 )" + zoom + R"(", "description": "https://teams.microsoft.com/l/meetup-join/1")",
         "owner", Expect{"(no title)", zoom}},
        {"description after location",
         R"("location": "Room 4", "description": "Join: )" + zoom + R"(")", "owner",
         Expect{"(no title)", zoom}},
        {"no link anywhere", R"("location": "Room 4", "description": "bring cake")", "owner",
         Expect{"(no title)", std::nullopt}},
    };
    for (const auto& c : cases) {
        // Every event gets id e1 and the shared start, so only the case body can decide whether it
        // is skipped.
        const std::string event = R"({"id": "e1", )" + kStart + ", " + c.body + "}";
        const auto got = convert_one(event, c.role);
        // ASSERT stops the test when the kept-or-skipped outcome differs, before want is
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->title, c.want->title) << c.what;
        EXPECT_EQ(got->link, c.want->link) << c.what;
    }
    // No id, or a start that is missing, all-day or unreadable: never reminded.
    for (const std::string& event :
         {R"({"summary": "x", )" + kStart + "}", std::string(R"({"id": "a", "start": {"date": "2024-03-04"}})"),
          std::string(R"({"id": "a", "start": {"dateTime": "2024-03-04 10:00"}})"),
          std::string(R"({"id": "a"})")}) {
        // The four events are: no id; an all-day start with only a date; a dateTime without the T
        // separator and zone; no start at all.
        EXPECT_FALSE(convert_one(event)) << event;
    }
}

TEST(GoogleEvents, TimesDuplicatesAndOrder) {
    // Read primary first: the shared meeting stays with the first calendar that has it.
    std::vector<CalendarItems> calendars = {
        {{"me@x", "Me", "owner", true, true}, json::parse(R"J([
            {"id": "late", "summary": "Late", "start": {"dateTime": "2024-03-04T12:00:00+02:00"},
             "end": {"dateTime": "2024-03-04T12:30:00+02:00"}},
            {"id": "shared-1", "iCalUID": "uid-shared", "summary": "Shared (mine)",
             "start": {"dateTime": "2024-03-04T09:00:00Z"}},
            {"id": "same-second-a", "summary": "A", "start": {"dateTime": "2024-03-04T08:00:00.250Z"},
             "end": {"dateTime": "not a time"}}
        ])J")},
        {{"team@x", "Team", "reader", false, true}, json::parse(R"J([
            {"id": "shared-2", "iCalUID": "uid-shared", "summary": "Shared (team)",
             "start": {"dateTime": "2024-03-04T10:00:00+01:00"}},
            {"id": "same-second-b", "summary": "B", "start": {"dateTime": "2024-03-04T08:00:00Z"}},
            {"id": "shared-3", "iCalUID": "uid-shared", "summary": "Shared, other time",
             "start": {"dateTime": "2024-03-04T09:30:00Z"}}
        ])J")},
    };
    // Read in the Berlin zone. shared-2 starts at 10:00+01:00, which is 09:00Z, the same instant
    // and iCalUID as shared-1, so it is dropped as a duplicate. shared-3 has the same uid but
    // starts at 09:30Z, so it is kept.
    const auto events = oauth::convert_events(calendars, zone("Europe/Berlin"));
    std::vector<std::string> titles;
    for (const auto& e : events) titles.push_back(e.title);
    // 08:00 ties by whole seconds keep the reading order; 12:00+02:00 is 10:00Z.
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "Shared (mine)", "Shared, other time",
                                                "Late"}));
    const auto& late = events.back();
    // start.utc is the instant and offset_secs is the zone's offset at that instant. 12:00+02:00
    // lands on 10:00Z, and Berlin then shows it as 11:00 at +3600.
    EXPECT_EQ(late.start.utc, sys_days{year{2024} / March / 4} + hours{10});
    EXPECT_EQ(late.start.offset_secs, 3600);  // Berlin in March
    ASSERT_TRUE(late.end);
    // The +02:00 end is converted the same way and falls 30 minutes after the start.
    EXPECT_EQ(late.end->utc - late.start.utc, minutes(30));
    // Sub-second digits survive in nanos. A's unreadable end leaves end empty instead of skipping
    // the event.
    EXPECT_EQ(events[0].start.nanos, 250'000'000u);
    EXPECT_FALSE(events[0].end);
}

// ---- Requests against a stand-in ----

class GoogleApi : public ::testing::Test {
  protected:
    void SetUp() override {
        oauth::set_test_google_client(oauth::GoogleClient{"https://" + kTokenHost + "/token",
                                                          kBase, "client-id.apps",
                                                          "secret/with+signs"});
    }
    // Clears the override so later tests do not inherit this client.
    void TearDown() override { oauth::set_test_google_client(std::nullopt); }

    // The server answers for these three hosts. The third one is only the foreign target of the
    // redirect tests.
    ApiStandIn api_{{kTokenHost, kApiHost, "elsewhere.example.test"}};
};

TEST_F(GoogleApi, RefreshSendsTheFormAndKeepsTheRefreshToken) {
    api_.on_post("/token", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, R"({"access_token": "ya29.new", "expires_in": 1799,
                            "refresh_token": "1//other"})");
    });
    api_.start();
    // The stored refresh token contains slashes and a space, to exercise percent-encoding of the
    // form.
    auto grant = oauth::refresh_access_token("1//stored token");
    ASSERT_TRUE(grant) << grant.error().display();
    EXPECT_EQ(grant->access_token, "ya29.new");
    // The grant keeps the refresh token it was called with, even though the answer carried
    // another.
    EXPECT_EQ(grant->refresh_token, "1//stored token");
    EXPECT_EQ(grant->expires_in, 1799u);
    const auto seen = api_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, kTokenHost);
    EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
    // The form fields come in the order client_id, client_secret, refresh_token, grant_type, and
    // each value is percent-encoded: / as %2F, + as %2B, a space as %20.
    EXPECT_EQ(seen[0].body,
              "client_id=client-id.apps&client_secret=secret%2Fwith%2Bsigns"
              "&refresh_token=1%2F%2Fstored%20token&grant_type=refresh_token");
}

TEST_F(GoogleApi, RefreshAnswers) {
    struct Case {
        int status;
        std::string body;
        std::string want;  // the error text, or "expires_in=N" for a grant
    };
    const std::string long_body = std::string(5000, 'x');
    // A missing, negative, fractional or string expires_in falls back to 3600, while 0 is kept as
    // 0. A non-2xx answer puts the status and the raw body in the error. An unparseable body fails
    // as a bad response. A non-object, or an access_token that is missing or not a string, fails
    // as having no access_token.
    const std::vector<Case> cases = {
        {200, R"({"access_token": "a"})", "expires_in=3600"},
        {200, R"({"access_token": "a", "expires_in": -5})", "expires_in=3600"},
        {200, R"({"access_token": "a", "expires_in": 12.5})", "expires_in=3600"},
        {200, R"({"access_token": "a", "expires_in": "60"})", "expires_in=3600"},
        {200, R"({"access_token": "a", "expires_in": 0})", "expires_in=0"},
        {400, R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})",
         R"(token refresh failed with status 400: {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})"},
        {200, "<html>", "bad refresh response: "},
        {200, R"({"token_type": "Bearer"})", "no access_token in refresh response"},
        {200, R"(["access_token"])", "no access_token in refresh response"},
        {200, R"({"access_token": 7})", "no access_token in refresh response"},
    };
    // The handler runs on the server's thread, so the case pointer it reads is guarded by a mutex
    // and set before each request.
    std::mutex mutex;
    const Case* current = nullptr;
    api_.on_post("/token", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        reply_json(res, current->body, current->status);
    });
    api_.start();
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            current = &c;
        }
        auto grant = oauth::refresh_access_token("rt");
        const std::string got = grant ? "expires_in=" + std::to_string(grant->expires_in)
                                      : grant.error().text();
        // An expectation ending in ": " is matched as a prefix, because what follows is the JSON
        // parser's message.
        if (c.want.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.want)) << got;
        } else {
            EXPECT_EQ(got, c.want) << c.body;
        }
    }

    // A large error page is cut to a few hundred characters.
    const Case big{503, long_body, ""};
    {
        std::lock_guard lock(mutex);
        current = &big;
    }
    auto failed = oauth::refresh_access_token("rt");
    ASSERT_FALSE(failed);
    // The 5000-character body is cut so that the whole text stays under 400 characters while its
    // start still shows.
    EXPECT_TRUE(failed.error().text().starts_with("token refresh failed with status 503: xxx"));
    EXPECT_LT(failed.error().text().size(), 400u);
}

TEST_F(GoogleApi, TransportFailureLeavesTheAddressOut) {
    api_.start();
    // The stand-in's certificate does not name this host, so TLS refuses it.
    oauth::set_test_google_client(oauth::GoogleClient{
        "https://unnamed.example.test/token?who=me%40example.test", kBase, "id", "secret"});
    // The token URL carries a query holding a percent-encoded address. The error names the failed
    // request but must not repeat that query.
    auto grant = oauth::refresh_access_token("rt");
    ASSERT_FALSE(grant);
    EXPECT_TRUE(grant.error().text().starts_with("token refresh request failed: ")) << grant.error().text();
    EXPECT_EQ(grant.error().text().find("who=me"), std::string::npos) << grant.error().text();
}

TEST_F(GoogleApi, GetJsonTexts) {
    api_.on_get("/ok", [](const httplib::Request& req, httplib::Response& res) {
        reply_json(res, json{{"auth", req.get_header_value("Authorization")}}.dump());
    });
    api_.on_get("/refused", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, R"({"error": {"code": 401}})", 401);
    });
    api_.on_get("/huge-error", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(std::string(1 << 20, 'e'), "text/html");
    });
    api_.on_get("/html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html></html>", "text/html");
    });
    api_.start();

    // A 2xx JSON answer is parsed and returned. The /ok handler echoes the Authorization header it
    // got, showing the token goes out as a Bearer credential.
    auto ok = oauth::get_json(kBase + "/ok", "ya29.token", "calendar fetch");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ((*ok)["auth"], "Bearer ya29.token");

    // A non-2xx answer becomes "<label> failed: status N", the dash and the body. display() adds
    // the "oauth error: " prefix, which text() leaves off, as the checks below show.
    auto refused = oauth::get_json(kBase + "/refused", "t", "calendar fetch");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "oauth error: calendar fetch failed: status 401" + kDash + R"({"error": {"code": 401}})");

    // A one-mebibyte error page is cut so the text stays under 400 characters.
    auto huge = oauth::get_json(kBase + "/huge-error", "t", "calendar list fetch");
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().text().starts_with("calendar list fetch failed: status 500" + kDash + "eee"));
    EXPECT_LT(huge.error().text().size(), 400u);

    // A 2xx body that is not JSON fails with "bad <label> response: " followed by the parser's
    // message.
    auto html = oauth::get_json(kBase + "/html", "t", "calendar list fetch");
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().text().starts_with("bad calendar list fetch response: ")) << html.error().text();
}

// A redirect may move the request, but the access token goes only to the host it was meant for.
TEST_F(GoogleApi, BearerNeverFollowsARedirectToAnotherHost) {
    api_.on_get("/same-host", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", kBase + "/landing");
    });
    api_.on_get("/other-host", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "https://elsewhere.example.test/landing");
    });
    api_.on_get("/landing", [](const httplib::Request& req, httplib::Response& res) {
        reply_json(res, json{{"auth", req.get_header_value("Authorization")}}.dump());
    });
    api_.start();
    // A redirect to the same host keeps the Authorization header.
    auto same = oauth::get_json(kBase + "/same-host", "ya29.secret", "calendar fetch");
    ASSERT_TRUE(same) << same.error().display();
    EXPECT_EQ((*same)["auth"], "Bearer ya29.secret");
    // The redirect to the other host is still followed and succeeds, but the landing page sees no
    // Authorization header.
    auto other = oauth::get_json(kBase + "/other-host", "ya29.secret", "calendar fetch");
    ASSERT_TRUE(other) << other.error().display();
    EXPECT_EQ((*other)["auth"], "");
    // seen_under lists the /landing requests in arrival order: the same-host one first, then the
    // one on the other host, whose recorded Authorization is empty.
    const auto seen = api_.seen_under("/landing");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].host, "elsewhere.example.test");
    EXPECT_EQ(seen[1].authorization, "");
}

// The client secret and the refresh token go to the token host alone. A redirect elsewhere fails
// the refresh before anything is sent there; a 307 on the same host is followed with the same form.
TEST_F(GoogleApi, RefreshNeverFollowsARedirectToAnotherHost) {
    // Builds a handler that answers with the given status and a Location header.
    const auto redirect = [](int status, std::string to) {
        return [status, to](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", to);
        };
    };
    // A 307 keeps the method and body, so following it on the token host is allowed. A 303 would
    // turn the POST into a GET, so it is refused even on the token host.
    api_.on_post("/moved-here", redirect(307, "https://" + kTokenHost + "/token"));
    api_.on_post("/moved-away", redirect(307, "https://elsewhere.example.test/token"));
    api_.on_post("/see-other", redirect(303, "https://" + kTokenHost + "/token"));
    api_.on_post("/token", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, R"({"access_token": "ya29.from-here"})");
    });
    api_.start();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/moved-here", "ya29.from-here"},
        {"/moved-away", "token refresh request failed: redirect to another host refused"},
        {"/see-other", "token refresh request failed: redirect that changes the request refused"},
    };
    for (const auto& [path, want] : cases) {
        // Each case points the token endpoint at a different path on the token host, with secrets
        // that the body check below can spot.
        oauth::set_test_google_client(
            oauth::GoogleClient{"https://" + kTokenHost + path, kBase, "id", "client-SECRET"});
        const auto grant = oauth::refresh_access_token("refresh-SECRET");
        EXPECT_EQ(grant ? grant->access_token : grant.error().text(), want) << path;
    }
    // Only the /moved-here case reaches /token, so exactly one form was posted there. Its values
    // need no encoding because they hold only unreserved characters.
    const auto seen = api_.seen_under("/token");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, kTokenHost);
    EXPECT_EQ(seen[0].body,
              "client_id=id&client_secret=client-SECRET"
              "&refresh_token=refresh-SECRET&grant_type=refresh_token");
}

TEST_F(GoogleApi, CalendarListReadsAtMostFivePages) {
    const std::string list_path = "/calendar/v3/users/me/calendarList";
    // The first request has no pageToken and is treated as p/0. Pages 0 to 6 exist, each with one
    // calendar, and page 6 has no next token.
    api_.on_get(list_path, [](const httplib::Request& req, httplib::Response& res) {
        // Page n links to page n+1 with a token that needs encoding; there are seven.
        const std::string token = req.has_param("pageToken") ? req.get_param_value("pageToken") : "p/0";
        const int n = std::stoi(token.substr(2));
        json page{{"items", json::array({{{"id", "cal" + std::to_string(n)}}})}};
        if (n < 6) page["nextPageToken"] = "p/" + std::to_string(n + 1);
        reply_json(res, page.dump());
    });
    api_.start();
    // Seven pages exist, but the read stops after five, so the list holds cal0 to cal4.
    auto list = oauth::read_calendar_list("t");
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ(list->back().id, "cal4");
    const auto seen = api_.seen_under(list_path);
    ASSERT_EQ(seen.size(), 5u);
    // Every page asks for reader access and up to 250 entries. The token p/1 goes out encoded as
    // p%2F1.
    EXPECT_EQ(seen[0].target, list_path + "?minAccessRole=reader&maxResults=250");
    EXPECT_EQ(seen[1].target, list_path + "?minAccessRole=reader&maxResults=250&pageToken=p%2F1");
}

TEST_F(GoogleApi, AFailedPageFailsTheList) {
    api_.on_get("/calendar/v3/users/me/calendarList", [](const httplib::Request& req, httplib::Response& res) {
        // The second page fails with 500, so the whole read fails instead of returning the first
        // page's entry.
        if (req.has_param("pageToken")) return reply_json(res, "{}", 500);
        reply_json(res, R"({"items": [{"id": "a"}], "nextPageToken": "2"})");
    });
    api_.start();
    auto list = oauth::read_calendar_list("t");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "calendar list fetch failed: status 500" + kDash + "{}");
}

// ---- The calendar choice in config.toml ----

TEST(CalendarSelection, ReadOnlyWhenTheFileChanged) {
    testing_support::ScopedConfigHome home;
    LogCapture log;
    // config.toml lives under the data directory of the scoped config home, so each write below
    // replaces the whole file.
    const auto path = home.data_dir() / "config.toml";
    auto write = [&](const std::string& selection) {
        testing_support::write_text(path, "[calendar_selection]\n" + selection);
    };
    // Counts the "loaded config from" log lines, one for each time the file was actually read.
    auto loads = [&] { return log.count("loaded config from"); };
    using Ids = std::vector<std::string>;
    // load_calendar_selection returns an optional CalendarSelection: empty when nothing changed,
    // otherwise the new choice. That choice may itself be nullopt, meaning the account has no
    // entry.
    auto changed = [](oauth::CalendarSelection s) {
        return std::optional<oauth::CalendarSelection>(std::move(s));
    };
    const std::optional<oauth::CalendarSelection> unchanged;

    write("\"google:me@example.test\" = [\"a@x\", \"b@x\"]\n");
    // The cache is keyed by the source name, so only that account's line in the file counts.
    oauth::SelectionCache cache("google:me@example.test");
    EXPECT_EQ(oauth::load_calendar_selection(cache), changed(Ids{"a@x", "b@x"}));
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(oauth::load_calendar_selection(cache), unchanged);  // and the file is not read
    EXPECT_EQ(loads(), 1);

    // With only another account's entry, the result is a change to no choice at all, not to an
    // empty list.
    write("\"google:other@example.test\" = []\n");
    EXPECT_EQ(oauth::load_calendar_selection(cache), changed(std::nullopt));  // no entry
    write("\"google:me@example.test\" = []\n");
    // An empty list is a real choice, kept apart from having no entry; the poll reads it as
    // primary only.
    EXPECT_EQ(oauth::load_calendar_selection(cache), changed(Ids{}));

    // A file that does not load keeps the last choice and is tried again on the next call.
    write("\"google:me@example.test\" = [\n");
    EXPECT_EQ(oauth::load_calendar_selection(cache), unchanged);
    EXPECT_EQ(log.count("calendar selection: could not read the config file: "), 1);
    // The same broken file is read again and logs a second time, so the count goes from one to
    // two.
    EXPECT_EQ(oauth::load_calendar_selection(cache), unchanged);
    EXPECT_EQ(log.count("calendar selection: could not read the config file: "), 2);
    write("\"google:me@example.test\" = [\"c@x\"]\n");
    // Once the file loads again, the new choice comes back as a change.
    EXPECT_EQ(oauth::load_calendar_selection(cache), changed(Ids{"c@x"}));
}

// ---- The poll thread, on a fake clock ----

class GooglePoll : public GoogleApi {
  protected:
    struct Script {
        std::mutex mutex;
        // The list holds the primary and one selected calendar whose id has # and @, which must be
        // percent-encoded in a URL path.
        json list_items = json::array({{{"id", "me@example.test"}, {"primary", true}, {"accessRole", "owner"}},
                                       {{"id", "team#one@x"}, {"selected", true}}});
        int list_status = 200;
        // Event items keyed by calendar id as the events handler captures it. The primary is
        // requested under the id "primary".
        std::map<std::string, json> items;
        // Statuses to answer for a calendar's next requests, then 200.
        std::map<std::string, std::deque<int>> statuses;
        int token_status = 200;   // 4xx answers say invalid_grant, 5xx a server error
        int events_status = 200;  // for a calendar whose queue of statuses is empty
        // Counts POSTs to /token and numbers the access tokens they hand out.
        int refreshes = 0;
        int stop_at_refresh = 0;  // a poll that refreshes this often is stopped (0: never)
    };

    void SetUp() override {
        GoogleApi::SetUp();
        // Request stamps are the sleeper's elapsed fake seconds, so times_of tells when in the
        // poll each request came.
        api_.set_stamp([this] { return sleeper_.elapsed(); });
        api_.on_post("/token", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            ++script_.refreshes;
            // Stops the poll from inside the handler once the refresh count reaches
            // stop_at_refresh.
            if (script_.refreshes == script_.stop_at_refresh) watchers::request_stop(stop_);
            if (script_.token_status != 200) {
                return reply_json(res,
                                  script_.token_status < 500 ? R"({"error": "invalid_grant"})"
                                                             : R"({"error": "backendError"})",
                                  script_.token_status);
            }
            // The Nth refresh hands out atN, so a test can tell which token a later request
            // carried.
            reply_json(res, json{{"access_token", "at" + std::to_string(script_.refreshes)},
                                 {"expires_in", 3600}}.dump());
        });
        api_.on_get("/calendar/v3/users/me/calendarList", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            if (script_.list_status != 200) return reply_json(res, "{}", script_.list_status);
            reply_json(res, json{{"items", script_.list_items}}.dump());
        });
        api_.on_get(R"(/calendar/v3/calendars/([^/]+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            // The captured id is the key into statuses and items. The team tests find "team#one@x"
            // here, so the id arrives decoded.
            const std::string id = req.matches[1];
            // A queued status is used once. After the queue runs out, the calendar gets
            // events_status.
            auto& queue = script_.statuses[id];
            int status = script_.events_status;
            if (!queue.empty()) {
                status = queue.front();
                queue.pop_front();
            }
            if (status != 200) return reply_json(res, R"({"error": "no"})", status);
            reply_json(res, json{{"items", script_.items[id]}}.dump());
        });
        api_.start();
        // Standup on the primary at 09:00 and Planning on the team calendar at 08:00, so sorting
        // puts Planning first.
        script_.items["primary"] = json::array(
            {{{"id", "p1"}, {"summary", "Standup"}, {"start", {{"dateTime", "2023-11-15T09:00:00Z"}}}}});
        script_.items["team#one@x"] = json::array(
            {{{"id", "t1"}, {"summary", "Planning"}, {"start", {{"dateTime", "2023-11-15T08:00:00Z"}}}}});
    }

    // Runs the poll thread on this thread for `budget` of fake time; the updates it sent.
    std::vector<watchers::CalendarUpdate> run(seconds budget, std::uint64_t expires_in = 3600) {
        // The sleeper ends the run once the fake-time budget is used up.
        sleeper_.stop_after(budget);
        auto [tx, rx] = watchers::make_calendar_channel();
        // Starts with access token at0, refresh token rt and the given lifetime. The clock,
        // sleeper, status recorder and UTC zone are passed in, and run_watcher returns when the
        // run is stopped.
        oauth::run_watcher(std::move(tx), "me@example.test", {"at0", "rt", expires_in}, stop_,
                           {&clock_, &sleeper_, watchers::status_file_recorder(), zone("UTC")});
        std::vector<watchers::CalendarUpdate> updates;
        while (auto u = rx.try_receive()) updates.push_back(std::move(*u));
        return updates;
    }

    std::vector<std::int64_t> times_of(std::string_view path_prefix) const {
        return api_.stamps_under(path_prefix);
    }

    testing_support::ScopedConfigHome home_;
    testing_support::ManualClock clock_;
    watchers::StopFlag stop_ = watchers::make_stop_flag();
    // Declared after clock_ and stop_ because it is built from both, and members are initialised
    // in declaration order.
    testing_support::StepSleeper sleeper_{clock_, stop_};
    Script script_;
};

TEST_F(GooglePoll, CyclesReadTheListOnceAndSendEveryMinute) {
    LogCapture log;
    // A 130 s budget gives cycles at 0, 60 and 120 s. The list is read once and events every
    // cycle, and at0 does not expire, so there is no refresh.
    const auto updates = run(seconds(130));
    ASSERT_EQ(updates.size(), 3u);  // at 0, 60 and 120 s
    for (const auto& u : updates) {
        EXPECT_EQ(u.source, "google:me@example.test");
        ASSERT_EQ(u.events.size(), 2u);
        EXPECT_EQ(u.events[0].title, "Planning");  // sorted by start across calendars
        EXPECT_EQ(u.events[1].title, "Standup");
    }
    EXPECT_EQ(times_of("/calendar/v3/users/me/calendarList"), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(times_of("/calendar/v3/calendars/primary/"), (std::vector<std::int64_t>{0, 60, 120}));
    EXPECT_TRUE(times_of("/token").empty());

    const auto events = api_.seen_under("/calendar/v3/calendars/team");
    ASSERT_FALSE(events.empty());
    // Non-primary ids are percent-encoded; timeMin is the fake clock's now.
    EXPECT_EQ(events[0].target,
              "/calendar/v3/calendars/team%23one%40x/events?timeMin=2023-11-14T22%3A13%3A20%2B00%3A00"
              "&maxResults=25&singleEvents=true&orderBy=startTime");
    EXPECT_EQ(events[0].authorization, "Bearer at0");
    // A clean run leaves no recorded error for the source.
    EXPECT_FALSE(source_status::load_all().contains("google:me@example.test"));
}

TEST_F(GooglePoll, RefusedPrimaryRecordsTheErrorAndRefreshesTenSecondsLater) {
    LogCapture log;
    // An earlier recorded error, to show that the successful cycle after the refresh clears it.
    source_status::record("google:me@example.test", "old error");
    // Only the first primary request is refused with 401.
    script_.statuses["primary"] = {401};
    // The 401 triggers a refresh and a retry ten seconds later, inside the 15 s budget. The failed
    // cycle sends nothing.
    const auto updates = run(seconds(15));
    ASSERT_EQ(updates.size(), 1u);  // only the cycle after the refresh sends
    EXPECT_EQ(times_of("/calendar/v3/calendars/primary/"), (std::vector<std::int64_t>{0, 10}));
    EXPECT_EQ(times_of("/token"), (std::vector<std::int64_t>{10}));
    const auto after = api_.seen_under("/calendar/v3/calendars/primary/");
    EXPECT_EQ(after[1].authorization, "Bearer at1");
    // The team calendar is never asked in the failed cycle: the primary is read first.
    EXPECT_EQ(times_of("/calendar/v3/calendars/team"), (std::vector<std::int64_t>{10}));
    const std::string error =
        "oauth error: calendar fetch failed: status 401" + kDash + R"({"error": "no"})";
    EXPECT_TRUE(log.contains("wrenbell::oauth|warning|google calendar re-read failed: " + error));
    EXPECT_TRUE(log.contains("wrenbell::oauth|info|google oauth: access token refreshed"));
    EXPECT_FALSE(source_status::load_all().contains("google:me@example.test"));
}

TEST_F(GooglePoll, OtherPrimaryFailuresWaitAMinuteAndStayRecorded) {
    // Two 500s fail the cycles at 0 and 60 s, and the 100 s budget ends before a third. A 500 does
    // not cause a refresh, and its error stays recorded.
    script_.statuses["primary"] = {500, 500};
    const auto updates = run(seconds(100));
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(times_of("/calendar/v3/calendars/primary/"), (std::vector<std::int64_t>{0, 60}));
    EXPECT_TRUE(times_of("/token").empty());
    const auto status = source_status::load_all();
    ASSERT_TRUE(status.contains("google:me@example.test"));
    EXPECT_EQ(status.at("google:me@example.test").last_error,
              "oauth error: calendar fetch failed: status 500" + kDash + R"({"error": "no"})");
}

TEST_F(GooglePoll, FailedListFallsBackToPrimaryAndIsRetriedAfterTwoMinutes) {
    LogCapture log;
    // With the list failing, each cycle reads only the primary. The list is retried at 120 s and
    // the team calendar is never asked, so the warning appears twice.
    script_.list_status = 503;
    run(seconds(130));
    EXPECT_EQ(times_of("/calendar/v3/users/me/calendarList"), (std::vector<std::int64_t>{0, 120}));
    EXPECT_EQ(times_of("/calendar/v3/calendars/primary/"), (std::vector<std::int64_t>{0, 60, 120}));
    EXPECT_TRUE(times_of("/calendar/v3/calendars/team").empty());
    EXPECT_EQ(log.count("google calendar list unavailable, using primary calendar only: oauth error: "
                        "calendar list fetch failed: status 503"),
              2);
}

TEST_F(GooglePoll, AFailedSecondaryCalendarIsSkipped) {
    LogCapture log;
    // The team calendar fails once. That cycle's update still carries the primary's event, and no
    // error is recorded for the source.
    script_.statuses["team#one@x"] = {500};
    const auto updates = run(seconds(30));
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].events.size(), 1u);
    EXPECT_EQ(updates[0].events[0].title, "Standup");
    EXPECT_EQ(log.count("google calendar: skipping one calendar this cycle: oauth error: calendar fetch failed: status 500"), 1);
    EXPECT_FALSE(source_status::load_all().contains("google:me@example.test"));
}

TEST_F(GooglePoll, RefreshesAMinuteBeforeExpiryAndRetriesAFailedRefresh) {
    LogCapture log;
    script_.token_status = 503;
    // With a lifetime of 100 s and a refresh a minute before expiry, the token is due at 40 s. No
    // cycle runs at 40 s, so the 60 s cycle tries first.
    run(seconds(130), 100);  // due at 40 s: refreshed by the cycles at 60 and 120 s
    EXPECT_EQ(times_of("/token"), (std::vector<std::int64_t>{60, 120}));
    EXPECT_EQ(log.count("google oauth: token refresh failed, will retry next cycle: oauth error: "
                        "token refresh failed with status 503"),
              2);
    // The old token is still used.
    EXPECT_EQ(api_.seen_under("/calendar/v3/calendars/primary/").back().authorization, "Bearer at0");
}

// A revoked refresh token is asked once, not every ten seconds all day long: its refusal is
// recorded and logged once and the poll ends, for a new sign-in to start the account again.
TEST_F(GooglePoll, ARevokedRefreshTokenIsAskedOnceInADay) {
    LogCapture log;
    // The refresh is refused with invalid_grant, and every events request gets 401.
    script_.token_status = 400;
    script_.events_status = 401;
    script_.stop_at_refresh = 5;  // so that a poll that keeps asking fails the test quickly
    EXPECT_TRUE(run(hours(24)).empty());
    // The list and the refused primary calendar at 0 s, the refresh 10 s later; then nothing.
    EXPECT_EQ(api_.seen().size(), 3u);
    EXPECT_EQ(times_of("/token"), (std::vector<std::int64_t>{10}));
    // Fake time stopped at 10 s, so the poll ended on the refusal and not by using up the 24 h
    // budget.
    EXPECT_EQ(sleeper_.elapsed(), 10);
    const std::string refused =
        R"(oauth error: token refresh failed with status 400: {"error": "invalid_grant"})";
    // Exactly two warning-or-error lines, one of them the refusal checked below.
    EXPECT_EQ(log.count("|warning|") + log.count("|error|"), 2) << log.text();
    EXPECT_TRUE(
        log.contains("wrenbell::oauth|error|google oauth: token refresh refused, waiting "
                     "for a new sign-in: " +
                     refused));
    // The refusal stays recorded as the source's last error for the next sign-in to replace.
    EXPECT_EQ(source_status::load_all().at("google:me@example.test").last_error, refused);
}

// One page of 25 per calendar: an answer with more keeps its first 25.
TEST_F(GooglePoll, ACalendarGivesAtMost25Events) {
    json many = json::array();
    // 10,002 events on the primary, all at 09:00, to show that only the first 25 of the answer are
    // converted.
    for (int i = 0; i < 10'002; ++i) {
        many.push_back(
            {{"id", "p" + std::to_string(i)}, {"start", {{"dateTime", "2023-11-15T09:00:00Z"}}}});
    }
    script_.items["primary"] = many;
    const auto updates = run(seconds(10));
    ASSERT_EQ(updates.size(), 1u);
    // The 25 primary events tie at 09:00, after Planning at 08:00. Ties keep reading order, so the
    // last one is p24.
    ASSERT_EQ(updates[0].events.size(), 26u);  // and Planning from the team calendar
    EXPECT_EQ(updates[0].events[0].title, "Planning");
    EXPECT_EQ(updates[0].events[25].id, "p24");
}

TEST_F(GooglePoll, ASavedChoiceTakesEffectOnTheNextCycle) {
    // An empty choice for this account, saved before the poll starts, so the first cycle already
    // reads the primary alone.
    testing_support::write_text(home_.data_dir() / "config.toml",
                                "[calendar_selection]\n\"google:me@example.test\" = []\n");
    const auto updates = run(seconds(10));
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].events.size(), 1u);  // primary only
    EXPECT_TRUE(times_of("/calendar/v3/calendars/team").empty());
}

TEST_F(GooglePoll, StopsAtOnceWhenStoppedBeforeStart) {
    // The stop flag is set before the run, so the poll sends nothing and makes no request, not
    // even the list read.
    watchers::request_stop(stop_);
    EXPECT_TRUE(run(seconds(100)).empty());
    EXPECT_TRUE(api_.seen().empty());
}

}  // namespace
