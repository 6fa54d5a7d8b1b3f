// The Google and Microsoft clients inside the watcher frame: real connect steps over the token
// store, real poll threads, loopback stand-ins for the providers.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "accounts/account_watchers.hpp"
#include "accounts/msoauth.hpp"
#include "accounts/oauth.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "calendar/scheduler.hpp"
#include "config/config.hpp"
#include "config/source_status.hpp"
#include "core/rfc3339.hpp"
#include "platform/fs.hpp"
#include "support/provider_clients.hpp"
#include "support/api_standin.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using nlohmann::json;
using testing_support::LogCapture;
using testing_support::reply_json;
using Wait = core::ReceiveStatus;

const std::string kGoogleToken = "https://" + std::string(build_settings::google_token_host) + "/token";
const std::string kGoogleApi = "https://" + std::string(build_settings::google_calendar_host);
const std::string kMsTokenPath = "/common/oauth2/v2.0/token";
const std::string kGraph = "https://" + std::string(build_settings::microsoft_graph_host);

// Expectations for one provider. Tests build the expected status text as prefix plus the failure,
// or take `missing` as it stands.
struct Provider {
    std::string code;
    std::string token_path;
    std::string prefix;  // of the display form
    std::string missing;  // the connect step's text without a stored token
};
// Both `missing` texts carry the e-mail masked as m***@example.test, and the tests expect exactly
// this text in status.json and the log.
const std::vector<Provider> kProviders = {
    {"google", "/token", "oauth error: ", "no stored Google refresh token for m***@example.test"},
    {"microsoft", kMsTokenPath, "microsoft oauth error: ",
     "no stored Microsoft refresh token for m***@example.test"},
};

// Bodies for queued token statuses: a 400 answer gets kRevoked, and any other queued status gets
// kUnavailable.
const std::string kRevoked = R"({"error": "invalid_grant", "error_description": "revoked"})";
const std::string kUnavailable = R"({"error": "temporarily_unavailable"})";

// "2024-03-04T09:00:00.0000000": how Graph writes a UTC time.
std::string graph_time(system_clock::time_point t) {
    // The time is floored to whole seconds and given a fixed seven-digit fraction with no offset;
    // the events add "timeZone": "UTC" next to it.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.0000000", floor<seconds>(t));
}

// Never really sleeps: the reconnect loop's waits pass at once.
class NoSleeper final : public core::Sleeper {
  public:
    // The reconnect loop's waits return at once, so the outage test does not spend real time
    // between retries.
    void sleep_for(nanoseconds) override {}
};

class AccountClients : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.data_dir());  // where status.json goes
        // One handler serves both token paths. mutex_ guards token_statuses_ and rotate_to_,
        // because test bodies change them while watcher threads make token requests.
        for (const auto& path : {std::string("/token"), kMsTokenPath}) {
            api_.on_post(path, [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                // Queued statuses are served front first. {503, 503} makes the first two token
                // requests fail with kUnavailable, and later requests get a token.
                if (!token_statuses_.empty()) {
                    const int status = token_statuses_.front();
                    token_statuses_.erase(token_statuses_.begin());
                    return reply_json(res, status == 400 ? kRevoked : kUnavailable, status);
                }
                // The access token embeds the request path so the two providers' tokens differ. It
                // contains "SECRET" so that the last test can check that no token text leaks.
                json answer{{"access_token", "access-SECRET" + req.path}, {"expires_in", 3600}};
                // A refresh_token is sent only when a test has set rotate_to_; otherwise the
                // answer carries none.
                if (!rotate_to_.empty()) answer["refresh_token"] = rotate_to_;
                reply_json(res, answer.dump());
            });
        }
        // `now` is taken once at setup. Both providers' events sit 5 and 20 minutes after this
        // moment, not after the time of the request.
        const auto now = system_clock::now();
        api_.on_get("/calendar/v3/users/me/calendarList", [](const httplib::Request&, httplib::Response& res) {
            reply_json(res, R"({"items": [{"id": "me@example.test", "primary": true, "accessRole": "owner"}]})");
        });
        api_.on_get("/calendar/v3/calendars/primary/events", [now](const httplib::Request&, httplib::Response& res) {
            json items = json::array();
            for (const auto& [id, title, later] : {std::tuple{"g1", "Five ahead", minutes(5)},
                                                   std::tuple{"g2", "Twenty ahead", minutes(20)}}) {
                items.push_back({{"id", id}, {"summary", title},
                                 {"start", {{"dateTime", core::rfc3339::format(now + later)}}},
                                 {"hangoutLink", "https://meet.example.test/abc"}});
            }
            reply_json(res, json{{"items", items}}.dump());
        });
        api_.on_get("/v1.0/me/calendars", [](const httplib::Request&, httplib::Response& res) {
            reply_json(res, R"({"value": [{"id": "AAMk", "name": "Calendar", "isDefaultCalendar": true}]})");
        });
        api_.on_get("/v1.0/me/calendarview", [now](const httplib::Request&, httplib::Response& res) {
            json value = json::array();
            for (const auto& [id, title, later] : {std::tuple{"m1", "Five ahead", minutes(5)},
                                                   std::tuple{"m2", "Twenty ahead", minutes(20)}}) {
                value.push_back({{"id", id}, {"subject", title},
                                 {"start", {{"dateTime", graph_time(now + later)}, {"timeZone", "UTC"}}}});
            }
            reply_json(res, json{{"value", value}}.dump());
        });
        api_.start();
    }

    // A failed ASSERT here only leaves this helper, and the calling test goes on.
    void store_token(const std::string& provider, const std::string& token) {
        ASSERT_TRUE(token_store::save_token({provider, "me@example.test"}, token));
    }
    // Gives the last_error of one source key in status.json, or nothing when the key is absent or
    // has no error.
    std::optional<std::string> status_of(const std::string& key) {
        const auto all = source_status::load_all();
        const auto it = all.find(key);
        return it == all.end() ? std::nullopt : it->second.last_error;
    }
    // Stops a watcher and waits until its thread has let go of its sender.
    static void stop_and_wait(const watchers::StopFlag& flag, watchers::CalendarReceiver& rx) {
        watchers::request_stop(flag);
        // Values the watcher still sends are drained and ignored. The wait ends on Disconnected,
        // and 5 s with nothing received fails the test.
        for (;;) {
            auto got = rx.receive_until(steady_clock::now() + seconds(5));
            ASSERT_NE(got.status, Wait::Timeout);
            if (got.status == Wait::Disconnected) return;
        }
    }

    testing_support::ScopedConfigHome home_;
    testing_support::ScopedTokenStore tokens_;
    testing_support::ScopedProviderClients clients_;
    testing_support::ApiStandIn api_{{build_settings::google_token_host,
                                      build_settings::google_calendar_host,
                                      build_settings::microsoft_login_host,
                                      build_settings::microsoft_graph_host}};
    std::mutex mutex_;
    std::vector<int> token_statuses_;  // answered first, one per token request
    std::string rotate_to_;
};

TEST_F(AccountClients, MissingOrRevokedTokensNeedANewSignIn) {
    for (const auto& p : kProviders) {
        // Missing runs before revoked for each provider, so the missing case never finds that
        // provider's token stored.
        for (const bool stored : {false, true}) {
            SCOPED_TRACE(p.code + (stored ? " revoked" : " missing"));
            if (stored) {
                store_token(p.code, "revoked-token");
                std::lock_guard lock(mutex_);
                // One 400 answer takes the single token request of the connect step.
                token_statuses_ = {400};
            }
            LogCapture log;
            auto [tx, rx] = watchers::make_calendar_channel();
            const config::ConfiguredCalendarSource source{config::OAuthSource{p.code, "me@example.test"}};
            // The watcher's thread ends, and its sender with it.
            EXPECT_TRUE(watchers::spawn_watcher(source, std::move(tx)));
            EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(5)).status,
                      Wait::Disconnected);
            const std::string want =
                p.prefix + (stored ? "token refresh failed with status 400: " + kRevoked : p.missing);
            EXPECT_EQ(status_of(p.code + ":me@example.test"), want);
            // The recorded text must count as an authentication failure, which is what makes it
            // ask for a new sign-in.
            EXPECT_TRUE(watchers::is_auth_failure(want));
            EXPECT_TRUE(log.contains("wrenbell::watchers|error|could not reconnect " + p.code +
                                     " account m***@example.test: " + want))
                << log.text();
        }
    }
}

TEST_F(AccountClients, AnOutageHandsOverToTheReconnectLoop) {
    NoSleeper no_wait;
    for (const auto& p : kProviders) {
        SCOPED_TRACE(p.code);
        store_token(p.code, "good-token");
        {
            std::lock_guard lock(mutex_);
            // Two failed token requests put the watcher into the reconnect loop, and the next
            // request succeeds.
            token_statuses_ = {503, 503};
        }
        LogCapture log;
        const std::vector<watchers::AccountProvider> providers = {
            p.code == "google" ? oauth::account_provider() : msoauth::account_provider()};
        auto [tx, rx] = watchers::make_calendar_channel();
        auto flag = watchers::spawn_account_watcher(
            {p.code, "me@example.test"}, std::move(tx),
            {&providers, watchers::status_file_recorder(), &no_wait});
        ASSERT_TRUE(flag);
        const std::string down = p.prefix + "token refresh failed with status 503: " + kUnavailable;

        auto got = rx.receive_until(steady_clock::now() + seconds(10));
        ASSERT_EQ(got.status, Wait::Value);
        EXPECT_EQ(got.value->source, p.code + ":me@example.test");
        ASSERT_EQ(got.value->events.size(), 2u);
        EXPECT_TRUE(log.contains("wrenbell::watchers|warning|could not reconnect " + p.code +
                                 " account m***@example.test (" + down + "); will keep retrying"));
        EXPECT_TRUE(log.contains("wrenbell::watchers|info|" + p.code +
                                 " account m***@example.test reconnected"));
        // A successful cycle clears the error that the outage recorded.
        EXPECT_EQ(status_of(p.code + ":me@example.test"), std::nullopt);  // the first cycle cleared it
        stop_and_wait(*flag, rx);
    }
}

TEST_F(AccountClients, MicrosoftConnectWritesARotatedTokenOnly) {
    store_token("microsoft", "M.first");
    const auto path = token_store::token_path({"microsoft", "me@example.test"});
    ASSERT_TRUE(path);
    const std::string before = platform::read_file(*path).value();
    // No refresh_token in the answer means no rotation, so the token file must stay
    // byte-identical.
    ASSERT_TRUE(msoauth::connect("me@example.test"));
    EXPECT_EQ(platform::read_file(*path).value(), before);  // not rotated: the file is not rewritten

    {
        std::lock_guard lock(mutex_);
        // From here on every token answer carries "M.second" as a new refresh token.
        rotate_to_ = "M.second";
    }
    auto grant = msoauth::connect("me@example.test");
    ASSERT_TRUE(grant) << grant.error().display();
    EXPECT_EQ(grant->refresh_token, "M.second");
    EXPECT_EQ(token_store::read_token({"microsoft", "me@example.test"}).value(), "M.second");

    // Google never replaces its stored token, whatever the answer says.
    store_token("google", "1//first");
    EXPECT_EQ(oauth::connect("me@example.test")->refresh_token, "1//first");
    EXPECT_EQ(token_store::read_token({"google", "me@example.test"}).value(), "1//first");
}

TEST_F(AccountClients, BuildsWithoutClientIdsSaySo) {
    oauth::set_test_google_client(oauth::GoogleClient{kGoogleToken, kGoogleApi, "google-client", ""});
    msoauth::set_test_microsoft_client(msoauth::MicrosoftClient{kGoogleToken, kGraph, ""});
    for (const auto& p : kProviders) {
        store_token(p.code, "token");
        LogCapture log;
        auto [tx, rx] = watchers::make_calendar_channel();
        const config::ConfiguredCalendarSource source{config::OAuthSource{p.code, "me@example.test"}};
        EXPECT_FALSE(watchers::spawn_watcher(source, std::move(tx)));
        const auto status = status_of(p.code + ":me@example.test");
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->starts_with("this build cannot read ")) << *status;
        // The message may already have been logged for this provider earlier in the process, so
        // zero counts are accepted too.
        EXPECT_LE(log.count("this build cannot read "), 1);  // once per process
    }
    EXPECT_TRUE(oauth::connect("me@example.test").error().text().starts_with("this build cannot read Google"));
    EXPECT_TRUE(api_.seen().empty());  // nothing was sent without an identity
}

// From config.toml to a due reminder through the real watcher thread of each provider; no token
// reaches the log or status.json on the way.
TEST_F(AccountClients, ConfiguredAccountsBecomeDueReminders) {
    // One capture spans both providers, so the final token checks cover both runs.
    LogCapture log;
    for (const auto& p : kProviders) {
        SCOPED_TRACE(p.code);
        store_token(p.code, "refresh-SECRET");
        // alert_minutes [15, 5] gives each event a 15-minute and a 5-minute reminder.
        testing_support::write_text(home_.data_dir() / "config.toml",
                                    "alert_minutes = [15, 5]\n\n[[calendar_sources]]\n"
                                    "kind = \"OAuth\"\nprovider = \"" + p.code +
                                        "\"\nemail = \"me@example.test\"\nenabled = true\n");
        auto config = config::load();
        ASSERT_TRUE(config) << config.error().text();
        ASSERT_EQ(config->calendar_sources.size(), 1u);

        auto [tx, rx] = watchers::make_calendar_channel();
        auto table = watchers::start_watchers(config->calendar_sources, tx);
        ASSERT_EQ(table.size(), 1u);
        auto got = rx.receive_until(steady_clock::now() + seconds(10));
        ASSERT_EQ(got.status, Wait::Value);
        EXPECT_EQ(got.value->source, p.code + ":me@example.test");

        scheduler::SchedulerState state;
        scheduler::apply_update(state, std::move(*got.value));
        const auto now = floor<seconds>(system_clock::now());
        auto at = [&](seconds later) { return calendar::LocalDateTime{now + later, 0, 0}; };
        const auto& alerts = config->alert_minutes;
        // One second after now, the 5-minute reminder of "Five ahead" is due. Five minutes and one
        // second after now, only the 15-minute reminder of "Twenty ahead" is due, because the
        // state already delivered the earlier one.
        auto due = scheduler::collect_due_reminders(state, at(seconds(1)), alerts);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].title, "Five ahead");
        EXPECT_EQ(due[0].alert_minutes, 5u);
        due = scheduler::collect_due_reminders(state, at(minutes(5) + seconds(1)), alerts);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].title, "Twenty ahead");
        EXPECT_EQ(due[0].alert_minutes, 15u);

        { auto dropped = std::move(tx); }
        stop_and_wait(table.begin()->second, rx);
    }
    EXPECT_NE(log.text().find("loaded config from"), std::string::npos);  // the log was captured
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
    // Recording another source makes status.json exist, so the check below reads a real file.
    source_status::record("google:other@example.test", "a line that makes the file exist");
    const auto status = testing_support::read_text(home_.data_dir() / "status.json");
    EXPECT_EQ(status.find("SECRET"), std::string::npos);
}

}  // namespace
