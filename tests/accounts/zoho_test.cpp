#include "accounts/zoho.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/token_store.hpp"
#include "accounts/zoho_events.hpp"
#include "calendar/scheduler.hpp"
#include "config/config.hpp"
#include "config/crash.hpp"
#include "config/logging.hpp"
#include "config/source_status.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/watcher_end.hpp"
#include "support/zoho_standin.hpp"

namespace {

using namespace std::chrono;
using nlohmann::json;
using testing_support::LogCapture;
using testing_support::ZohoStandin;
using Answer = ZohoStandin::Answer;
using Wait = core::ReceiveStatus;

// The account email used by the poll tests; the source key checked in SurvivesCalendarListFailures
// is "zoho:" followed by it.
const std::string kEmail = "me@example.com";

TEST(ZohoTokens, TokenAnswers) {
    ZohoStandin zoho;
    struct Case {
        Answer answer;
        std::string error;  // empty: a grant
        std::string access{};
        // The expected refresh token: "fb" means the fallback given to parse_token_response was
        // kept.
        std::optional<std::string> refresh{};
        std::uint64_t expires_in = 0;
    };
    // Each case queues one token answer and gives either the grant or the error prefix it must
    // produce. For expiry, an integer expires_in wins (3600 over expires_in_sec 7200). A missing,
    // negative, fractional or string expires_in gives way to expires_in_sec when that is present
    // (3600.5 with 60 gives 60) and otherwise to 3600. A value above zoho::kMaxExpiresIn is
    // clamped to it. A refresh_token that is not a string (7) keeps the fallback.
    const std::vector<Case> cases = {
        {{200, R"({"access_token":"a","expires_in":3600,"expires_in_sec":7200})"}, "", "a", "fb",
         3600},
        {{200, R"({"access_token":"a","expires_in_sec":7200,"refresh_token":"r2"})"}, "", "a", "r2",
         7200},
        {{200, R"({"access_token":"a"})"}, "", "a", "fb", 3600},
        {{200, R"({"access_token":"a","expires_in":-5})"}, "", "a", "fb", 3600},
        {{200, R"({"access_token":"a","expires_in":3600.5,"expires_in_sec":60})"}, "", "a", "fb",
         60},
        {{200, R"({"access_token":"a","expires_in":"3600","refresh_token":7})"}, "", "a", "fb",
         3600},
        {{200, R"({"access_token":"a","expires_in":18446744073709551615})"}, "", "a", "fb",
         zoho::kMaxExpiresIn},
        {{200, R"({"access_token":"a","error":{"code":1}})"}, "", "a", "fb", 3600},
        {{200, R"({"error":"invalid_code"})"},
         "token refresh failed: invalid_grant (zoho: invalid_code)"},
        {{200, R"({"error":"invalid_client","access_token":"a"})"},
         "token refresh failed: invalid_grant (zoho: invalid_client)"},
        {{200, R"({"error":"Access Denied"})"},
         "token refresh failed: TooManyRequests (zoho: Access Denied)"},
        {{200, R"({"error":"invalid_code","error_description":"You have made Too Many Requests"})"},
         "token refresh failed: TooManyRequests (zoho: invalid_code)"},
        {{200, R"({"error":"general_error"})"},
         "token refresh failed: general_error (zoho: general_error)"},
        {{500, R"({"access_token":"a"})"}, "token refresh failed: status code 500"},
        {{429, "slow down"}, "token refresh failed: status code 429"},
        {{200, "<html>busy</html>"}, "bad token refresh response: "},
        {{200, R"({"token":"a"})"}, "no access_token in response"},
        {{200, R"(["access_token"])"}, "no access_token in response"},
    };
    // Error rules the cases fix: a string error fails the grant even next to an access_token,
    // while an object error is ignored. Invalid_* codes map to invalid_grant. "Access Denied", or
    // a description that mentions Too Many Requests, maps to TooManyRequests. Other codes pass
    // through unchanged.
    for (const auto& c : cases) {
        // One answer is queued per case, so each request sees only its own case's answer.
        zoho.token_answers({c.answer});
        auto answer = zoho::post_token_request({{"grant_type", "refresh_token"}}, "token refresh");
        // A failed post is copied into the same Result type as a parse failure, so one check
        // covers both steps. A non-200 status stops before parsing, which is why a 500 carrying an
        // access_token still fails.
        auto grant = answer ? zoho::parse_token_response(*answer, "fb")
                            : core::Result<zoho::TokenGrant, std::string>(
                                  core::fail(answer.error()));
        if (c.error.empty()) {
            ASSERT_TRUE(grant) << c.answer.body << ": " << grant.error();
            EXPECT_EQ(grant->access_token, c.access);
            EXPECT_EQ(grant->refresh_token, c.refresh) << c.answer.body;
            EXPECT_EQ(grant->expires_in, c.expires_in) << c.answer.body;
        } else {
            ASSERT_FALSE(grant) << c.answer.body;
            // Only a prefix is compared, because the bad-response text continues with parser
            // detail that the cases do not fix.
            EXPECT_TRUE(grant.error().starts_with(c.error)) << grant.error();
        }
    }
    // The code exchange passes no fallback.
    EXPECT_EQ(zoho::parse_token_response(json{{"access_token", "a"}}, std::nullopt)->refresh_token,
              std::nullopt);

}

TEST(ZohoTokens, NoAnswerIsATransportFailureWithoutTheUrl) {
    zoho::set_test_zoho_client(zoho::ZohoClient{"https://127.0.0.1:1/oauth/v2/token",
                                                "https://127.0.0.1:1/api/v1", "id", "secret"});
    auto refused = zoho::post_token_request({}, "token exchange");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("token exchange failed: ")) << refused.error();
    EXPECT_EQ(refused.error().find("https://"), std::string::npos) << refused.error();
    auto list = zoho::get_json("https://127.0.0.1:1/api/v1/calendars?category=all", "tok",
                               "calendar list");
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().starts_with("calendar list failed: ")) << list.error();
    EXPECT_EQ(list.error().find("https://"), std::string::npos) << list.error();
    // Clears the override so it does not outlive this test.
    zoho::set_test_zoho_client(std::nullopt);
}

TEST(ZohoTokens, ConnectTradesTheStoredRefreshToken) {
    // With the scoped store in place the first connect finds no refresh token and sends no
    // request.
    testing_support::ScopedTokenStore tokens;
    ZohoStandin zoho;
    EXPECT_EQ(zoho::connect(kEmail).error().text(),
              "zoho error: no stored Zoho refresh token for this account");
    EXPECT_TRUE(zoho.token_requests().empty());

    // The token holds '/', '+' and '=' so that form encoding is exercised; the body below must
    // carry them as %2F, %2B and %3D.
    ASSERT_TRUE(token_store::save_token({"zoho", kEmail}, "1000.r/e+f=="));
    auto grant = zoho::connect(kEmail);
    ASSERT_TRUE(grant) << grant.error().text();
    EXPECT_EQ(grant->access_token, "access-1");
    EXPECT_EQ(grant->refresh_token, "1000.r/e+f==");
    EXPECT_EQ(grant->expires_in, 3600u);
    const auto sent = zoho.token_requests().at(0);
    EXPECT_EQ(sent.body, std::string("client_id=test-client-id&client_secret=") +
                             ZohoStandin::kClientSecret +
                             "&grant_type=refresh_token&refresh_token=1000.r%2Fe%2Bf%3D%3D");
    EXPECT_EQ(sent.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.target, "/oauth/v2/token");

    // A 401 is reported as a status code. A 200 that carries an error string is parsed instead and
    // mapped to invalid_grant, so both paths reach connect's error text.
    zoho.token_answers({{401, R"({"error":"invalid_token"})"}});
    EXPECT_EQ(zoho::connect(kEmail).error().text(),
              "zoho error: token refresh failed: status code 401");
    zoho.token_answers({{200, R"({"error":"invalid_token"})"}});
    EXPECT_EQ(zoho::connect(kEmail).error().text(),
              "zoho error: token refresh failed: invalid_grant (zoho: invalid_token)");

    // From here the keyring refuses reads, and connect must report that failure with the keyring's
    // own message.
    tokens.keyring().fail_reads("the keyring is locked");
    EXPECT_EQ(zoho::connect(kEmail).error().text(),
              "zoho error: could not load encryption key from keyring: the keyring is locked");
}

TEST(ZohoTokens, NotConfiguredWithoutClientSettings) {
    // The tree's build has no client secret; a stand-in supplies one.
    {
        ZohoStandin zoho;
        EXPECT_EQ(zoho::unconfigured(), std::nullopt);
    }
    // A set id with an empty secret is enough for unconfigured() to return the message.
    zoho::set_test_zoho_client(zoho::ZohoClient{"https://accounts.zoho.com/oauth/v2/token",
                                                "https://calendar.zoho.com/api/v1", "id", ""});
    EXPECT_EQ(zoho::unconfigured(),
              "zoho error: this build has no Zoho client id or client secret, so it cannot read "
              "Zoho calendars");
    zoho::set_test_zoho_client(std::nullopt);
}

// A poll thread run on the test's thread: each one-second step of a wait moves the clock on,
// and the stop flag is set once the steps reach the budget.
class PollRun {
  public:
    explicit PollRun(ZohoStandin& zoho) {
        zoho.set_clock([this] { return elapsed_.load(); });
    }

    // Runs the poll loop with the grant until `budget` seconds have been waited in all.
    std::vector<watchers::CalendarUpdate> run(zoho::TokenGrant grant, seconds budget) {
        // The channel keeps every update sent during the run until the drain below, because rx is
        // read only after run_watcher returns.
        auto [tx, rx] = watchers::make_calendar_channel();
        Sleeper sleeper(*this, budget.count());
        // The status callback records elapsed_ at the moment of each report, under mutex_, which
        // statuses() also takes. The UTC zone fixes the event range.
        zoho::PollOptions options{&clock_, &sleeper,
                                  [this](const std::string& key, std::optional<std::string> e) {
                                      std::lock_guard lock(mutex_);
                                      statuses_.push_back({elapsed_.load(), key, std::move(e)});
                                  },
                                  tz::utc_zone()};
        // run_watcher returns once the sleeper has set stop_, or earlier when the loop ends by
        // itself, as it does after a refused refresh token.
        zoho::run_watcher({std::move(tx), kEmail, std::move(grant), stop_}, options);
        std::vector<watchers::CalendarUpdate> updates;
        for (;;) {
            // A deadline of now makes each receive return at once; the first result that is not a
            // value, whether empty or disconnected, ends the drain.
            auto got = rx.receive_until(steady_clock::now());
            if (got.status != Wait::Value) break;
            updates.push_back(std::move(*got.value));
        }
        return updates;
    }

    // at is the elapsed seconds when the callback ran, key is the source key, and error is empty
    // on success.
    struct Status {
        long at;
        std::string key;
        std::optional<std::string> error;
    };
    std::vector<Status> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // The errors recorded, "" for each success.
    std::vector<std::string> status_texts() {
        std::vector<std::string> out;
        for (const auto& s : statuses()) out.push_back(s.error.value_or(""));
        return out;
    }
    watchers::StopFlag stop() const { return stop_; }

  private:
    // Each sleep_for call moves the manual clock by the asked duration but adds one to elapsed_.
    // With a budget of 241, the cycles at 0, 120 and 240 s run, and the 241st call sets the stop
    // flag.
    class Sleeper final : public core::Sleeper {
      public:
        Sleeper(PollRun& run, long budget) : run_(run), budget_(budget) {}
        void sleep_for(nanoseconds d) override {
            run_.clock_.advance(d);
            // The comparison is >=, so a budget of 1 stops the loop at its first step, as in the
            // one-cycle run of EveryCalendarFailingSendsNothing.
            if (++run_.elapsed_ >= budget_) watchers::request_stop(run_.stop_);
        }

      private:
        PollRun& run_;
        long budget_;
    };

    testing_support::ManualClock clock_;
    std::atomic<long> elapsed_{0};
    watchers::StopFlag stop_ = watchers::make_stop_flag();
    std::mutex mutex_;
    std::vector<Status> statuses_;
};

// The access token is access-0, and the refresh token is r-1 unless another is given; expires_in
// counts from the start of the poll.
zoho::TokenGrant grant(std::uint64_t expires_in, std::optional<std::string> refresh = "r-1") {
    return {"access-0", std::move(refresh), expires_in};
}

std::vector<long> times(const std::vector<ZohoStandin::Seen>& seen) {
    std::vector<long> out;
    for (const auto& s : seen) out.push_back(s.at);
    return out;
}

// The Authorization header of each request, which is "Zoho-oauthtoken " followed by the token.
std::vector<std::string> authorizations(const std::vector<ZohoStandin::Seen>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.authorization);
    return out;
}

// The test clock's wall time is 2023-11-14 22:13:20 UTC; meetings of the next days.
const std::string kMorning = "20231115T090000Z";
const std::string kNoon = "20231115T120000Z";
const std::string kEvening = "20231115T180000Z";

TEST(ZohoPoll, RefreshesTheAccessTokenBeforeItExpires) {
    struct Case {
        std::uint64_t expires_in;
        std::vector<std::string> used;  // the access token of each cycle's calendar list
    };
    // The cases pin a 60-second margin before expiry. Expiry 200 falls due at 140 s, so the lists
    // at 0 and 120 s still use access-0. Expiry 60 and 30 are due at 0, so they refresh before the
    // first list.
    const std::vector<Case> cases = {
        {3600, {"access-0", "access-0", "access-0"}},
        {200, {"access-0", "access-0", "access-1"}},  // due at 140 s: the cycle at 240 s
        {60, {"access-1", "access-1", "access-1"}},   // due at once
        {30, {"access-1", "access-1", "access-1"}},
    };
    for (const auto& c : cases) {
        ZohoStandin zoho;
        PollRun poll(zoho);
        LogCapture log;
        // 241 s gives list cycles at 0, 120 and 240 s, which the times check confirms.
        poll.run(grant(c.expires_in), seconds(241));
        std::vector<std::string> expected;
        for (const auto& token : c.used) expected.push_back("Zoho-oauthtoken " + token);
        EXPECT_EQ(authorizations(zoho.list_requests()), expected) << c.expires_in;
        EXPECT_EQ(times(zoho.list_requests()), (std::vector<long>{0, 120, 240}));
        // A run counts as refreshed when its last list used a new token; the refresh must then
        // send grant's r-1.
        const bool refreshed = c.used.back() != "access-0";
        EXPECT_EQ(log.count("wrenbell::zoho|info|zoho: access token refreshed"), refreshed ? 1 : 0);
        if (refreshed) {
            EXPECT_EQ(zoho.token_requests().at(0).body,
                      std::string("client_id=test-client-id&client_secret=") +
                          ZohoStandin::kClientSecret +
                          "&grant_type=refresh_token&refresh_token=r-1");
        }
    }
}

TEST(ZohoPoll, RefreshFailuresRetryFiveMinutesLater) {
    ZohoStandin zoho;
    // The 400 answers the first refresh and the 200 answers the retry; expires_in 30 makes the
    // refresh due at once.
    zoho.token_answers({{400, R"({"error":"invalid_code"})"}, {200, R"({"access_token":"new"})"}});
    PollRun poll(zoho);
    LogCapture log;
    // 361 s allows a fourth cycle at 360 s. Five minutes after the failure at 0 is 300 s, which
    // falls between cycles, and the retry is seen at the 360 s cycle.
    const auto updates = poll.run(grant(30), seconds(361));
    // Refresh at 0 fails: the cycle goes on with the old token; the next try comes at 360.
    EXPECT_EQ(times(zoho.token_requests()), (std::vector<long>{0, 360}));
    EXPECT_EQ(authorizations(zoho.list_requests()),
              (std::vector<std::string>{"Zoho-oauthtoken access-0", "Zoho-oauthtoken access-0",
                                        "Zoho-oauthtoken access-0", "Zoho-oauthtoken new"}));
    EXPECT_TRUE(log.contains("wrenbell::zoho|warning|zoho: token refresh failed, will retry next "
                             "cycle: zoho error: token refresh failed: status code 400"));
    // Five statuses: the refresh failure at 0, then one success for each of the four list cycles.
    EXPECT_EQ(poll.status_texts(),
              (std::vector<std::string>{"zoho error: token refresh failed: status code 400", "",
                                        "", "", ""}));
    EXPECT_EQ(updates.size(), 4u);

    // Without a refresh token the warning comes every cycle and the old token stays.
    ZohoStandin other;
    PollRun without(other);
    LogCapture quiet;
    // With no refresh token, nothing goes to the token endpoint and each of the three cycles logs
    // the warning.
    without.run(grant(30, std::nullopt), seconds(241));
    EXPECT_EQ(quiet.count("wrenbell::zoho|warning|zoho: access token expired and no refresh token "
                          "available"),
              3);
    EXPECT_TRUE(other.token_requests().empty());
}

// A refresh token Zoho refuses is asked once, not every ten seconds all day long: the refusal is
// recorded and logged once and the poll ends, for a new sign-in to start the account again.
TEST(ZohoPoll, ARevokedRefreshTokenIsAskedOnceInADay) {
    ZohoStandin zoho;
    zoho.token_answers({{200, R"({"error":"invalid_code"})"}});
    // Every list in this run gets a 401, so it falls to the loop to decide when the token itself
    // is to blame.
    zoho.list_answers({{401, R"({"error":"expired"})"}});
    PollRun poll(zoho);
    // A poll that keeps asking is stopped after a few refreshes, so that it fails quickly.
    int refreshes = 0;
    // A guard: a loop that kept refreshing stops at its fifth token request instead of running the
    // whole day's budget, and the time checks below then fail.
    zoho.on_token_request([&] {
        if (++refreshes == 5) watchers::request_stop(poll.stop());
    });
    LogCapture log;
    EXPECT_TRUE(poll.run(grant(3600), hours(24)).empty());
    // Refused lists at 0, 120 and 240 s; at 360 s the token is old enough to blame: a refresh
    // 10 s later, refused; then nothing.
    EXPECT_EQ(times(zoho.list_requests()), (std::vector<long>{0, 120, 240, 360}));
    // 370 s is the 360 s list plus the 10 s delay. grant(3600) is not yet due by expiry, so only
    // the 401 can cause this refresh.
    EXPECT_EQ(times(zoho.token_requests()), (std::vector<long>{370}));
    const std::string refused =
        "zoho error: token refresh failed: invalid_grant (zoho: invalid_code)";
    // Counting "|error|" lines shows the refusal is logged once, and no list failure is logged at
    // error level.
    EXPECT_EQ(log.count("|error|"), 1) << log.text();
    EXPECT_TRUE(
        log.contains("wrenbell::zoho|error|zoho: token refresh refused, waiting for a new "
                     "sign-in: " +
                     refused));
    ASSERT_FALSE(poll.statuses().empty());
    EXPECT_EQ(poll.statuses().back().error, refused);
    // The last status carries the refusal and the 370 s time, so that is the status left recorded
    // after the loop ends.
    EXPECT_EQ(poll.statuses().back().at, 370);
}

TEST(ZohoPoll, SurvivesCalendarListFailures) {
    ZohoStandin zoho;
    // Answers are used in order, one per list cycle: ok at 0, 500 at 120, 429 at 240, non-JSON at
    // 360, 401 at 480, ok at 490, 401 at 610 and ok at 730.
    const auto ok = Answer{200, ZohoStandin::calendar_list({"work"})};
    zoho.list_answers({ok, {500, "oops"}, {429, R"({"error":"slow down"})"}, {200, "<html>"},
                       {401, R"({"error":"expired"})"}, ok, {401, "{}"}, ok});
    zoho.event_answers("work", {{200, ZohoStandin::event_list({{"w1", "Plan", kNoon, ""}})}});
    PollRun poll(zoho);
    LogCapture log;
    // 731 s leaves room for the 730 s cycle on the schedule shifted by the refresh.
    const auto updates = poll.run(grant(3600), seconds(731));

    // The 401 at 480 s comes 300 s or more after the token was got: refresh after 10 s. The one
    // at 610 s comes 120 s after that refresh: the usual two minutes.
    EXPECT_EQ(times(zoho.list_requests()), (std::vector<long>{0, 120, 240, 360, 480, 490, 610, 730}));
    EXPECT_EQ(times(zoho.token_requests()), std::vector<long>{490});
    const auto statuses = poll.status_texts();
    // Eight statuses, one per list cycle, in the order of the answers.
    ASSERT_EQ(statuses.size(), 8u);
    EXPECT_EQ(statuses[0], "");
    EXPECT_EQ(statuses[1], "zoho error: calendar list failed: status code 500");
    EXPECT_EQ(statuses[2], "zoho error: calendar list failed: status code 429");
    // Only the prefix is fixed; what follows is the parser's detail.
    EXPECT_TRUE(statuses[3].starts_with("zoho error: bad calendar list response: ")) << statuses[3];
    EXPECT_EQ(statuses[4], "zoho error: calendar list failed: status code 401");
    EXPECT_EQ(statuses[5], "");
    EXPECT_EQ(statuses[6], "zoho error: calendar list failed: status code 401");
    EXPECT_EQ(statuses[7], "");
    EXPECT_EQ(poll.statuses()[0].key, "zoho:me@example.com");
    EXPECT_EQ(updates.size(), 3u);  // failed cycles send nothing: the run loop keeps the last list
    EXPECT_TRUE(log.contains("wrenbell::zoho|warning|zoho calendar re-read failed: zoho error: "
                             "calendar list failed: status code 500"));
    // Each of the three successful cycles logs the one event read from work.
    EXPECT_EQ(log.count("wrenbell::zoho|info|zoho: read 1 upcoming events"), 3);
    // The headers and the range of each event list.
    const auto events = zoho.event_requests().at(0);
    EXPECT_EQ(events.authorization, "Zoho-oauthtoken access-0");
    EXPECT_EQ(events.accept, "application/json+large");
    // The range runs from the clock's current time to seven days later in compact UTC. The target
    // carries it URL-encoded as the range parameter, followed by byinstance=true.
    EXPECT_EQ(events.range, R"({"start":"20231114T221320Z","end":"20231121T221320Z"})");
    EXPECT_EQ(events.target,
              "/api/v1/calendars/work/events?range=%7B%22start%22%3A%2220231114T221320Z%22%2C%22"
              "end%22%3A%2220231121T221320Z%22%7D&byinstance=true");
    EXPECT_EQ(zoho.list_requests().at(0).target, "/api/v1/calendars?category=all");
}

std::vector<std::string> titles(const watchers::CalendarUpdate& update) {
    std::vector<std::string> out;
    for (const auto& e : update.events) out.push_back(e.title);
    return out;
}

TEST(ZohoPoll, OneCalendarFailingKeepsItsLastEvents) {
    ZohoStandin zoho;
    // Only a, b and c are read. Uids holding a slash, a space or nothing are skipped, which the
    // loop at the end checks, along with nine event requests: three calendars in each of three
    // cycles.
    zoho.list_answers(
        {{200, ZohoStandin::calendar_list({"a", "b", "bad/uid", "with space", "", "c"})}});
    zoho.event_answers("a", {{200, ZohoStandin::event_list({{"a1", "A evening", kEvening, ""}})}});
    // b answers success, then 500, then 503; c answers one event, then none, then 404.
    zoho.event_answers("b", {{200, ZohoStandin::event_list({{"b1", "B morning", kMorning, ""},
                                                             {"b2", "B noon", kNoon, ""}})},
                             {500, ""}, {503, ""}});
    zoho.event_answers("c", {{200, ZohoStandin::event_list({{"c1", "C noon", kNoon, ""}})},
                             {200, ZohoStandin::event_list({})},
                             {404, ""}});
    PollRun poll(zoho);
    LogCapture log;
    auto updates = poll.run(grant(3600), seconds(241));

    // Cycles at 0, 120 and 240 s; a always answers, so each of them sends.
    ASSERT_EQ(updates.size(), 3u);
    // Sorted by start; a tie keeps calendar order.
    EXPECT_EQ(titles(updates[0]),
              (std::vector<std::string>{"B morning", "B noon", "C noon", "A evening"}));
    // b fails: its events of the last good read stay; c now has none.
    EXPECT_EQ(titles(updates[1]), (std::vector<std::string>{"B morning", "B noon", "A evening"}));
    // At 240 s b fails again and c's 404 also keeps its last good read. That read is the empty
    // list from 120 s, so the result equals the one before.
    EXPECT_EQ(titles(updates[2]), (std::vector<std::string>{"B morning", "B noon", "A evening"}));
    // A cycle in which any calendar was read reports success even when others failed; those
    // failures are only logged as warnings.
    EXPECT_EQ(poll.status_texts(), (std::vector<std::string>{"", "", ""}));
    EXPECT_TRUE(log.contains("wrenbell::zoho|warning|could not read one Zoho calendar: zoho "
                             "error: event list failed: status code 500"));
    for (const auto& seen : zoho.event_requests()) {
        EXPECT_TRUE(seen.uid == "a" || seen.uid == "b" || seen.uid == "c") << seen.uid;
    }
    EXPECT_EQ(zoho.event_requests().size(), 9u);
}

TEST(ZohoPoll, EveryCalendarFailingSendsNothing) {
    ZohoStandin zoho;
    // A calendar listed twice is attempted twice, and fails twice.
    zoho.list_answers({{200, ZohoStandin::calendar_list({"a", "b", "a"})}});
    // The 503 answers the reads after the first, so in the 120 s cycle both entries for a fail, as
    // does b with its 404.
    zoho.event_answers("a", {{200, ZohoStandin::event_list({{"a1", "A", kNoon, ""}})},
                             {503, ""}});
    zoho.event_answers("b", {{200, ZohoStandin::event_list({})}, {404, ""}});
    PollRun poll(zoho);
    LogCapture log;
    // 121 s gives cycles at 0 and 120 s. The first sends a's event; the second fails on every
    // calendar and sends nothing.
    const auto updates = poll.run(grant(3600), seconds(121));
    ASSERT_EQ(updates.size(), 1u);
    // The status and the warning carry a's 503 rather than b's 404.
    EXPECT_EQ(poll.status_texts(),
              (std::vector<std::string>{"", "zoho error: event list failed: status code 503"}));
    EXPECT_TRUE(log.contains("wrenbell::zoho|warning|zoho calendar re-read failed: zoho error: "
                             "event list failed: status code 503"));

    // No usable calendar at all: an empty list goes out and the status is cleared.
    ZohoStandin empty;
    // None of these entries is usable: a uid with a space, an entry without a uid, and a bare
    // number.
    empty.list_answers({{200, R"({"calendars":[{"uid":"a b"},{"name":"x"},7]})"}});
    PollRun none(empty);
    // A budget of 1 stops the loop after its first wait, so only one cycle runs.
    const auto cleared = none.run(grant(3600), seconds(1));
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_TRUE(cleared[0].events.empty());
    EXPECT_EQ(none.status_texts(), std::vector<std::string>{""});
}

TEST(ZohoPoll, ReadsTheFirst25Calendars) {
    ZohoStandin zoho;
    std::vector<std::string> uids;
    // 30 calendars: each cycle reads only the first 25 in list order and logs the warning, so two
    // cycles give 50 requests and two warnings.
    for (int i = 0; i < 30; ++i) uids.push_back("cal" + std::to_string(i));
    zoho.list_answers({{200, ZohoStandin::calendar_list(uids)}});
    PollRun poll(zoho);
    LogCapture log;
    poll.run(grant(3600), seconds(121));
    EXPECT_EQ(log.count("wrenbell::zoho|warning|Zoho account has 30 calendars; reading the first "
                        "25"),
              2);
    const auto seen = zoho.event_requests();
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_EQ(seen[24].uid, "cal24");
    // Index 25 is the second cycle's first request, which starts again from cal0.
    EXPECT_EQ(seen[25].uid, "cal0");
}

TEST(ZohoPoll, StopsWithinASecondAndWhenTheReceiverIsGone) {
    ZohoStandin zoho;
    auto [tx, rx] = watchers::make_calendar_channel();
    auto stop = watchers::make_stop_flag();
    // Runs on a real thread with default PollOptions, so real time and a real sleeper. It is
    // detached because the watcher ends by itself once stopped.
    std::thread(zoho::run_watcher, zoho::WatcherState{std::move(tx), kEmail, grant(3600), stop},
                zoho::PollOptions{})
        .detach();
    ASSERT_EQ(rx.receive_until(steady_clock::now() + seconds(10)).status, Wait::Value);
    std::this_thread::sleep_for(milliseconds(300));  // inside the two minutes' wait
    const auto set_at = steady_clock::now();
    watchers::request_stop(stop);
    // Disconnected shows the watcher has ended and dropped its sender. The 1.5 s bound shows the
    // two-minute wait notices the stop flag within about a second.
    EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(5)).status, Wait::Disconnected);
    EXPECT_LT(steady_clock::now() - set_at, milliseconds(1500));

    // A receiver that is gone ends the thread after its first read.
    auto [tx2, rx2] = watchers::make_calendar_channel();
    { auto gone = std::move(rx2); }
    auto done = std::async(std::launch::async, [tx2 = std::move(tx2)]() mutable {
        // The stop flag here is never set, so only the failed send can end the watcher.
        zoho::run_watcher({std::move(tx2), kEmail, grant(3600), watchers::make_stop_flag()});
    });
    // A future that is ready within ten seconds shows the thread returned instead of waiting out
    // two minutes.
    EXPECT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
}

// A run of the tray program's road with two configured Zoho accounts: one connects and polls, the
// other's refresh token is refused. Known secrets are planted on the way.
constexpr const char* kRefreshSecret = "1000.SECRET-REFRESH-5f1e";
// Markers that must appear in no log line and no file written under the run's home.
constexpr const char* kAccessSecret = "1000.SECRET-ACCESS-77aa";

// Members are built in declaration order, and the struct depends on it: home reads own_home,
// XDG_CONFIG_HOME is set from home, and init() runs only after every member exists, so
// config::load sees the temporary folder.
struct AccountsRun {
    // The configuration home: the given folder, or one of its own.
    explicit AccountsRun(std::optional<std::filesystem::path> config_home = std::nullopt)
        : home(config_home.value_or(own_home.path())) {
        init();
    }

    testing_support::TempDir own_home;
    std::filesystem::path home;
    testing_support::ScopedEnv xdg{"XDG_CONFIG_HOME", home.string()};
    testing_support::ScopedTokenStore tokens;
    ZohoStandin zoho;
    // now is cut to whole seconds, so the event times formatted in init() and the reminder times
    // in the tests line up exactly.
    sys_seconds now = floor<seconds>(system_clock::now());
    std::optional<config::Config> config;

    std::filesystem::path data_dir() const { return home / "wrenbell"; }

    void init() {
        auto zoho_time = [&](minutes later) {
            return zoho::format_compact_utc(
                duration_cast<seconds>((now + later).time_since_epoch()).count());
        };
        EXPECT_TRUE(token_store::save_token({"zoho", "me@example.com"}, kRefreshSecret));
        EXPECT_TRUE(token_store::save_token({"zoho", "gone@example.com"}, "1000.SECRET-OTHER"));
        zoho.token_answers({{200, std::string(R"({"access_token":")") + kAccessSecret +
                                      R"(","expires_in":3600})"}});
        zoho.refuse_refresh_token("1000.SECRET-OTHER");
        zoho.list_answers({{200, ZohoStandin::calendar_list({"work"})}});
        // Two meetings 5 and 20 minutes ahead, set against the configured alerts of 15 and 5
        // minutes.
        zoho.event_answers(
            "work", {{200, ZohoStandin::event_list(
                               {{"five", "Five ahead", zoho_time(minutes(5)), ""},
                                {"twenty", "Twenty ahead", zoho_time(minutes(20)), ""}})}});
        std::filesystem::create_directories(data_dir());
        // Both sources are enabled OAuth Zoho accounts; the file sits in the data folder under
        // home, where the load below reads it.
        testing_support::write_text(data_dir() / "config.toml",
                                    "alert_minutes = [15, 5]\n\n"
                                    "[[calendar_sources]]\nkind = \"OAuth\"\nprovider = \"zoho\"\n"
                                    "email = \"me@example.com\"\nenabled = true\n\n"
                                    "[[calendar_sources]]\nkind = \"OAuth\"\nprovider = \"zoho\"\n"
                                    "email = \"gone@example.com\"\nenabled = true\n");
        auto loaded = config::load();
        EXPECT_TRUE(loaded) << loaded.error().text();
        // A failed load leaves config empty; the tests assert on it before using it.
        if (loaded) config = *loaded;
    }

    // Every place a secret must never reach, as one text.
    std::string written_text() const {
        std::string all;
        // Covers every regular file below home: the config, and any status and log files written
        // during the run.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            if (entry.is_regular_file()) all += testing_support::read_text(entry.path());
        }
        return all;
    }
};

// From config.toml to a due reminder: the account's events reach the channel and the scheduler
// reminds of each meeting at its alert time; the refused account records why.
TEST(ZohoEndToEnd, ConfiguredAccountBecomesDueReminders) {
    AccountsRun run;
    ASSERT_TRUE(run.config);
    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    // The result is keyed by source key, with one stop flag per configured account; both accounts
    // get one.
    auto table = watchers::start_watchers(run.config->calendar_sources, tx);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.contains("zoho:me@example.com"));

    // Only the working account can send here; the refused one ends without an update.
    auto got = rx.receive_until(steady_clock::now() + seconds(10));
    ASSERT_EQ(got.status, Wait::Value);
    EXPECT_EQ(got.value->source, "zoho:me@example.com");
    scheduler::SchedulerState state;
    scheduler::apply_update(state, std::move(*got.value));
    // Builds a local time from the run's now plus an offset, with both trailing fields zero.
    auto at = [&](seconds later) { return calendar::LocalDateTime{run.now + later, 0, 0}; };
    const auto& alerts = run.config->alert_minutes;
    // At now, the 5-minute alert of the meeting five minutes ahead is due. The 15-minute alert of
    // the meeting twenty minutes ahead comes at now plus 5 minutes (20 − 15), which the next check
    // tests.
    auto due = scheduler::collect_due_reminders(state, at(seconds(0)), alerts);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].title, "Five ahead");
    EXPECT_EQ(due[0].alert_minutes, 5u);
    due = scheduler::collect_due_reminders(state, at(minutes(5)), alerts);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].title, "Twenty ahead");

    // Stops every watcher and drops the last local sender; Disconnected then shows every watcher
    // thread has released its copy of tx.
    for (auto& [key, flag] : table) watchers::request_stop(flag);
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(5)).status, Wait::Disconnected);
    // The refused account's thread ended by itself, with its status written.
    EXPECT_TRUE(testing_support::ends_within(table.at("zoho:gone@example.com")));

    // Only the refused account has a stored status, and it holds the refusal.
    const auto status = source_status::load_all();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status.at("zoho:gone@example.com").last_error,
              "zoho error: token refresh failed: invalid_grant (zoho: invalid_code)");
    // The log shows the account email with everything before the domain masked except its first
    // letter.
    EXPECT_TRUE(log.contains("wrenbell::watchers|error|could not reconnect zoho account "
                             "g***@example.com: zoho error: token refresh failed: invalid_grant "
                             "(zoho: invalid_code)"));
    EXPECT_TRUE(log.contains("wrenbell::zoho|info|zoho: read 2 upcoming events"));
    // The secrets went to the stand-in and nowhere else.
    EXPECT_NE(run.zoho.token_requests().at(0).body.find(ZohoStandin::kClientSecret),
              std::string::npos);
    const auto written = log.text() + run.written_text();
    // Searches the captured log and every written file for the planted tokens and the other listed
    // markers.
    for (const std::string secret : {kRefreshSecret, kAccessSecret, "SECRET", "5ec2e7a11ce"}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    }
}

// The same run in a program that logs to its file and then crashes: neither the log, nor
// status.json, nor the crash report holds a secret.
TEST(ZohoEndToEnd, NoSecretInLogStatusOrCrashReport) {
    testing_support::TempDir home;
    // The lambda runs in the child process that EXPECT_EXIT creates; afterwards the parent reads
    // what the child left under home.
    auto poll_once_then_crash = [&] {
        AccountsRun run(home.path());
        (void)logging::start();
        auto [tx, rx] = watchers::make_calendar_channel();
        auto table = watchers::start_watchers(run.config->calendar_sources, tx);
        const auto got = rx.receive_until(steady_clock::now() + seconds(10));
        // The refused account writes its status on a thread of its own.
        (void)testing_support::ends_within(table.at("zoho:gone@example.com"));
        // got is a value after the first poll, so this invariant fails by design and the process
        // aborts with SIGABRT, writing a crash report that holds this message.
        WRENBELL_INVARIANT(got.status != Wait::Value, "stop here after one poll");
    };
    EXPECT_EXIT(poll_once_then_crash(), testing::KilledBySignal(SIGABRT), "");
    std::string all;
    int reports = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file()) continue;
        all += testing_support::read_text(entry.path());
        // Crash reports are recognised by logging::is_crash_report_name; exactly one must appear.
        reports += logging::is_crash_report_name(entry.path().filename().string());
    }
    EXPECT_EQ(reports, 1);
    EXPECT_NE(all.find("zoho: read 2 upcoming events"), std::string::npos);
    // These finds show that the log, status.json and the crash report were all written, so the
    // secret search below runs over real content.
    EXPECT_NE(all.find("invalid_grant (zoho: invalid_code)"), std::string::npos);  // status.json
    EXPECT_NE(all.find("stop here after one poll"), std::string::npos);
    for (const std::string secret : {kRefreshSecret, kAccessSecret, "SECRET", "5ec2e7a11ce"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
