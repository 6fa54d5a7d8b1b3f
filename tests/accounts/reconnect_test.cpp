/*
 * Tests the reconnect path that works without a browser, for Google and Microsoft, against a
 * loopback HTTPS server that plays both providers' token and calendar endpoints. A test stores a
 * refresh token for a provider and account. oauth_reconnect then refreshes it, lists the upcoming
 * events and prints them to the given stream. The tests check the printed list, the calendar query
 * the server saw, the exit status and the log lines.
 */
#include "accounts/reconnect.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "accounts/token_store.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_clients.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;

// 2026-03-02T08:15:04.5Z
const core::SystemTime kNow =
    core::SystemTime(std::chrono::seconds(1772439304)) + std::chrono::milliseconds(500);

// The token endpoints and calendar APIs of Google and Microsoft; a refresh token other than
// "good" is refused the way a revoked one is.
class Reconnect : public ::testing::Test {
protected:
    // One loopback HTTPS server answers under the providers' host names. Both token paths share
    // one handler, which searches the form body for the exact text refresh_token=good. A match
    // yields access token at with a 1200-second life.
    Reconnect() : server_({"oauth2.googleapis.com", "www.googleapis.com",
                           "login.microsoftonline.com", "graph.microsoft.com"}) {
        for (const auto* path : {"/token", "/common/oauth2/v2.0/token"}) {
            server_.https().Post(path, [](const httplib::Request& req, httplib::Response& res) {
                if (req.body.find("refresh_token=good") == std::string::npos) {
                    res.status = 400;
                    res.set_content(R"({"error":"invalid_grant"})", "application/json");
                    return;
                }
                res.set_content(R"({"access_token":"at","expires_in":1200})", "application/json");
            });
        }
        // The event handlers copy the full request target, query included, into target_. They
        // serve whatever events_ holds at the moment of the call, so each test sets events_ before
        // starting a listing.
        server_.get("/calendar/v3/calendars/primary/events",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        target_ = req.target;
                        res.set_content(events_, "application/json");
                    });
        server_.get("/v1.0/me/calendarview", [this](const httplib::Request& req,
                                                    httplib::Response& res) {
            target_ = req.target;
            res.set_content(events_, "application/json");
        });
        server_.start();
    }

    // ASSERT_TRUE in a helper ends only this helper on failure, not the calling test.
    void store(const std::string& provider, const std::string& token) {
        ASSERT_TRUE(token_store::save_token({provider, "pat@example.org"}, token));
    }

    // Declared before data_env_ because members are built in declaration order and the override
    // reads this directory's path.
    testing_support::TempDir data_home_;
    testing_support::ScopedEnv data_env_{"XDG_DATA_HOME", data_home_.path().string()};
    testing_support::ScopedCredentialStore keyring_;
    testing_support::ScopedProviderClients clients_;
    testing_support::LoopbackServer server_;
    std::string events_;
    std::string target_;
};

TEST_F(Reconnect, GoogleListsTheNextEvents) {
    store("google", "good");
    events_ = R"({"items":[
        {"summary":"Standup","start":{"dateTime":"2026-03-02T09:00:00+01:00"}},
        {"summary":"Holiday","start":{"date":"2026-03-03"}},
        {"start":{}},
        "not an event"]})";
    std::ostringstream out;
    LogCapture log;
    const auto provider = reconnect::provider_for("google");
    ASSERT_TRUE(oauth::list_upcoming_events("at", out, kNow));  // a fixed time, for the query
    // The half second of kNow is written as .500, and the colons and plus sign are
    // percent-encoded. The query also asks for ten single events ordered by start.
    EXPECT_EQ(target_,
              "/calendar/v3/calendars/primary/events?timeMin=2026-03-02T08%3A15%3A04.500%2B00%3A00"
              "&maxResults=10&singleEvents=true&orderBy=startTime");
    out.str("");
    EXPECT_EQ(reconnect::oauth_reconnect(provider, "pat@example.org", out), 0);
    // An item with a dateTime or an all-day date prints that value. An object without summary or
    // start falls back to both placeholders, and so does a bare string.
    EXPECT_EQ(out.str(),
              "Found 4 upcoming events:\n"
              "  - Standup @ 2026-03-02T09:00:00+01:00\n"
              "  - Holiday @ 2026-03-03\n"
              "  - (no title) @ (no start time)\n"
              "  - (no title) @ (no start time)\n");
    EXPECT_TRUE(log.contains("wrenbell|info|reconnected without browser \u2014 access token "
                             "acquired (expires in 1200s)"));
}

// Microsoft's listing reads only start.dateTime, so an entry that has just a date prints the
// no-start placeholder, unlike Google's listing.
TEST_F(Reconnect, MicrosoftListsTheNextEventsWithoutADateFallback) {
    store("microsoft", "good");
    events_ = R"({"value":[
        {"subject":"Review","start":{"dateTime":"2026-03-02T10:00:00.0000000"}},
        {"subject":"All day","start":{"date":"2026-03-03"}}]})";
    std::ostringstream out;
    EXPECT_EQ(reconnect::oauth_reconnect(reconnect::provider_for("microsoft"), "pat@example.org",
                                         out),
              0);
    EXPECT_EQ(out.str(), "Found 2 upcoming events:\n"
                         "  - Review @ 2026-03-02T10:00:00.0000000\n"
                         "  - All day @ (no start time)\n");
    // Only the presence of the start parameter, the ordering and the ten-item limit are checked,
    // not their values.
    EXPECT_NE(target_.find("startDateTime="), std::string::npos);
    EXPECT_NE(target_.find("&$orderby=start/dateTime&$top=10"), std::string::npos);

    // An object without value counts as an empty list, not as an error.
    events_ = "{}";  // no "value": no events
    out.str("");
    EXPECT_EQ(reconnect::oauth_reconnect(reconnect::provider_for("microsoft"), "pat@example.org",
                                         out),
              0);
    EXPECT_EQ(out.str(), "Found 0 upcoming events:\n");
}

// Only a revoked Google token is stored, so the empty-account case and the Microsoft case find no
// stored token at all. In the log the empty account appears masked as ***, and the Microsoft case
// gives only the start of its line.
TEST_F(Reconnect, RevokedOrMissingTokenFailsCleanly) {
    store("google", "revoked");
    struct Case {
        const char* provider;
        const char* account;
        const char* log_line;
    };
    const std::vector<Case> cases = {
        {"google", "pat@example.org",
         "wrenbell|error|reconnect failed: oauth error: token refresh failed with status 400: "
         "{\"error\":\"invalid_grant\"}"},
        {"google", "", "wrenbell|error|reconnect failed: oauth error: no stored Google refresh "
                       "token for ***"},
        {"microsoft", "pat@example.org", "wrenbell|error|reconnect failed: microsoft oauth error: "},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // A fresh capture for each case, so a line logged by an earlier case cannot be counted
        // again.
        LogCapture log;
        EXPECT_EQ(reconnect::oauth_reconnect(reconnect::provider_for(c.provider), c.account, out),
                  1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(log.count(c.log_line), 1) << log.text();
    }
}

TEST_F(Reconnect, ListingFailureIsReported) {
    store("google", "good");
    // The refresh succeeds, but a calendar body that is not JSON makes the listing fail. The
    // reconnect then returns 1 and leaves the stream empty.
    events_ = "not json";
    std::ostringstream out;
    LogCapture log;
    EXPECT_EQ(reconnect::oauth_reconnect(reconnect::provider_for("google"), "pat@example.org", out),
              1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(log.count("wrenbell|error|failed to list events: oauth error: bad calendar response: "),
              1)
        << log.text();
}

}  // namespace
