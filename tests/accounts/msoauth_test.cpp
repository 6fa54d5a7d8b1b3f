#include "accounts/msoauth.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "config/source_status.hpp"
#include "support/api_standin.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/step_sleeper.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using msoauth::CalendarChoice;
using nlohmann::json;
using testing_support::ApiStandIn;
using testing_support::LogCapture;
using testing_support::reply_json;

const std::string kLoginHost = build_settings::microsoft_login_host;
const std::string kGraphHost = build_settings::microsoft_graph_host;
const std::string kGraph = "https://" + kGraphHost;
const std::string kTokenPath = "/common/oauth2/v2.0/token";

// Dereferences the lookup unchecked, so only zone names known to exist may be passed.
tz::Zone zone(const char* name) { return *tz::find_zone(name); }

// ---- Readers ----

TEST(MicrosoftCalendarList, EntryRules) {
    // Mixes one valid case of each kind with every kind of entry that must be skipped.
    const json value = json::parse(R"([
        7,
        {"id": "shared", "name": "Boss", "isSharedWithMe": true},
        {"id": "", "name": "empty id"},
        {"id": 5, "name": "numeric id"},
        {"id": "cal-a", "name": "Work", "isDefaultCalendar": true, "isSharedWithMe": false},
        {"id": "cal-b", "name": ""},
        {"id": "cal-c", "name": null, "isDefaultCalendar": "true"}
    ])");
    oauth::JsonItems items(value);
    std::vector<CalendarChoice> got;
    while (auto entry = msoauth::parse_calendar_entry(items)) got.push_back(*entry);
    // An empty name stays empty but a null name becomes "Calendar". isDefaultCalendar counts only
    // as the boolean true, not the string "true".
    EXPECT_EQ(got, (std::vector<CalendarChoice>{
                       {"cal-a", "Work", true}, {"cal-b", "", false}, {"cal-c", "Calendar", false}}));
}

TEST(MicrosoftCalendarList, CalendarsOfACycle) {
    const std::vector<CalendarChoice> list = {
        {"b", "B", false}, {"default", "Calendar", true}, {"c", "C", false}, {"d", "D", false}};
    using Ids = std::vector<std::string>;
    auto ids = [](const std::vector<CalendarChoice>& chosen) {
        Ids out;
        for (const auto& c : chosen) out.push_back(c.id);
        return out;
    };
    // With no choice, or an empty one, only the default calendar is read.
    EXPECT_EQ(ids(msoauth::choose_calendars(list, std::nullopt)), Ids{"default"});
    EXPECT_EQ(ids(msoauth::choose_calendars(list, Ids{})), Ids{"default"});
    // The default comes first, then the chosen calendars in list order (b before d, not as
    // written), and unknown ids are dropped.
    EXPECT_EQ(ids(msoauth::choose_calendars(list, Ids{"d", "missing", "b"})), (Ids{"default", "b", "d"}));
    // No list yet, or no default calendar and nothing chosen from it: the default calendar view.
    const auto view = msoauth::choose_calendars({}, Ids{"b"});
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0], (CalendarChoice{"", "Calendar", true}));
    // With no default in the list and nothing chosen matching, the result is the view with an
    // empty id.
    EXPECT_EQ(ids(msoauth::choose_calendars({{"b", "B", false}}, Ids{"x"})), Ids{""});
    std::vector<CalendarChoice> many;
    Ids all;
    for (int i = 0; i < 30; ++i) {
        many.push_back({"c" + std::to_string(i), "", false});
        all.push_back("c" + std::to_string(i));
    }
    // Thirty chosen calendars are cut to 25.
    EXPECT_EQ(msoauth::choose_calendars(many, all).size(), 25u);
}

TEST(MicrosoftEvents, GraphTimes) {
    struct Case {
        const char* text;
        std::optional<std::pair<sys_seconds, std::uint32_t>> want;
    };
    // The accepted forms all mean 09:00 UTC on this day, with the fraction kept separately in
    // nanoseconds.
    const sys_seconds nine = sys_days{year{2024} / March / 4} + hours{9};
    // Only an unzoned local date-time is accepted. The fraction is optional but needs at least one
    // digit, and it is cut to nine digits, so ten digits give 123456789. Offsets, "Z", a space
    // separator, impossible dates, hour 24, an unpadded month and empty text are all refused.
    const std::vector<Case> cases = {
        {"2024-03-04T09:00:00.0000000", std::pair{nine, 0u}},
        {"2024-03-04T09:00:00", std::pair{nine, 0u}},
        {"2024-03-04T09:00:00.5", std::pair{nine, 500'000'000u}},
        {"2024-03-04T09:00:00.1234567891", std::pair{nine, 123'456'789u}},
        {"2024-03-04T09:00:00Z", std::nullopt},
        {"2024-03-04T09:00:00+01:00", std::nullopt},
        {"2024-03-04T09:00:00.", std::nullopt},
        {"2024-03-04 09:00:00", std::nullopt},
        {"2024-02-30T09:00:00", std::nullopt},
        {"2024-03-04T24:00:00", std::nullopt},
        {"2024-3-04T09:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(msoauth::parse_graph_time(c.text), c.want) << c.text;
}

TEST(MicrosoftEvents, SkipTitleAndLinkRules) {
    const std::string teams = "https://teams.microsoft.com/l/meetup-join/19%3ameeting_abc";
    const std::string zoom = "https://us02web.zoom.us/j/123456789";
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::pair<std::string, std::optional<std::string>>> want;  // title, link
    };
    using Want = std::pair<std::string, std::optional<std::string>>;
    // Cancelled and declined events are dropped, and so is a missing id, but an empty id is kept.
    // A missing subject reads "(no title)" while an empty one stays empty. A link is taken from a
    // recognised meeting join address, then from locations in order (their address before their
    // name), then from the body.
    const std::vector<Case> cases = {
        {"plain", R"("id": "a", "subject": "Sync")", Want{"Sync", std::nullopt}},
        {"cancelled", R"("id": "a", "isCancelled": true)", std::nullopt},
        {"declined", R"("id": "a", "responseStatus": {"response": "declined"})", std::nullopt},
        {"accepted", R"("id": "a", "responseStatus": {"response": "accepted"})",
         Want{"(no title)", std::nullopt}},
        {"no id", R"("subject": "x")", std::nullopt},
        {"empty id kept, empty subject stays", R"("id": "", "subject": "")", Want{"", std::nullopt}},
        {"meeting join address trimmed",
         R"("id": "a", "onlineMeeting": {"joinUrl": " )" + teams + R"( "})", Want{"(no title)", teams}},
        {"an unrecognised meeting address gives way to the location",
         R"("id": "a", "onlineMeeting": {"joinUrl": "http://x"}, "onlineMeetingUrl": "https://intranet.example.test/room",
            "location": {"displayName": "Zoom )" + zoom + R"("})",
         Want{"(no title)", zoom}},
        {"locations in order, address before name",
         R"("id": "a", "locations": [{"displayName": "Room 1"},
             {"displayName": ")" + teams + R"(", "locationUri": ")" + zoom + R"("}])",
         Want{"(no title)", zoom}},
        {"the body last", R"("id": "a", "location": {"displayName": "Room"}, "body": {"content": "<a href=\")" +
             zoom + R"(\">join</a>"})",
         Want{"(no title)", zoom}},
    };
    for (const auto& c : cases) {
        // Every case gets the same readable start, so only the fields under test vary.
        const json value = json::array(
            {json::parse("{" + c.body + R"(, "start": {"dateTime": "2024-03-04T09:00:00.0000000"}})")});
        oauth::JsonItems items(value);
        const auto event = msoauth::next_event(items, zone("UTC"));
        ASSERT_EQ(event.has_value(), c.want.has_value()) << c.what;
        if (!event) continue;
        EXPECT_EQ(event->title, c.want->first) << c.what;
        EXPECT_EQ(event->join_link, c.want->second) << c.what;
    }

    // Times: the start in the computer's zone, an unreadable end is no end, an offset is skipped.
    const json value = json::parse(R"([
        {"id": "z", "start": {"dateTime": "2024-03-04T09:00:00Z"}},
        {"id": "a", "start": {"dateTime": "2024-07-01T09:00:00.0000000", "timeZone": "Pacific Standard Time"},
         "end": {"dateTime": "2024-07-01T09:30:00.0000000"}},
        {"id": "b", "start": {"dateTime": "2024-07-01T10:00:00.0000000"}, "end": {"dateTime": "soon"}}
    ])");
    oauth::JsonItems items(value);
    // The "Z" item is passed over without ending the read.
    auto a = msoauth::next_event(items, zone("Europe/Berlin"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "a");  // the "Z" item was passed over
    // The dateTime is read as UTC even though a timeZone field names another zone. offset_secs is
    // the given zone's offset at that instant: Berlin in July is +2 h = 7200.
    EXPECT_EQ(a->start.utc, sys_days{year{2024} / July / 1} + hours{9});
    EXPECT_EQ(a->start.offset_secs, 7200);
    ASSERT_TRUE(a->end);
    EXPECT_EQ(a->end->utc - a->start.utc, minutes(30));
    auto b = msoauth::next_event(items, zone("Europe/Berlin"));
    ASSERT_TRUE(b);
    // An unreadable end leaves the event without an end rather than dropping it.
    EXPECT_FALSE(b->end);
    // The items are exhausted, so no further event is returned.
    EXPECT_FALSE(msoauth::next_event(items, zone("UTC")));
}

// ---- Requests against a stand-in ----

class MicrosoftApi : public ::testing::Test {
  protected:
    void SetUp() override {
        msoauth::set_test_microsoft_client(msoauth::MicrosoftClient{
            "https://" + kLoginHost + kTokenPath, kGraph, "00000000-1111-2222-3333-444444444444"});
    }
    void TearDown() override { msoauth::set_test_microsoft_client(std::nullopt); }

    // The third host serves as the foreign target for next-page addresses.
    ApiStandIn api_{{kLoginHost, kGraphHost, "elsewhere.example.test"}};
};

TEST_F(MicrosoftApi, RefreshSendsThePublicClientFormAndTakesARotatedToken) {
    std::mutex mutex;
    std::string answer = R"({"access_token": "eyJ.new", "expires_in": 4000, "refresh_token": "M.R3_rotated"})";
    // The handler runs on the server's thread while the test thread changes answer, hence the
    // mutex.
    api_.on_post(kTokenPath, [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        reply_json(res, answer);
    });
    api_.start();
    auto grant = msoauth::refresh_access_token("M.R3_old");
    ASSERT_TRUE(grant) << grant.error().display();
    EXPECT_EQ(grant->access_token, "eyJ.new");
    EXPECT_EQ(grant->refresh_token, "M.R3_rotated");
    EXPECT_EQ(grant->expires_in, 4000u);
    const auto seen = api_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, kLoginHost);
    EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
    // The form carries client_id, the percent-encoded scope, the refresh token and grant_type,
    // with no secret.
    const std::string resource = "https%3A%2F%2F" + kGraphHost;
    EXPECT_EQ(seen[0].body, "client_id=00000000-1111-2222-3333-444444444444&scope=" + resource +
                                "%2FCalendars.Read%20" + resource +
                                "%2FUser.Read%20offline_access&refresh_token=M.R3_old"
                                "&grant_type=refresh_token");

    {
        std::lock_guard lock(mutex);
        // An answer with only an access token tests the defaults.
        answer = R"({"access_token": "eyJ.2"})";
    }
    grant = msoauth::refresh_access_token("M.R3_old");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->refresh_token, "M.R3_old");  // not rotated: the one sent
    // Without expires_in the grant takes 3600 seconds.
    EXPECT_EQ(grant->expires_in, 3600u);
}

TEST_F(MicrosoftApi, GetJsonTextsCarryNoAddress) {
    api_.on_get("/v1.0/me/calendarview", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, R"({"error": {"code": "InvalidAuthenticationToken"}})", 401);
    });
    api_.on_get("/v1.0/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", kGraph + "/v1.0/me/calendarview?secret=1");
    });
    api_.on_get("/v1.0/html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>", "text/html");
    });
    api_.start();
    const std::string url = kGraph + "/v1.0/me/calendarview?startDateTime=2024-03-04T09%3A00%3A00";
    // display() adds the "microsoft oauth error: " prefix. Neither form repeats the address or its
    // query.
    auto refused = msoauth::get_json(url, "t", "calendar fetch");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "microsoft oauth error: calendar fetch failed: status code 401");
    // The redirect stays on the Graph host and is followed to the 401 route. The error carries
    // only the status, not the redirect's secret-bearing address.
    auto moved = msoauth::get_json(kGraph + "/v1.0/moved", "t", "calendar list");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "calendar list failed: status code 401");
    // An HTML reply is not JSON and is reported as a bad response, not as a status failure.
    auto html = msoauth::get_json(kGraph + "/v1.0/html", "t", "calendar list");
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().text().starts_with("bad calendar response: ")) << html.error().text();
}

TEST_F(MicrosoftApi, CalendarListFollowsOnlyGraphNextLinks) {
    std::mutex mutex;
    std::string tail;  // the next link of the second page
    api_.on_get("/v1.0/me/calendars", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // A request without a page parameter counts as page 1.
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        json answer{{"value", json::array({{{"id", "cal" + std::to_string(page)}}})}};
        if (page == 1) answer["@odata.nextLink"] = kGraph + "/v1.0/me/calendars?$top=50&page=2";
        if (page == 2 && !tail.empty()) answer["@odata.nextLink"] = tail;
        // From page 3 on, every page links onward, so only the page cap ends the walk.
        if (page >= 3) answer["@odata.nextLink"] = kGraph + "/v1.0/me/calendars?page=" + std::to_string(page + 1);
        reply_json(res, answer.dump());
    });
    api_.start();
    struct Case {
        std::string tail;
        std::size_t entries;
        bool warned;
    };
    // Another host, plain HTTP and a host that only starts with the Graph name are each refused
    // with one warning, keeping two pages. A proper Graph link runs into the five-page cap.
    const std::vector<Case> cases = {
        {"", 2, false},
        {"https://elsewhere.example.test/v1.0/me/calendars?page=3", 2, true},
        {"http://" + kGraphHost + "/v1.0/me/calendars?page=3", 2, true},
        {kGraph + ".elsewhere.example.test/v1.0/me/calendars?page=3", 2, true},
        {kGraph + "/v1.0/me/calendars?page=3", 5, false},  // and no more than five pages
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            tail = c.tail;
        }
        LogCapture log;
        // Clears the recorded requests so each case counts only its own.
        api_.forget();
        auto list = msoauth::read_calendar_list("t");
        ASSERT_TRUE(list) << list.error().display();
        EXPECT_EQ(list->size(), c.entries) << c.tail;
        // Each page holds one calendar, so entries and requests must match.
        EXPECT_EQ(api_.seen().size(), c.entries) << c.tail;
        EXPECT_EQ(log.count("microsoft calendar list: ignoring an unexpected next-page address"),
                  c.warned ? 1 : 0)
            << c.tail;
    }
    // The first request of the last case asks for 50 calendars a page.
    EXPECT_EQ(api_.seen()[0].target, "/v1.0/me/calendars?$top=50");
}

TEST_F(MicrosoftApi, CalendarViewPagesAndTheirCaps) {
    std::mutex mutex;
    std::map<std::string, int> fail_page;  // calendar id -> page that fails
    // matches[2] is the calendar id, empty for the default calendar view under
    // /v1.0/me/calendarview.
    api_.on_get(R"(/v1.0/me/(calendars/([^/]+)/)?calendarview)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string id = req.matches[2];
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        if (fail_page.contains(id) && fail_page[id] == page) return reply_json(res, "{}", 503);
        json event{{"id", id + "-" + std::to_string(page)},
                   {"start", {{"dateTime", "2024-03-04T09:00:00.0000000"}}}};
        json answer{{"value", json::array({event})}};
        // Returns 600 copies of the event although the client asks for 25.
        if (id == "crowded") answer["value"] = json::array_t(600, event);  // $top=25 ignored
        // Only the default view gets no next link; every other id links to its next page.
        if (id == "offsite") {
            answer["@odata.nextLink"] = "https://elsewhere.example.test/v1.0/next";
        } else if (!id.empty()) {
            answer["@odata.nextLink"] = kGraph + "/v1.0/me/calendars/" + id +
                                        "/calendarview?page=" + std::to_string(page + 1);
        }
        reply_json(res, answer.dump());
    });
    api_.start();
    const msoauth::ViewWindow window = msoauth::view_window(sys_days{year{2024} / March / 4} + hours{9});
    // The window ends 14 days after its start, written with an explicit +00:00 offset.
    EXPECT_EQ(window.end, "2024-03-18T09:00:00+00:00");

    LogCapture log;
    auto endless = msoauth::read_calendar("t", {"long", "Long", false}, window, zone("UTC"));
    ASSERT_TRUE(endless) << endless.error().display();
    // One event a page over 20 pages gives 20 events.
    EXPECT_EQ(endless->size(), 20u);  // 20 pages, then the next link is dropped silently
    // Start and end are percent-encoded, events are ordered by start, and 25 are asked for per
    // page.
    EXPECT_EQ(api_.seen()[0].target,
              "/v1.0/me/calendars/long/calendarview?startDateTime=2024-03-04T09%3A00%3A00%2B00%3A00"
              "&endDateTime=2024-03-18T09%3A00%3A00%2B00%3A00&$orderby=start/dateTime&$top=25");

    // A service that puts more on a page than asked gives a calendar no more than 500 events,
    // and no further page is asked for.
    auto crowded = msoauth::read_calendar("t", {"crowded", "C", false}, window, zone("UTC"));
    ASSERT_TRUE(crowded) << crowded.error().display();
    EXPECT_EQ(crowded->size(), 500u);
    // Reaching the 500-event cap stops the walk after the first page, whatever its next link.
    EXPECT_EQ(api_.seen_under("/v1.0/me/calendars/crowded/").size(), 1u);

    auto offsite = msoauth::read_calendar("t", {"offsite", "O", false}, window, zone("UTC"));
    ASSERT_TRUE(offsite);
    EXPECT_EQ(offsite->size(), 1u);
    // The foreign next link is dropped with a warning and the first page's event is kept.
    EXPECT_EQ(log.count("microsoft calendar: ignoring an unexpected next-page address"), 1);

    {
        std::lock_guard lock(mutex);
        // Pages 1 and 2 succeed but page 3 fails; the whole calendar read fails instead of
        // returning part of the events.
        fail_page["broken"] = 3;
    }
    auto broken = msoauth::read_calendar("t", {"broken", "B", false}, window, zone("UTC"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "calendar fetch failed: status code 503");

    api_.forget();
    auto primary = msoauth::read_calendar("t", {"", "Calendar", true}, window, zone("UTC"));
    ASSERT_TRUE(primary);
    // The calendar with an empty id is read through /me/calendarview, not through a calendar path.
    EXPECT_TRUE(api_.seen()[0].target.starts_with("/v1.0/me/calendarview?startDateTime="));
}

// ---- The poll thread, on a fake clock, with a token store of its own ----

class MicrosoftPoll : public MicrosoftApi {
  protected:
    struct Script {
        std::mutex mutex;
        json calendars = json::array({{{"id", "default-id"}, {"name", "Calendar"}, {"isDefaultCalendar", true}},
                                      {{"id", "team"}, {"name", "Team"}}});
        // Statuses for successive calendar list requests.
        std::deque<int> list_statuses;
        std::map<std::string, json> events;  // by calendar id; "" is the default calendar view
        // Status queues by calendar id, with "" for the default view.
        std::map<std::string, std::deque<int>> statuses;
        std::function<void(std::int64_t at)> on_view;  // on each default-calendar request
        std::string rotate_to;  // a refresh answer's new refresh token, when set
        int token_status = 200;  // other than 200: the refresh token is refused
        int refreshes = 0;
        int stop_at_refresh = 0;  // a poll that refreshes this often is stopped (0: never)
    };

    void SetUp() override {
        MicrosoftApi::SetUp();
        // Stamps each request with the sleeper's elapsed seconds, which times_of and list_times
        // report.
        api_.set_stamp([this] { return sleeper_.elapsed(); });
        api_.on_post(kTokenPath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            ++script_.refreshes;
            // refreshes is incremented before the check, so the default 0 never matches.
            if (script_.refreshes == script_.stop_at_refresh) watchers::request_stop(stop_);
            if (script_.token_status != 200) {
                return reply_json(res, R"({"error": "invalid_grant"})", script_.token_status);
            }
            // Numbers access tokens by refresh; run() starts the poll with at0.
            json answer{{"access_token", "at" + std::to_string(script_.refreshes)}, {"expires_in", 3600}};
            if (!script_.rotate_to.empty()) answer["refresh_token"] = script_.rotate_to;
            reply_json(res, answer.dump());
        });
        api_.on_get("/v1.0/me/calendars", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            const int status = script_.list_statuses.empty() ? 200 : script_.list_statuses.front();
            if (!script_.list_statuses.empty()) script_.list_statuses.pop_front();
            if (status != 200) return reply_json(res, "{}", status);
            reply_json(res, json{{"value", script_.calendars}}.dump());
        });
        api_.on_get(R"(/v1.0/me/(calendars/([^/]+)/)?calendarview)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            const std::string id = req.matches[2];
            // Runs under the script mutex, so the callback may change script_ without locking.
            if (id.empty() && script_.on_view) script_.on_view(sleeper_.elapsed());
            auto& queue = script_.statuses[id];
            const int status = queue.empty() ? 200 : queue.front();
            if (!queue.empty()) queue.pop_front();
            if (status != 200) return reply_json(res, "{}", status);
            reply_json(res, json{{"value", script_.events[id]}}.dump());
        });
        api_.start();
        auto event = [](const std::string& id, const std::string& subject, const std::string& start) {
            return json{{"id", id}, {"subject", subject}, {"start", {{"dateTime", start}}}};
        };
        // Planning starts an hour before Standup, so a merged update lists it first.
        script_.events[""] = json::array({event("d1", "Standup", "2023-11-15T09:00:00.0000000")});
        script_.events["team"] = json::array({event("t1", "Planning", "2023-11-15T08:00:00.0000000")});
    }

    // run_watcher runs on this thread and returns when the poll ends, at the latest when the
    // sleeper's budget stops it. The updates it sent are then drained without waiting.
    std::vector<watchers::CalendarUpdate> run(seconds budget, std::uint64_t expires_in = 3600) {
        sleeper_.stop_after(budget);
        auto [tx, rx] = watchers::make_calendar_channel();
        msoauth::run_watcher(std::move(tx), "me@example.test", {"at0", "rt0", expires_in}, stop_,
                             {&clock_, &sleeper_, watchers::status_file_recorder(), zone("UTC")});
        std::vector<watchers::CalendarUpdate> updates;
        while (auto u = rx.try_receive()) updates.push_back(std::move(*u));
        return updates;
    }

    std::vector<std::int64_t> times_of(std::string_view path_prefix) const {
        return api_.stamps_under(path_prefix);
    }
    // Keeps only exact list requests, leaving out calendar views whose paths share the prefix.
    std::vector<std::int64_t> list_times() const {
        std::vector<std::int64_t> out;
        for (const auto& s : api_.seen_under("/v1.0/me/calendars")) {
            if (s.path == "/v1.0/me/calendars") out.push_back(s.at);
        }
        return out;
    }

    static std::vector<std::string> titles(const watchers::CalendarUpdate& update) {
        std::vector<std::string> out;
        for (const auto& e : update.events) out.push_back(e.title);
        return out;
    }

    // Writes the calendar choice for this account into the config file; ids must be a TOML array
    // literal.
    void choose(const std::string& ids) {
        testing_support::write_text(home_.data_dir() / "config.toml",
                                    "[calendar_selection]\n\"microsoft:me@example.test\" = " + ids + "\n");
    }

    testing_support::ScopedConfigHome home_;
    testing_support::ScopedTokenStore tokens_;
    testing_support::ManualClock clock_;
    // Declared before sleeper_, which is built from clock_ and stop_, because members initialise
    // in declaration order.
    watchers::StopFlag stop_ = watchers::make_stop_flag();
    testing_support::StepSleeper sleeper_{clock_, stop_};
    Script script_;
};

TEST_F(MicrosoftPoll, DefaultCalendarOnlyUntilAChoiceNamesOthers) {
    // Ten seconds allow just the first cycle, which reads the list once and then only the default
    // view.
    const auto updates = run(seconds(10));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].source, "microsoft:me@example.test");
    EXPECT_EQ(titles(updates[0]), std::vector<std::string>{"Standup"});
    EXPECT_EQ(list_times(), (std::vector<std::int64_t>{0}));
    const auto view = api_.seen_under("/v1.0/me/calendarview");
    ASSERT_EQ(view.size(), 1u);
    // The initial access token is used with no refresh.
    EXPECT_EQ(view[0].authorization, "Bearer at0");
    // The window runs from the manual clock's time to 14 days later.
    EXPECT_TRUE(view[0].target.starts_with(
        "/v1.0/me/calendarview?startDateTime=2023-11-14T22%3A13%3A20%2B00%3A00"
        "&endDateTime=2023-11-28T22%3A13%3A20%2B00%3A00&"));
}

TEST_F(MicrosoftPoll, AChoiceOfAnUnknownCalendarRereadsTheListInTheSameCycle) {
    script_.calendars = json::array({{{"id", "default-id"}, {"isDefaultCalendar", true}}});
    // At 60 s the user adds a calendar in another program and chooses it (and one that is gone).
    script_.on_view = [this](std::int64_t at) {
        // The change lands during the cycle at 60 s, so that cycle still reads only the default
        // view.
        if (at != 60) return;
        script_.calendars.push_back({{"id", "team"}, {"name", "Team"}});
        choose("[\"team\", \"gone\"]");
    };
    // Cycles run at 0, 60, 120 and 180 s, one update each.
    const auto updates = run(seconds(190));
    // Listed at 0; the new choice makes the cycle at 120 s read the list again, long before 600 s.
    EXPECT_EQ(list_times(), (std::vector<std::int64_t>{0, 120}));
    // The chosen calendar is read from the cycle at 120 on, and the vanished "gone" id is ignored.
    EXPECT_EQ(times_of("/v1.0/me/calendars/team/"), (std::vector<std::int64_t>{120, 180}));
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(titles(updates[1]), std::vector<std::string>{"Standup"});
    EXPECT_EQ(titles(updates[2]), (std::vector<std::string>{"Planning", "Standup"}));
}

TEST_F(MicrosoftPoll, AFailedCalendarIsFilledInFromItsLastGoodRead) {
    LogCapture log;
    choose("[\"team\"]");
    source_status::record("microsoft:me@example.test", "old error");
    // team succeeds at 0 s and fails at 60 s.
    script_.statuses["team"] = {200, 500};
    const auto updates = run(seconds(70));
    ASSERT_EQ(updates.size(), 2u);
    // The failed calendar's events from the read at 0 fill the second update.
    EXPECT_EQ(titles(updates[1]), (std::vector<std::string>{"Planning", "Standup"}));
    EXPECT_EQ(log.count("microsoft calendar: a selected calendar could not be read: microsoft oauth "
                        "error: calendar fetch failed: status code 500"),
              1);
    // A cycle with at least one good read clears the earlier recorded error.
    EXPECT_FALSE(source_status::load_all().contains("microsoft:me@example.test"));
}

TEST_F(MicrosoftPoll, EveryCalendarFailingRecordsTheFirstErrorAndA401RefreshesSoon) {
    LogCapture log;
    choose("[\"team\"]");
    script_.statuses[""] = {401};
    script_.statuses["team"] = {401};
    script_.rotate_to = "rt-rotated";
    // Both calendars get 401 at 0 s, so that cycle sends nothing. A refresh follows at 10 s
    // instead of the next minute, and its cycle succeeds with the new token.
    const auto updates = run(seconds(15));
    ASSERT_EQ(updates.size(), 1u);  // sent only by the cycle at 10 s, after the refresh
    EXPECT_EQ(times_of("/v1.0/me/calendarview"), (std::vector<std::int64_t>{0, 10}));
    EXPECT_EQ(times_of(kTokenPath), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(log.count("microsoft calendar re-read failed: microsoft oauth error: calendar fetch "
                        "failed: status code 401"),
              1);
    // The failure at 0 s leaves no recorded error after the cycle at 10 s succeeds.
    EXPECT_FALSE(source_status::load_all().contains("microsoft:me@example.test"));
    // The rotated refresh token is in the token file.
    auto stored = token_store::read_token({"microsoft", "me@example.test"});
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, "rt-rotated");
}

// The poll is Google's (oauth::AccountPoll): a refused refresh token is asked once, and the
// poll ends.
TEST_F(MicrosoftPoll, ARevokedRefreshTokenIsAskedOnceInADay) {
    LogCapture log;
    // Every refresh is refused with 400, and the default view keeps answering 401.
    script_.token_status = 400;
    script_.statuses[""] = std::deque<int>(10, 401);
    script_.stop_at_refresh = 5;  // so that a poll that keeps asking fails the test quickly
    EXPECT_TRUE(run(hours(24)).empty());
    // One view at 0, one refused refresh at 10, and then the poll ends without sleeping further.
    EXPECT_EQ(times_of("/v1.0/me/calendarview"), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(times_of(kTokenPath), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(sleeper_.elapsed(), 10);
    EXPECT_EQ(log.count("wrenbell::msoauth|error|microsoft oauth: token refresh refused"), 1);
}

TEST_F(MicrosoftPoll, AllFailingWithoutALastGoodReadSendsNothing) {
    // Both cycles fail and there is no earlier good read to fill in from.
    script_.statuses[""] = {500, 500};
    const auto updates = run(seconds(100));
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(times_of("/v1.0/me/calendarview"), (std::vector<std::int64_t>{0, 60}));
    const auto status = source_status::load_all();
    ASSERT_TRUE(status.contains("microsoft:me@example.test"));
    // The status file keeps the error text for the account's source.
    EXPECT_EQ(status.at("microsoft:me@example.test").last_error,
              "microsoft oauth error: calendar fetch failed: status code 500");
}

TEST_F(MicrosoftPoll, AFailedListKeepsTheLastKnownListAndIsRetriedAfterTwoMinutes) {
    LogCapture log;
    choose("[\"team\"]");
    // The list succeeds at 0 and then fails twice.
    script_.list_statuses = {200, 503, 503};
    const auto updates = run(seconds(730));
    // Read at 0; due again at 600, failing; then every 120 s: 720 fails too.
    EXPECT_EQ(list_times(), (std::vector<std::int64_t>{0, 600, 720}));
    // One warning for each failed list read.
    EXPECT_EQ(log.count("microsoft calendar list unavailable, keeping the last known list: "), 2);
    ASSERT_FALSE(updates.empty());
    // The list from 0 s still names team, so its events keep coming.
    EXPECT_EQ(titles(updates.back()), (std::vector<std::string>{"Planning", "Standup"}));
}

}  // namespace
