#include "overlay/run_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "accounts/token_store.hpp"
#include "calendar/tz.hpp"
#include "support/calendar_text.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_overlay.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/provider_clients.hpp"
#include "support/temp_dir.hpp"
#include "support/watcher_end.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeOverlayDisplay;
using testing_support::LogCapture;
using testing_support::ManualClock;
using testing_support::ScopedConfigHome;

// Sleeping moves the manual clock; after each sleep the test looks at the world and may act.
class SteppingSleeper final : public core::Sleeper {
public:
    SteppingSleeper(ManualClock& clock, std::function<void(int step)> after)
        : clock_(clock), after_(std::move(after)) {}
    void sleep_for(std::chrono::nanoseconds d) override {
        sleeps.push_back(d);
        clock_.advance(d);
        after_(static_cast<int>(sleeps.size()));
    }
    std::vector<std::chrono::nanoseconds> sleeps;

private:
    ManualClock& clock_;
    std::function<void(int)> after_;
};

class RunLoop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config::save(settings_)); }

    void run(std::function<void(int)> after, std::optional<overlay::CardContent> initial = {}) {
        auto display = std::make_unique<FakeOverlayDisplay>();
        display->monitors = {{0, 0, 1280, 800}};
        display_ = display.get();
        SteppingSleeper sleeper(clock_, [&](int step) {
            windows_ = display_->windows;  // the loop drops its display at the end
            // A loop that never ends would hang the test: ask it to stop.
            if (step == 400) write_request("wrenbell.view", "restart");
            after(step);
        });
        overlay::windows::RunSeams seams;
        seams.open_display = [&]() -> core::Result<std::unique_ptr<platform::OverlayDisplay>> {
            return std::unique_ptr<platform::OverlayDisplay>(std::move(display));
        };
        seams.tray_setup = [&](const config::Config&) {
            ++tray_setups_;
            return std::optional<tray::TrayHandle>();
        };
        seams.clock = &clock_;
        seams.sleeper = &sleeper;
        seams.actions = overlay::CommandActions{
            .open_settings = [](std::string_view) {},
            .open_join_link = [](std::string_view) { return false; },
            .play = [this](std::optional<audio::SoundRequest>) { ++sounds_; },
            .local_now = [] { return calendar::LocalDateTime{}; },
        };
        seams.homepage = "https://wrenbell.invalid/";
        auto [sender, receiver] = watchers::make_calendar_channel();
        watchers::WatcherTable table;
        if (start_watchers_) {
            // As the program starts: its sources' watchers first, then the loop.
            table = watchers::start_watchers(settings_.calendar_sources, sender);
            started_ = table;
        }
        overlay::windows::run(settings_, std::move(receiver), std::move(sender), std::move(table),
                              std::move(initial), std::move(seams));
        sleeps_ = sleeper.sleeps;
    }

    void write_request(const char* name, const char* text) {
        testing_support::write_text(home_.data_dir() / name, text);
    }

    bool card_shown() const {
        for (const auto& w : windows_) {
            if (w->visible && w->presents > 0) return true;
        }
        return false;
    }

    ScopedConfigHome home_;
    config::Config settings_;
    ManualClock clock_;
    FakeOverlayDisplay* display_ = nullptr;
    std::vector<std::shared_ptr<testing_support::FakeWindow>> windows_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    int tray_setups_ = 0;
    int sounds_ = 0;
    bool start_watchers_ = false;
    watchers::WatcherTable started_;
};

TEST_F(RunLoop, TestRequestShowsAReminderAndRestartRequestEndsTheLoop) {
    LogCapture log;
    bool shown_after_request = false;
    run([&](int step) {
        if (step == 3) write_request("test-reminder.request", "test\n");
        if (step > 3 && card_shown()) shown_after_request = true;
        if (step == 20) write_request("wrenbell.view", "restart");
    });
    EXPECT_TRUE(shown_after_request);
    EXPECT_EQ(sounds_, 1);  // the alert sound is asked for with the test reminder
    EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "test-reminder.request"));
    EXPECT_TRUE(overlay::windows::RESTART_REQUESTED);
    // The restart request is looked at once a second: the loop ends within about that.
    ASSERT_GT(sleeps_.size(), 20u);
    std::chrono::nanoseconds after_request{};
    for (std::size_t i = 20; i < sleeps_.size(); ++i) after_request += sleeps_[i];
    EXPECT_LE(after_request, 1s + 16ms);
    // Idle turns sleep a quarter second; turns with cards on screen pace at 16 ms.
    EXPECT_EQ(sleeps_.front(), 250ms);
    EXPECT_EQ(sleeps_.back(), 16ms);
    const auto text = log.text();
    const auto restart = text.find("restart requested after an update");
    const auto quit = text.find("quit requested from tray \u2014 shutting down");
    ASSERT_NE(restart, std::string::npos);
    ASSERT_NE(quit, std::string::npos);
    EXPECT_LT(restart, quit);
}

// An account whose keyring call waits (an unlock prompt nobody has answered) holds up nothing
// else: the loop starts, and a due meeting of an .ics calendar is drawn meanwhile.
TEST_F(RunLoop, DrawsADueIcsReminderWhileAnAccountWaitsForTheKeyring) {
    testing_support::ScopedProviderClients clients;
    testing_support::ScopedTokenStore tokens;
    const token_store::ProviderAccount account{"google", "me@example.test"};
    // A token file, so that the account's connection asks the keyring for the key.
    testing_support::write_text(*token_store::token_path(account), std::string(40, 'x'));
    tokens.keyring().hold_reads();

    clock_.advance(std::chrono::system_clock::now() - clock_.now());
    const auto ics = home_.home() / "team.ics";
    testing_support::write_text(
        ics, testing_support::one_meeting_calendar(std::chrono::system_clock::now() + 3min, 30min,
                                                   "Standup", ""));
    settings_.calendar_sources = {
        config::ConfiguredCalendarSource{config::IcsSource{ics.string(), true}},
        config::ConfiguredCalendarSource{config::OAuthSource{"google", account.account, true}}};
    start_watchers_ = true;
    bool drawn_while_waiting = false;
    run([&](int) {
        if (!card_shown()) {
            // The calendar is read on a thread of its own.
            std::this_thread::sleep_for(20ms);
            return;
        }
        if (tokens.keyring().reads_waiting() > 0) drawn_while_waiting = true;
        write_request("wrenbell.view", "restart");
    });
    EXPECT_TRUE(drawn_while_waiting);

    tokens.keyring().release_reads();
    ASSERT_TRUE(started_.contains("google:me@example.test"));
    const auto& flag = started_.at("google:me@example.test");
    watchers::request_stop(flag);
    EXPECT_TRUE(testing_support::ends_within(flag));
}

TEST_F(RunLoop, StaleTestRequestIsDeletedWithoutAReminder) {
    // A request written long before "now" (the manual clock runs years ahead here).
    clock_.advance(std::chrono::hours(24 * 365 * 10));
    bool shown = false;
    run([&](int step) {
        if (step == 3) write_request("test-reminder.request", "test\n");
        shown = shown || card_shown();
        if (step == 10) write_request("wrenbell.view", "restart");
    });
    EXPECT_FALSE(shown);
    EXPECT_EQ(sounds_, 0);
    EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "test-reminder.request"));
}

TEST_F(RunLoop, InitialContentIsOnScreenBeforeTheFirstTurn) {
    LogCapture log;
    overlay::CardContent welcome;
    welcome.title = "Welcome to Wren Bell";
    welcome.link = "wrenbell://settings";
    bool shown_at_first_sleep = false;
    run(
        [&](int step) {
            if (step == 1) shown_at_first_sleep = card_shown();
            if (step == 2) write_request("wrenbell.view", "restart");
        },
        welcome);
    EXPECT_TRUE(shown_at_first_sleep);
    ASSERT_FALSE(sleeps_.empty());
    EXPECT_EQ(sleeps_.front(), 16ms);
    EXPECT_TRUE(log.contains(
        "wrenbell::overlay::windows|info|test mode \u2014 spawned cards on 1 monitor(s)"));
}

// The labels of every reminder of one meeting with alerts at 15 and 5 minutes, from a program
// start `lead` before it, with scheduler passes every 30 s as the loop makes them.
std::vector<std::string> labels_from_start(std::chrono::nanoseconds lead,
                                           config::DisplayMode mode) {
    ManualClock clock;
    calendar::CalendarEvent standup;
    standup.id = "standup";
    standup.title = "Standup";
    standup.start = tz::local_now(clock.now() + lead);
    scheduler::SchedulerState state;
    scheduler::apply_update(state, {"ics:team", {standup}}, clock.now());
    const std::vector<std::uint32_t> alerts{15, 5};
    std::vector<std::string> labels;
    for (auto passed = 30s; passed <= lead + 30s; passed += 30s) {
        clock.advance(30s);
        for (const auto& due :
             scheduler::collect_due_reminders(state, tz::local_now(clock.now()), alerts)) {
            labels.push_back(overlay::card_label(mode, overlay::windows::reminder_content(due)));
        }
    }
    return labels;
}

// A program started just before a meeting (or a wake from sleep) reminds late: its cards say
// how long is really left. Reminders on time say the alert time, as ever.
TEST(ReminderContent, CardsShowTheMinutesActuallyLeft) {
    using config::DisplayMode;
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        std::chrono::nanoseconds lead;
        V concise;
        V verbose;
    } cases[] = {
        {"two minutes before", 2min, {"Standup \u00B7 2 min"}, {"Standup\nin 2 min"}},
        {"passes on the minute",
         20min,
         {"Standup \u00B7 15 min", "Standup \u00B7 5 min"},
         {"Standup\nin 15 min", "Standup\nin 5 min"}},
        // The passes land 20 s after each alert time: still the alert time.
        {"passes 20 s late",
         20min + 10s,
         {"Standup \u00B7 15 min", "Standup \u00B7 5 min"},
         {"Standup\nin 15 min", "Standup\nin 5 min"}},
        // The first pass finds 6:01 left, late for 15: 7, rounded up. 5 comes on time at 4:31.
        {"six and a half minutes before",
         6min + 31s,
         {"Standup \u00B7 7 min", "Standup \u00B7 5 min"},
         {"Standup\nin 7 min", "Standup\nin 5 min"}},
        {"40 s before: the first pass finds 10 s",
         40s,
         {"Standup \u00B7 1 min"},
         {"Standup\nin 1 min"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labels_from_start(c.lead, DisplayMode::Concise), c.concise) << c.name;
        EXPECT_EQ(labels_from_start(c.lead, DisplayMode::Verbose), c.verbose) << c.name;
    }
}

TEST_F(RunLoop, WithoutAnyOverlayWindowItReturnsBeforeBuildingTheTray) {
    LogCapture log;
    auto display = std::make_unique<FakeOverlayDisplay>();
    display->refused_creations = {0, 1, 2};
    overlay::windows::RunSeams seams;
    seams.open_display = [&]() -> core::Result<std::unique_ptr<platform::OverlayDisplay>> {
        return std::unique_ptr<platform::OverlayDisplay>(std::move(display));
    };
    seams.tray_setup = [&](const config::Config&) {
        ++tray_setups_;
        return std::optional<tray::TrayHandle>();
    };
    auto [sender, receiver] = watchers::make_calendar_channel();
    overlay::windows::run(settings_, std::move(receiver), std::move(sender), {}, std::nullopt,
                          std::move(seams));
    EXPECT_EQ(tray_setups_, 0);
    EXPECT_TRUE(
        log.contains("wrenbell::overlay::windows|error|no overlay window could be created"));
}

}  // namespace
