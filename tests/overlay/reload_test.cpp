/*
 * Tests reload_config_if_changed, which compares the file stamp of config.toml with the one last
 * seen and, on a change, reloads the settings and brings the calendar watchers and scheduled
 * meetings into line with them. The fixture keeps the settings, stamp, watcher table, calendar
 * channel and scheduler state across calls, as a long-running caller would. Its spawn callback
 * records each source key instead of starting a watcher. ScopedConfigHome gives each test its own
 * config directory.
 */
#include "overlay/reload.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::ScopedConfigHome;

constexpr const char* kReloading = "wrenbell::overlay::windows|info|config.toml changed on disk";

// Builds an .ics calendar source, enabled unless told otherwise; its source key is "ics:" followed
// by the path.
config::ConfiguredCalendarSource ics(std::string path, bool enabled = true) {
    return {config::IcsSource{std::move(path), enabled}};
}

class Reload : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh calendar channel; reload hands the sender to every spawned
        // watcher.
        auto [tx, rx] = watchers::make_calendar_channel();
        sender_.emplace(std::move(tx));
        receiver_.emplace(std::move(rx));
    }

    // Returns true only when a changed file was loaded and applied; an unchanged stamp or a failed
    // load gives false.
    bool reload() {
        return overlay::windows::reload_config_if_changed(settings_, stamp_, table_, *sender_,
                                                          schedule_, spawn_);
    }

    void save(const config::Config& c) { ASSERT_TRUE(config::save(c)); }

    ScopedConfigHome home_;
    config::Config settings_;
    // This starts out empty, so the first reload always sees a change.
    std::optional<platform::FileStamp> stamp_;
    watchers::WatcherTable table_;
    std::optional<watchers::CalendarSender> sender_;
    std::optional<watchers::CalendarReceiver> receiver_;
    scheduler::SchedulerState schedule_;
    std::vector<std::string> spawned_;
    // Appends each spawned source key in order and returns a new stop flag, so tests can see which
    // sources started and whether their flags were asked to stop.
    watchers::Spawn spawn_ = [this](const config::ConfiguredCalendarSource& s,
                                    watchers::CalendarSender) -> std::optional<watchers::StopFlag> {
        spawned_.push_back(s.source_key());
        return watchers::make_stop_flag();
    };
};

TEST_F(Reload, UnchangedStampLoadsNothing) {
    config::Config c;
    c.calendar_sources = {ics("/a.ics")};
    save(c);
    LogCapture log;
    EXPECT_TRUE(reload());
    EXPECT_EQ(spawned_, std::vector<std::string>{"ics:/a.ics"});
    // The second call finds the same stamp, so it neither reloads, logs nor spawns.
    EXPECT_FALSE(reload());
    EXPECT_EQ(log.count("config.toml changed on disk"), 1);
    EXPECT_EQ(spawned_.size(), 1u);
}

TEST_F(Reload, DisablingASourceStopsItsWatcherAndForgetsItsMeetings) {
    config::Config c;
    c.calendar_sources = {ics("/a.ics"), ics("/b.ics")};
    save(c);
    ASSERT_TRUE(reload());
    const auto flag_a = table_.at("ics:/a.ics");
    calendar::CalendarEvent meeting;
    meeting.id = "m";
    meeting.title = "Standup";
    meeting.start.utc = std::chrono::floor<std::chrono::seconds>(core::system_clock().now()) +
                        std::chrono::hours(1);
    // Gives source a one meeting an hour ahead, so that dropping the source can be seen in both
    // lists and by_start.
    scheduler::apply_update(schedule_, {"ics:/a.ics", {meeting}});

    LogCapture log;
    c.calendar_sources[0] = ics("/a.ics", false);
    save(c);
    ASSERT_TRUE(reload());
    // Disabling counts as removal: the flag taken before the reload is asked to stop, and the
    // entry leaves the table.
    EXPECT_TRUE(watchers::stop_requested(flag_a));
    EXPECT_FALSE(table_.contains("ics:/a.ics"));
    EXPECT_FALSE(schedule_.lists.contains("ics:/a.ics"));
    EXPECT_TRUE(schedule_.by_start.empty());
    EXPECT_EQ(log.count("calendar source removed or disabled, stopping watcher: "), 1);
    EXPECT_EQ(log.count("calendar source added or enabled"), 0);

    c.calendar_sources[0] = ics("/a.ics", true);
    save(c);
    ASSERT_TRUE(reload());
    EXPECT_TRUE(table_.contains("ics:/a.ics"));
    // Re-enabling spawns a again, while b, which did not change, is not spawned a second time.
    EXPECT_EQ(spawned_, (std::vector<std::string>{"ics:/a.ics", "ics:/b.ics", "ics:/a.ics"}));
}

TEST_F(Reload, FileThatFailsToLoadKeepsEverythingUntilItIsMended) {
    config::Config c;
    c.calendar_sources = {ics("/a.ics")};
    c.bubble_count = 7;
    save(c);
    ASSERT_TRUE(reload());

    LogCapture log;
    const auto file = home_.data_dir() / "config.toml";
    testing_support::write_text(file, "bubble_count = 0\n");
    EXPECT_FALSE(reload());
    // The failed file's stamp is still recorded, so the same broken file is logged only once.
    EXPECT_FALSE(reload());  // not tried again until the file changes
    EXPECT_EQ(log.count("config.toml changed but failed to reload: configuration error: "
                        "bubble_count 0 is out of range (1\u201330)"),
              1);
    EXPECT_EQ(settings_.bubble_count, 7);
    EXPECT_TRUE(table_.contains("ics:/a.ics"));

    // The trailing space changes the file, so it is loaded again and fails again, which makes the
    // second failure log.
    testing_support::write_text(file, "bubble_count = 0 \n");
    EXPECT_FALSE(reload());
    EXPECT_EQ(log.count("failed to reload"), 2);

    testing_support::write_text(file, "bubble_count = 4\n");
    EXPECT_TRUE(reload());
    EXPECT_EQ(settings_.bubble_count, 4);
    EXPECT_TRUE(table_.empty());  // the mended file has no sources
}

TEST_F(Reload, DeletedFileAppliesTheDefaults) {
    config::Config c;
    c.calendar_sources = {ics("/a.ics")};
    c.display_mode = config::DisplayMode::Verbose;
    save(c);
    ASSERT_TRUE(reload());
    std::filesystem::remove(home_.data_dir() / "config.toml");
    EXPECT_TRUE(reload());
    // A missing file counts as a change and applies the default Config, which has no sources, so
    // every watcher is removed.
    EXPECT_EQ(settings_, config::Config{});
    EXPECT_TRUE(table_.empty());
}

}  // namespace
