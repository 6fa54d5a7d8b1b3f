// The iCloud watcher against a real CalDAV server (Radicale) under the build's iCloud host names,
// started through the watcher frame like a configured source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_watchers.hpp"
#include "accounts/apple.hpp"
#include "accounts/token_store.hpp"
#include "config/source_status.hpp"
#include "support/fake_credential_store.hpp"
#include "support/radicale_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using testing_support::RadicaleServer;

const std::string& kHost = testing_support::kCalDavHost;
const std::string& kUser = testing_support::kAppleId;
const std::string& kPassword = testing_support::kAppPassword;
// The source key that updates and statuses carry: provider code, a colon, then the Apple ID.
const std::string kKey = "apple:" + kUser;

std::vector<std::string> titles(const watchers::CalendarUpdate& update) {
    std::vector<std::string> out;
    for (const auto& e : update.events) out.push_back(e.title);
    std::sort(out.begin(), out.end());
    return out;
}

// Kept sorted to match titles(), with repeated titles listed once for each event.
const std::vector<std::string> kWeek = {"Design review", "Stand-up", "Stand-up", "Stand-up",
                                        "Stand-up (moved)"};

// A sleeper that really sleeps a little per slice (so a wait never spins) and runs the test's
// step at the first slice of each wait.
class StepSleeper final : public core::Sleeper {
  public:
    // slices is never reset, so on_first_slice runs only on the very first call, that is, during
    // the first wait. Every call really sleeps 2 ms, whatever duration was asked for.
    void sleep_for(nanoseconds) override {
        if (++slices == 1 && on_first_slice) on_first_slice();
        std::this_thread::sleep_for(milliseconds(2));
    }
    int slices = 0;
    std::function<void()> on_first_slice;
};

class AppleWatcherOnRadicale : public ::testing::Test {
  protected:
    // The server's calendars are built relative to the current time floored to whole seconds, so
    // the sample events fall in the coming week.
    AppleWatcherOnRadicale()
        : server_({kHost}, kUser, kPassword,
                  testing_support::sample_calendars(floor<seconds>(system_clock::now()))) {}

    void store_password(const std::string& password) {
        // Inside a void helper, ASSERT_TRUE returns only from the helper; the calling test then
        // goes on.
        ASSERT_TRUE(token_store::save_token({"apple", kUser}, password));
    }

    // Members are built in declaration order, so the config home and token store are in place
    // before the server starts, and they are torn down after it.
    testing_support::ScopedConfigHome config_home_;
    testing_support::ScopedTokenStore tokens_;
    RadicaleServer server_;
};

TEST_F(AppleWatcherOnRadicale, AConfiguredAccountSendsItsWeekThroughTheFrame) {
    store_password(kPassword);
    auto [tx, rx] = watchers::make_calendar_channel();
    std::vector<std::string> frame_statuses;
    watchers::AccountWatchOptions options;
    // Expected to stay empty: a good cycle records no status through these options.
    options.record_status = [&](const watchers::SourceKey&, std::optional<std::string> error) {
        frame_statuses.push_back(error.value_or("cleared"));
    };
    source_status::record(kKey, "offline, retrying: an earlier failure");
    const auto stop = watchers::spawn_account_watcher({"apple", kUser}, std::move(tx), options);
    ASSERT_TRUE(stop) << server_.log();
    const auto got = rx.receive_until(steady_clock::now() + seconds(20));
    // The stop is requested before any ASSERT, so a failed check cannot leave the thread running.
    watchers::request_stop(*stop);
    ASSERT_EQ(got.status, core::ReceiveStatus::Value) << server_.log();
    EXPECT_EQ(got.value->source, kKey);
    EXPECT_EQ(titles(*got.value), kWeek);
    EXPECT_TRUE(std::is_sorted(got.value->events.begin(), got.value->events.end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));
    EXPECT_TRUE(frame_statuses.empty());
    EXPECT_FALSE(source_status::load_all().contains(kKey)) << "a good cycle clears the status";
}

TEST_F(AppleWatcherOnRadicale, AWrongPasswordNeedsANewSignIn) {
    // The server answers 401 to this password, and that text is one the auth table counts as a
    // refused sign-in.
    store_password("not-the-password");
    auto [tx, rx] = watchers::make_calendar_channel();
    std::vector<std::string> statuses;
    watchers::AccountWatchOptions options;
    options.record_status = [&](const watchers::SourceKey& key, std::optional<std::string> error) {
        EXPECT_EQ(key, kKey);
        statuses.push_back(error.value_or("cleared"));
    };
    ASSERT_TRUE(watchers::spawn_account_watcher({"apple", kUser}, std::move(tx), options));
    // No thread keeps retrying a rejected password: the watcher's ends, and its sender with it.
    EXPECT_EQ(rx.receive_until(steady_clock::now() + seconds(20)).status,
              core::ReceiveStatus::Disconnected);
    // The refusal is recorded once, with the CalDAV error text.
    EXPECT_EQ(statuses, (std::vector<std::string>{"caldav request failed: status code 401"}));
}

TEST_F(AppleWatcherOnRadicale, EventsEditedBetweenPollsReachTheRunLoop) {
    store_password(kPassword);
    // Connects with the stored password and passes the login straight to run_watcher, bypassing
    // spawn_account_watcher.
    auto login = apple::connect(kUser);
    ASSERT_TRUE(login) << login.error().text() << "\n" << server_.log();

    // During the wait after the first cycle another client renames the review and adds an event.
    StepSleeper sleeper;
    // Runs inside the first wait, so the second cycle must pick up both the renamed review and the
    // new lunch event in the other calendar.
    sleeper.on_first_slice = [&] {
        const sys_days tomorrow = floor<days>(system_clock::now()) + days(1);
        server_.put_item(kHost, "work", "item1.ics",
                         testing_support::one_event("review", "Design review (room 4)",
                                                    tomorrow + days(1), 15));
        server_.put_item(kHost, "home", "lunch.ics",
                         testing_support::one_event("lunch", "Team lunch", tomorrow, 12));
    };
    auto [tx, rx] = watchers::make_calendar_channel();
    const auto stop = watchers::make_stop_flag();
    apple::WatcherSeams seams;
    seams.sleeper = &sleeper;
    // The sender is moved into the thread, so it goes away when run_watcher returns.
    std::thread thread([&, tx = std::move(tx)]() mutable {
        apple::run_watcher(std::move(*login), kUser, std::move(tx), stop, seams);
    });
    const auto first = rx.receive_until(steady_clock::now() + seconds(20));
    const auto second = rx.receive_until(steady_clock::now() + seconds(20));
    watchers::request_stop(stop);
    // Times the stop. StepSleeper's 2 ms slices should let the thread end well within a second.
    const auto asked = steady_clock::now();
    thread.join();
    EXPECT_LT(steady_clock::now() - asked, seconds(1));

    ASSERT_EQ(first.status, core::ReceiveStatus::Value) << server_.log();
    EXPECT_EQ(titles(*first.value), kWeek);
    ASSERT_EQ(second.status, core::ReceiveStatus::Value) << server_.log();
    EXPECT_EQ(titles(*second.value),
              (std::vector<std::string>{"Design review (room 4)", "Stand-up", "Stand-up",
                                        "Stand-up", "Stand-up (moved)", "Team lunch"}));
}

TEST_F(AppleWatcherOnRadicale, TheStopFlagEndsTheThreadWithinASecond) {
    store_password(kPassword);
    auto login = apple::connect(kUser);
    ASSERT_TRUE(login) << login.error().text();
    auto [tx, rx] = watchers::make_calendar_channel();
    const auto stop = watchers::make_stop_flag();
    // The real clock and sleeper: the thread is in its 180-s wait when it is told to stop.
    std::thread thread([&, tx = std::move(tx)]() mutable {
        apple::run_watcher(std::move(*login), kUser, std::move(tx), stop);
    });
    const auto first = rx.receive_until(steady_clock::now() + seconds(20));
    // The pause gives the thread time to enter its wait after sending the first update.
    std::this_thread::sleep_for(milliseconds(300));
    watchers::request_stop(stop);
    const auto asked = steady_clock::now();
    thread.join();
    EXPECT_LT(steady_clock::now() - asked, milliseconds(1100));
    ASSERT_EQ(first.status, core::ReceiveStatus::Value);
}

}  // namespace
