#include "settings/pages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "platform/lock.hpp"
#include "settings/about.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"
#include "tray/updater.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::UiHarness;
using testing_support::ScopedConfigHome;

config::ConfiguredCalendarSource ics_source(bool enabled) {
    config::ConfiguredCalendarSource source;
    source.source = config::IcsSource{"/tmp/team.ics", enabled};
    return source;
}

// The settings window's page over a SettingsApp in a sandboxed data folder.
struct Page {
    ScopedConfigHome home;
    std::optional<SettingsApp> app;
    UiHarness ui{ImVec2(640, 4800)};  // the whole settings page, unscrolled
    std::vector<std::string> opened;
    int tray_starts = 0;
    bool tray_start_fails = false;

    explicit Page(View view, bool autostart = false) {
        auto loaded = config::load();
        EXPECT_TRUE(loaded.has_value());
        loaded->autostart = autostart;
        EXPECT_TRUE(config::save(*loaded).has_value());
        StartupData data;
        data.config = *loaded;
        data.config_stamp = config::file_stamp();
        data.view = view;
        app.emplace(std::move(data), WindowCommands{});
        set_external_opener([this](const std::string& target) { opened.push_back(target); });
        app->tray.start = [this]() -> core::Result<EndCheck, std::string> {
            ++tray_starts;
            if (tray_start_fails) return core::fail(std::string("Permission denied (/x/wrenbell)"));
            return EndCheck{};
        };
    }
    ~Page() { set_external_opener({}); }

    UiHarness::Draw draw() {
        return [this] { app->show_page(app->palette()); };
    }
    void click(std::string_view name) { ui.click(name, draw()); }
    config::Config on_disk() { return config::load().value_or(config::Config{}); }
    // The calendar list as the calendars section leaves it: in the file and in the window.
    void set_sources(std::vector<config::ConfiguredCalendarSource> sources) {
        auto settings = on_disk();
        settings.calendar_sources = std::move(sources);
        EXPECT_TRUE(config::save(settings).has_value());
        app->config.calendar_sources = app->config_on_disk.calendar_sources =
            settings.calendar_sources;
        app->config_stamp = config::file_stamp();
    }
    // Whether the item was drawn in the frame that just ran.
    bool drawn_last_frame(std::string_view name) {
        ui.frame(draw());
        return ui.drawn(name);
    }
};

TEST(Wizard, NextWaitsForAnEnabledCalendarAndTurnsStartAtSignInOnOnce) {
    Page page(View::setup);
    page.click("Get started");
    ASSERT_EQ(page.app->setup_step, 1u);

    // No source, then only a disabled one: Next is greyed out with its hint; clicks do nothing.
    for (bool with_disabled_source : {false, true}) {
        if (with_disabled_source) page.set_sources({ics_source(false)});
        page.click("Next");
        EXPECT_EQ(page.app->setup_step, 1u) << with_disabled_source;
        EXPECT_TRUE(page.ui.drawn("Connect a calendar to continue."));
    }
    // Enabling it allows Next from the following frame on.
    page.set_sources({ics_source(true)});
    page.click("Next");
    EXPECT_EQ(page.app->setup_step, 2u);
    EXPECT_TRUE(page.app->sign_in_default_applied);
    EXPECT_TRUE(page.on_disk().autostart);

    // Switched off on the Alerts step, it stays off when the Calendar step is left again.
    page.click("autostart");
    EXPECT_FALSE(page.on_disk().autostart);
    page.click("Back");
    EXPECT_EQ(page.app->setup_step, 1u);
    page.click("Next");
    EXPECT_EQ(page.app->setup_step, 2u);
    EXPECT_FALSE(page.on_disk().autostart);
    EXPECT_FALSE(page.app->config.autostart);
}

TEST(Wizard, LeavingTheCalendarStepWithStartAtSignInOnDoesNotWrite) {
    Page page(View::setup, /*autostart=*/true);
    page.app->config.calendar_sources = {ics_source(true)};
    page.app->config_on_disk.calendar_sources = page.app->config.calendar_sources;
    page.app->setup_step = 1;
    const auto before = testing_support::read_text(page.home.data_dir() / "config.toml");
    page.click("Next");
    EXPECT_EQ(page.app->setup_step, 2u);
    EXPECT_EQ(testing_support::read_text(page.home.data_dir() / "config.toml"), before);
}

TEST(Wizard, FinishWritesBothMarkersAndShowsTheSettingsPage) {
    Page page(View::setup);
    page.app->setup_step = last_setup_step;
    page.click("Finish");
    EXPECT_EQ(page.app->view, View::settings);
    EXPECT_EQ(testing_support::read_text(page.home.data_dir() / "setup.done"), "done\n");
    EXPECT_EQ(testing_support::read_text(page.home.data_dir() / "getting-started.dismissed"),
              "dismissed\n");
    EXPECT_FALSE(std::filesystem::exists(page.home.data_dir() / "setup.started"));
    EXPECT_TRUE(page.drawn_last_frame("tab Settings"));
}

TEST(Wizard, FinishLeavesTheWizardWhenTheMarkersCannotBeWritten) {
    Page page(View::setup);
    page.app->setup_step = last_setup_step;
    // Folders where the marker files belong: neither can be written.
    std::filesystem::create_directories(page.home.data_dir() / "setup.done" / "x");
    std::filesystem::create_directories(page.home.data_dir() / "getting-started.dismissed" / "x");
    testing::internal::CaptureStderr();
    page.click("Finish");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(page.app->view, View::settings);
    EXPECT_NE(errors.find("failed to save setup state: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("failed to save getting-started state: "), std::string::npos) << errors;
}

// The last step points at the tray icon: Finish starts the tray program when none runs, and only
// then; a start that fails shows on the Settings page, in the notes of the test row and of the
// calendars card.
TEST(Wizard, FinishStartsTheTrayProgramWhenNoneRuns) {
    {
        Page page(View::setup);
        auto tray_program = platform::try_lock_file(page.home.data_dir() / "wrenbell.lock");
        ASSERT_TRUE(tray_program);
        page.app->setup_step = last_setup_step;
        page.click("Finish");
        EXPECT_EQ(page.app->view, View::settings);
        EXPECT_EQ(page.tray_starts, 0);
        EXPECT_FALSE(page.drawn_last_frame("tray note calendars"));
        EXPECT_FALSE(page.ui.drawn("tray note test reminder"));
    }
    {
        Page page(View::setup);
        page.app->setup_step = last_setup_step;
        page.click("Finish");
        EXPECT_EQ(page.tray_starts, 1);
        EXPECT_TRUE(page.app->tray.starting());
        EXPECT_FALSE(page.app->tray.start_error.has_value());
    }
    {
        Page page(View::setup);
        page.tray_start_fails = true;
        page.app->setup_step = last_setup_step;
        page.click("Finish");
        EXPECT_EQ(page.app->view, View::settings);
        EXPECT_EQ(page.app->tray.start_error,
                  "Could not start Wren Bell: Permission denied (/x/wrenbell)");
        for (const char* where : {"calendars", "test reminder"}) {
            EXPECT_TRUE(page.drawn_last_frame(std::string("tray note ") + where)) << where;
            EXPECT_TRUE(page.ui.drawn(std::string("tray start error ") + where)) << where;
        }
    }
}

TEST(Wizard, EveryStepShowsItsOwnBodyAndChips) {
    Page page(View::setup);
    page.app->config.calendar_sources = {ics_source(true)};
    const struct {
        std::uint32_t step;
        const char* shown;
        const char* primary;
    } steps[] = {{0, "intro picture", "Get started"},
                 {1, "1  Calendar", "Next"},
                 {2, "Start at sign-in", "Next"},
                 {3, "More bubble options", "Next"},
                 {4, "Reminders", "Finish"}};
    for (const auto& s : steps) {
        page.app->setup_step = s.step;
        EXPECT_TRUE(page.drawn_last_frame(s.shown)) << s.step;
        EXPECT_TRUE(page.ui.drawn(s.primary)) << s.step;
        EXPECT_EQ(page.ui.drawn("Back"), s.step > 0) << s.step;
    }
}

TEST(Wizard, AlertSentences) {
    const struct {
        std::vector<std::uint32_t> minutes;
        const char* welcome;
        const char* all_set;
    } cases[] = {
        {{15, 5},
         "Bubbles float up 15 min and 5 min before each event.",
         "15 min and 5 min before each event on your calendar."},
        {{},
         "Bubbles float up before each event on your calendar.",
         "No alert times are set. Add some under Alerts in Settings."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(welcome_alert_sentence(c.minutes), c.welcome);
        EXPECT_EQ(all_set_alert_sentence(c.minutes), c.all_set);
    }
}

TEST(Router, ATabClickShowsItsPageInTheSameFrame) {
    Page page(View::settings);
    page.ui.frame(page.draw());
    EXPECT_FALSE(page.ui.drawn("Ready when you are"));
    page.ui.move_to(page.ui.find("tab Help").centre(), page.draw());
    page.ui.press(page.draw());
    page.ui.release(page.draw());  // the click lands in this frame
    EXPECT_EQ(page.app->view, View::help);
    EXPECT_TRUE(page.ui.drawn("Ready when you are"));

    page.click("Back to Settings");
    EXPECT_EQ(page.app->view, View::settings);
    EXPECT_TRUE(page.drawn_last_frame("Try it out"));
}

TEST(Router, WithoutUpdateKeysTheBadgeOpensTheDownloadPage) {
    if (updater::updates_available_in_build()) GTEST_SKIP() << "this build offers updates";
    Page page(View::settings);
    page.app->update_notice = "0.2.0";
    page.ui.frame(page.draw());
    // Two tabs, "Settings" left of "Help"; the badge right of them, 10 points away.
    EXPECT_FALSE(page.ui.item("tab Updates"));
    const auto settings = page.ui.find("tab Settings");
    const auto help = page.ui.find("tab Help");
    const auto badge = page.ui.find("update badge");
    EXPECT_LT(settings.max.x, help.min.x);
    EXPECT_NEAR(badge.min.x - help.max.x, 10.0f + 3.0f, 0.5f);  // plus the strip's margin

    page.click("update badge");
    EXPECT_EQ(page.app->view, View::settings);
    ASSERT_EQ(page.opened.size(), 1u);
    EXPECT_EQ(page.opened[0], download_page_url());
    EXPECT_TRUE(page.opened[0].ends_with("/download/"));

    // Updates requested without keys: only the header.
    page.app->view = View::updates;
    page.ui.frame(page.draw());
    EXPECT_FALSE(page.drawn_last_frame("Software updates"));
}

TEST(Router, TheSettingsPageEndsWithTheAboutAndLicenceRows) {
    Page page(View::settings);
    page.ui.frame(page.draw());
    for (const char* section : {"Calendars", "Alerts", "How reminders look", "Bubble look",
                                "How many, and for how long", "How bubbles travel", "Sounds",
                                "Start at sign-in", "Try it out"}) {
        EXPECT_TRUE(page.ui.item(section)) << section;
    }
    // In that order, top to bottom.
    EXPECT_LT(page.ui.find("Calendars").max.y, page.ui.find("Alerts").min.y);
    EXPECT_LT(page.ui.find("Sounds").max.y, page.ui.find("Start at sign-in").min.y);
    const auto about = page.ui.find("about");
    const auto link = page.ui.find("Open-source licenses");
    EXPECT_LT(page.ui.find("Try it out").max.y, about.min.y);
    EXPECT_LT(about.max.y, link.min.y);
    // The about text and the link at the right edge, the save note at the left.
    EXPECT_NEAR(about.max.x, link.max.x, 0.5f);
    EXPECT_LT(page.ui.find("Changes save automatically.").min.x, about.min.x);

    page.click("autostart");
    EXPECT_TRUE(page.on_disk().autostart);
    EXPECT_EQ(page.app->config_stamp, config::file_stamp());
}

}  // namespace
