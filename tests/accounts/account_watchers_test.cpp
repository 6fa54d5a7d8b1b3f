/*
 * Tests the account watcher frame. spawn_account_watcher picks a provider by its code, connects on
 * a new thread and hands a CalendarSender to that provider's poll loop, returning a stop flag.
 * run_reconnect_loop retries failed connects with growing delays. ScriptedProvider scripts the
 * connect results, StatusLog captures each per-source status write, and CountingSleeper replaces
 * real waits so delays can be summed and a stop set at a chosen step. The tests see results on the
 * calendar channel: Value for a sent update, and Disconnected once the watcher's thread and its
 * sender are gone.
 */
#include "accounts/account_watchers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/watcher_end.hpp"

namespace {

using namespace std::chrono;
using testing_support::LogCapture;
using watchers::AccountProvider;
using watchers::CalendarUpdate;
using Wait = core::ReceiveStatus;

// Remembers every status written, in order.
struct StatusLog {
    // Guards entries, because the recorder is called on the watcher's thread while the test thread
    // reads snapshot().
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;

    // The lambda captures this, so the StatusLog must outlive every watcher that was given the
    // recorder.
    watchers::StatusRecorder recorder() {
        return [this](const std::string& key, std::optional<std::string> error) {
            std::lock_guard lock(mutex);
            entries.emplace_back(key, std::move(error));
        };
    }
    // Returns a copy taken under the lock, so a comparison never races with later writes.
    auto snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Adds up the waits it is asked for and never blocks; it can set a stop flag after some steps.
class CountingSleeper final : public core::Sleeper {
  public:
    void sleep_for(nanoseconds d) override {
        slept += d;
        ++steps;
        if (stop_after && steps == *stop_after) watchers::request_stop(stop);
    }
    nanoseconds slept{0};
    int steps = 0;
    // Left empty, the flag is never set by the sleeper.
    std::optional<int> stop_after;
    watchers::StopFlag stop;
};

// A provider whose connect step answers from a script (the last answer repeats) and whose poll
// loop sends one update holding the e-mail as the only event's title, then waits for the flag.
struct ScriptedProvider {
    // Attempt n (counted from 0) fails with failures[n]. Past the end, every attempt succeeds:
    // with two entries, attempts 0 and 1 fail and attempt 2 onward return a state.
    std::vector<std::string> failures;  // then success
    // Atomic, because the connect lambda bumps it on the watcher's thread while the test reads it.
    std::atomic<int> attempts{0};
    // Runs on the connecting thread before the result is chosen; DelaysDoubleUpToFiveMinutes uses
    // it to read the wait that came before each attempt.
    std::function<void()> on_attempt;

    // The connect lambda captures this, so the ScriptedProvider must outlive the returned provider
    // and any thread running it.
    AccountProvider provider(std::string code = "zoho") {
        return watchers::make_account_provider<std::string>(
            std::move(code), nullptr,
            [this](const std::string& email) -> core::Result<std::string, std::string> {
                // Post-increment, so the first attempt sees n == 0 and the count is already raised
                // when the result is picked.
                const int n = attempts++;
                if (on_attempt) on_attempt();
                if (n < static_cast<int>(failures.size())) return core::fail(failures[n]);
                return "state for " + email;
            },
            [](std::string state, std::string email, watchers::CalendarSender sender,
               watchers::StopFlag stop) {
                calendar::CalendarEvent event;
                event.title = state;
                // If the send is refused, the loop ends at once. Otherwise it checks the stop flag
                // every 5 ms, which is what lets request_stop end the thread quickly.
                if (!sender.send({"zoho:" + email, {event}})) return;
                while (!watchers::stop_requested(stop)) std::this_thread::sleep_for(milliseconds(5));
            });
    }
};

TEST(AccountWatcher, AuthFailureTexts) {
    // Pins which error texts count as a refused sign-in. The mixed-case rows show the match
    // ignores case, a status code 401 after a zoho token refresh is expected not to count, and the
    // empty text is never an auth failure.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"no stored Zoho refresh token for this account", true},
        {"NO STORED refresh token", true},
        {"zoho error: token refresh failed: invalid_grant (zoho: invalid_code)", true},
        {"oauth error: token refresh failed: Status 400", true},
        {"status 401", true},
        {"microsoft oauth error: STATUS 403 forbidden", true},
        {"CalDAV request failed: status code 401", true},
        {"caldav request failed: status code 403", true},
        {"zoho error: token refresh failed: status code 401", false},
        {"caldav request failed: status code 500", false},
        {"zoho error: calendar list failed: Could not resolve host", false},
        {"", false},
    };
    // Streaming the text makes a failing row name its input.
    for (const auto& [text, auth] : cases) EXPECT_EQ(watchers::is_auth_failure(text), auth) << text;
}

TEST(AccountWatcher, ConnectedAccountPollsOnItsOwnThread) {
    ScriptedProvider script;
    const std::vector<AccountProvider> providers = {script.provider()};
    StatusLog status;
    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    // The providers vector is passed by pointer, so it must stay alive for as long as the watcher
    // thread runs.
    auto flag = watchers::spawn_account_watcher({"zoho", "me@example.com"}, std::move(tx),
                                                {&providers, status.recorder()});
    // A flag comes back only when a watcher thread was started; UnconfiguredProviderSaysSoOnce
    // shows the empty result.
    ASSERT_TRUE(flag);
    // The five-second deadline makes a hang fail the test instead of blocking it.
    auto got = rx.receive_until(steady_clock::now() + seconds(5));
    ASSERT_EQ(got.status, Wait::Value);
    EXPECT_EQ(got.value->source, "zoho:me@example.com");
    EXPECT_EQ(got.value->events.at(0).title, "state for me@example.com");
    // The poll loop is still waiting for the flag, so the thread has not ended yet.
    EXPECT_FALSE(watchers::has_ended(*flag));
    watchers::request_stop(*flag);
    // Stopping ends the poll loop and drops its sender, which the receiver reports as
    // Disconnected.
    EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(5)).status, Wait::Disconnected);
    // The ended thread says so, so that a reload would start the account again.
    EXPECT_TRUE(testing_support::ends_within(*flag));
    // A first connect that succeeds writes no status and logs nothing.
    EXPECT_TRUE(status.snapshot().empty());
    EXPECT_EQ(log.text(), "");
}

// The connection is made on the watcher's thread; one refused for want of authorisation ends it,
// and the next reload starts the account again.
TEST(AccountWatcher, AuthFailureGivesUp) {
    ScriptedProvider script;
    // This text matches the first row of the auth table, so the watcher is expected not to retry.
    script.failures = {"no stored Zoho refresh token for this account"};
    const std::vector<AccountProvider> providers = {script.provider()};
    StatusLog status;
    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    auto flag = watchers::spawn_account_watcher({"zoho", "me@example.com"}, std::move(tx),
                                                {&providers, status.recorder()});
    ASSERT_TRUE(flag);
    EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(5)).status, Wait::Disconnected);
    EXPECT_TRUE(testing_support::ends_within(*flag));
    // Exactly one attempt shows that no reconnect loop ran after the refusal.
    EXPECT_EQ(script.attempts, 1);
    // The log shows the e-mail only in its masked form.
    EXPECT_TRUE(log.contains("wrenbell::watchers|error|could not reconnect zoho account "
                             "m***@example.com: no stored Zoho refresh token for this account"));
    // Unlike a passing outage, the status here is the bare error with no "offline, retrying: "
    // prefix.
    EXPECT_EQ(status.snapshot(),
              (decltype(status.entries){{"zoho:me@example.com",
                                         "no stored Zoho refresh token for this account"}}));
}

TEST(AccountWatcher, OtherFailureReconnectsInTheBackground) {
    ScriptedProvider script;
    // The test expects a 503 on token refresh to be treated as a passing outage, so the watcher
    // keeps trying in the background.
    const std::string down = "zoho error: token refresh failed: status code 503";
    script.failures = {down, down, down};
    const std::vector<AccountProvider> providers = {script.provider()};
    StatusLog status;
    // Given as the third option, the sleeper makes the back-off waits be counted rather than
    // slept.
    CountingSleeper sleeper;
    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    auto flag = watchers::spawn_account_watcher({"zoho", "me@example.com"}, std::move(tx),
                                                {&providers, status.recorder(), &sleeper});
    ASSERT_TRUE(flag);
    auto got = rx.receive_until(steady_clock::now() + seconds(5));
    ASSERT_EQ(got.status, Wait::Value);
    EXPECT_EQ(got.value->events.at(0).title, "state for me@example.com");
    // Three scripted failures plus the one success make four attempts.
    EXPECT_EQ(script.attempts, 4);
    // Waits of 15, 30 and 60 s come before attempts 2, 3 and 4: the delay starts at 15 s and
    // doubles after each failure.
    EXPECT_EQ(sleeper.slept, seconds(15 + 30 + 60));
    // The first failure's status stays; the poll loop's first cycle replaces it.
    EXPECT_EQ(status.snapshot(),
              (decltype(status.entries){{"zoho:me@example.com", "offline, retrying: " + down}}));
    // The first failure logs one warning, the two later ones log "still failing", and the success
    // logs at info level.
    EXPECT_TRUE(log.contains("wrenbell::watchers|warning|could not reconnect zoho account "
                             "m***@example.com (" + down + "); will keep retrying"));
    EXPECT_EQ(log.count("|warning|reconnect zoho account m***@example.com still failing: " + down),
              2);
    EXPECT_TRUE(log.contains("wrenbell::watchers|info|zoho account m***@example.com reconnected"));
    // The plain e-mail must never appear anywhere in the log.
    EXPECT_EQ(log.text().find("me@"), std::string::npos);
    watchers::request_stop(*flag);
    EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(5)).status, Wait::Disconnected);
}

watchers::ReconnectJob job_for(watchers::StatusRecorder recorder,
                               watchers::CalendarSender tx, watchers::StopFlag stop) {
    // Aggregate initialisation is positional, so these values must follow ReconnectJob's declared
    // field order. The delay starts at kFirstReconnectDelay.
    return {std::move(tx),
            "me@example.com",
            "m***@example.com",
            "zoho:me@example.com",
            watchers::kFirstReconnectDelay,
            std::move(recorder),
            std::move(stop),
            "zoho"};
}

TEST(ReconnectLoop, DelaysDoubleUpToFiveMinutes) {
    ScriptedProvider script;
    const std::string down = "zoho error: calendar list failed: status code 500";
    // Eight failures, so the ninth attempt is the one that succeeds.
    script.failures = std::vector<std::string>(8, down);
    CountingSleeper sleeper;
    std::vector<seconds> waits;
    // Takes the time slept since the last attempt and then zeroes it, so waits holds the delay
    // before each attempt.
    script.on_attempt = [&] {
        waits.push_back(duration_cast<seconds>(sleeper.slept));
        sleeper.slept = {};
    };
    const auto provider = script.provider();
    StatusLog status;
    auto [tx, rx] = watchers::make_calendar_channel();
    auto stop = watchers::make_stop_flag();
    // run_reconnect_loop blocks this thread and, after the successful attempt, runs the poll loop
    // until stopped. The stopper sets the flag once that first update arrives, or after five
    // seconds.
    std::thread stopper([&rx = rx, stop] {
        rx.receive_until(steady_clock::now() + seconds(5));
        watchers::request_stop(stop);
    });
    watchers::run_reconnect_loop(job_for(status.recorder(), std::move(tx), stop), provider,
                                 sleeper);
    stopper.join();
    // Nine waits for nine attempts, so a wait also comes before the first attempt. The series is
    // 15, 30, 60, 120 and 240 s; doubling 240 gives 480, which is capped at 300.
    EXPECT_EQ(waits, (std::vector<seconds>{seconds(15), seconds(30), seconds(60), seconds(120),
                                           seconds(240), seconds(300), seconds(300), seconds(300),
                                           seconds(300)}));
    // Retryable failures inside the loop write no status.
    EXPECT_TRUE(status.snapshot().empty());
}

TEST(ReconnectLoop, StopDuringTheWaitEndsQuietly) {
    ScriptedProvider script;
    CountingSleeper sleeper;
    auto stop = watchers::make_stop_flag();
    sleeper.stop = stop;
    // The first 15-second delay is slept in one-second slices. Setting the flag at the fifth slice
    // ends the loop before any connect.
    sleeper.stop_after = 5;
    StatusLog status;
    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    watchers::run_reconnect_loop(job_for(status.recorder(), std::move(tx), stop),
                                 script.provider(), sleeper);
    EXPECT_EQ(sleeper.steps, 5);  // one-second steps, the flag looked at before each
    EXPECT_EQ(script.attempts, 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(status.snapshot().empty());
}

TEST(ReconnectLoop, AuthFailureEndsIt) {
    ScriptedProvider script;
    // The first text is retryable and the second matches the invalid_grant auth row, so the loop
    // should end after two attempts.
    script.failures = {"zoho error: timed out",
                       "zoho error: token refresh failed: invalid_grant (zoho: invalid_token)"};
    CountingSleeper sleeper;
    StatusLog status;
    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    // This flag is never set, so the loop must end on its own when the auth failure arrives.
    watchers::run_reconnect_loop(
        job_for(status.recorder(), std::move(tx), watchers::make_stop_flag()),
        script.provider(), sleeper);
    EXPECT_EQ(script.attempts, 2);
    EXPECT_TRUE(log.contains(
        "wrenbell::watchers|error|could not reconnect zoho account m***@example.com: zoho error: "
        "token refresh failed: invalid_grant (zoho: invalid_token)"));
    // Only the auth failure writes a status; the timed-out attempt writes none.
    EXPECT_EQ(status.snapshot(),
              (decltype(status.entries){
                  {"zoho:me@example.com",
                   "zoho error: token refresh failed: invalid_grant (zoho: invalid_token)"}}));
}

TEST(AccountWatcher, UnconfiguredProviderSaysSoOnce) {
    ScriptedProvider script;
    auto provider = script.provider("apple");
    const std::string why = "apple accounts are not configured in this test build";
    // Returning a reason marks the provider as unconfigured, and spawn_account_watcher refuses it
    // without connecting.
    provider.unconfigured = [why] { return std::optional<std::string>(why); };
    const std::vector<AccountProvider> providers = {provider};
    StatusLog status;
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        auto [tx, rx] = watchers::make_calendar_channel();
        EXPECT_FALSE(watchers::spawn_account_watcher({"apple", "me@icloud.test"}, std::move(tx),
                                                     {&providers, status.recorder()}));
    }
    // Connect never ran for either spawn.
    EXPECT_EQ(script.attempts, 0);
    EXPECT_EQ(log.count(why), 1);
    EXPECT_EQ(status.snapshot(),
              (decltype(status.entries){{"apple:me@icloud.test", why},
                                        {"apple:me@icloud.test", why}}));

    // A provider without an entry in this build.
    LogCapture missing;
    auto [tx, rx] = watchers::make_calendar_channel();
    // No provider in the list has the code "google", so the spawn is refused and an error is
    // logged.
    EXPECT_FALSE(watchers::spawn_account_watcher({"google", "me@example.com"}, std::move(tx),
                                                 {&providers, status.recorder()}));
    EXPECT_TRUE(missing.contains("wrenbell::watchers|error|calendar accounts of provider google "
                                 "cannot be watched by this build"));
}

}  // namespace
