#include <gtest/gtest.h>

#include <cmath>

#include "settings/reminders.hpp"
#include "settings/section_page.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::SectionPage;

TEST(BubblesSection, LifetimeTextsAndCountRounding) {
    const struct {
        std::uint32_t seconds;
        const char* text;
    } lifetimes[] = {{5, "5 s"}, {45, "45 s"}, {59, "59 s"}, {60, "1 min"}, {90, "90 s"},
                     {120, "2 min"}};
    for (const auto& l : lifetimes) EXPECT_EQ(lifetime_text(l.seconds), l.text);

    const struct {
        float value;
        int count;
    } counts[] = {{2.4f, 2}, {2.5f, 3}, {2.6f, 3}, {0.2f, 1},   {0.0f, 1}, {-5.0f, 1},
                  {30.4f, 30}, {45.0f, 30}, {300.0f, 30}, {NAN, 1}};
    for (const auto& c : counts) {
        EXPECT_EQ(bubble_count_from_slider(c.value), c.count) << c.value;
    }
}

TEST(BubblesSection, OfferedAndCustomLifetimes) {
    config::Config stored;
    stored.bubble_lifetime_secs = 45;
    {
        SectionPage page(bubbles_section, stored);
        page.frame();
        EXPECT_TRUE(page.ui->drawn("Custom: 45 s"));
        page.click("Custom: 45 s");  // does nothing
        EXPECT_EQ(page.app->config.bubble_lifetime_secs, 45u);
        page.click("10 s");
        EXPECT_EQ(page.on_disk().bubble_lifetime_secs, 10u);
        page.frame();
        EXPECT_FALSE(page.ui->drawn("Custom: 45 s"));
    }
    for (const auto& [seconds, custom] :
         {std::pair{120u, "Custom: 2 min"}, std::pair{60u, static_cast<const char*>(nullptr)}}) {
        stored.bubble_lifetime_secs = seconds;
        SectionPage page(bubbles_section, stored);
        page.frame();
        EXPECT_TRUE(page.ui->drawn("1 min"));
        if (custom) {
            EXPECT_TRUE(page.ui->drawn(custom));
        }
        EXPECT_FALSE(page.ui->drawn("Custom: 1 min"));
    }
}

TEST(BubblesSection, CountSliderWritesAWholeCountAfterTheRelease) {
    SectionPage page(bubbles_section);
    page.frame();
    const auto track = page.ui->find("Bubbles");
    page.ui->drag("Bubbles", ImVec2(track.max.x, track.centre().y), page.draw());
    EXPECT_EQ(page.on_disk().bubble_count, 30);
    page.type_into("Bubbles value", "7.6");
    page.frame();
    EXPECT_EQ(page.app->config.bubble_count, 8);
}

TEST(DetailSection, CardsChooseTheModeAndTheSelectedOneWritesNothing) {
    config::Config visual;
    visual.display_mode = config::DisplayMode::VisualOnly;
    SectionPage page(reminder_detail_section, visual);
    page.click("Concise");
    EXPECT_EQ(page.on_disk().display_mode, config::DisplayMode::Concise);

    page.age_config_file();
    page.click("Concise");
    EXPECT_FALSE(page.config_written());

    page.click("Verbose");
    EXPECT_EQ(page.on_disk().display_mode, config::DisplayMode::Verbose);
}

// The two cards stand side by side; the verbose one's second line does not make it the taller.
TEST(DetailSection, TheTwoCardsAreEquallyTall) {
    SectionPage page(reminder_detail_section);
    page.frame();
    EXPECT_EQ(page.ui->find("Concise").height(), page.ui->find("Verbose").height());
}

// The note of a sent request is centred on its button and leaves the row as tall as the button.
TEST(TestReminder, TheNoteIsCentredOnItsButtonAndAddsNoHeight) {
    for (const bool compact : {true, false}) {
        SectionPage page([compact](SettingsApp& app, const Palette& p) {
            show_test_reminder(app, p, compact);
            ImGui::Dummy(ImVec2(1.0f, 1.0f));
            note_item("below the row");
        });
        page.tray_program_runs();
        const char* button = compact ? "Try it" : "Show a test reminder";
        page.frame();
        const float gap = page.ui->find("below the row").min.y - page.ui->find(button).max.y;
        page.click(button);
        const auto clicked = page.ui->find(button);
        EXPECT_NEAR(page.ui->find("test reminder note").centre().y, clicked.centre().y, 0.5f)
            << button;
        EXPECT_EQ(page.ui->find("below the row").min.y - clicked.max.y, gap) << button;
    }
}

TEST(TestReminder, WritesTheRequestAndShowsTheNoteForFourSeconds) {
    SectionPage page([](SettingsApp& app, const Palette& p) { show_test_reminder(app, p, false); });
    page.tray_program_runs();
    page.click("Show a test reminder");
    EXPECT_EQ(testing_support::read_text(page.home.data_dir() / "test-reminder.request"),
              "test\n");
    EXPECT_TRUE(page.ui->drawn("test reminder note"));
    for (int i = 0; i < 3 * 60; ++i) page.frame();
    EXPECT_TRUE(page.ui->drawn("test reminder note"));
    for (int i = 0; i < 60; ++i) page.frame();
    EXPECT_FALSE(page.ui->drawn("test reminder note"));
}

TEST(TestReminder, AFailureStaysUntilALaterClickSucceeds) {
    SectionPage page([](SettingsApp& app, const Palette& p) { show_test_reminder(app, p, true); });
    page.tray_program_runs();
    // The folder cannot be looked at for the request (it is taken away while the tray program
    // still holds its lock).
    page.app->tray.probe = [] { return true; };
    const auto folder = page.home.data_dir();
    std::filesystem::remove_all(folder);
    testing_support::write_text(folder, "in the way");
    page.click("Try it");
    const auto* failure = std::any_cast<std::string>(&temporary_memory(test_reminder_failed_key));
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->empty());
    for (int i = 0; i < 5 * 60; ++i) page.frame();
    EXPECT_TRUE(page.ui->drawn("test reminder note"));  // the failure stays

    std::filesystem::remove(folder);
    page.click("Try it");
    EXPECT_FALSE(temporary_memory(test_reminder_failed_key).has_value());
    EXPECT_EQ(testing_support::read_text(folder / "test-reminder.request"), "test\n");
    EXPECT_TRUE(page.ui->drawn("test reminder note"));
}

// Without a tray program nothing would take the request: the row sends none and claims nothing,
// says why instead, and offers the start; once one runs, a click is sent as before.
TEST(TestReminder, WithoutATrayProgramTheRowSaysSoAndSendsNothing) {
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "plain");
        SectionPage page(
            [compact](SettingsApp& app, const Palette& p) { show_test_reminder(app, p, compact); });
        int starts = 0;
        page.app->tray.start = [&]() -> core::Result<EndCheck, std::string> {
            ++starts;
            return EndCheck{};
        };
        const char* button = compact ? "Try it" : "Show a test reminder";
        const auto request = page.home.data_dir() / "test-reminder.request";
        page.frame();
        EXPECT_TRUE(page.ui->drawn("tray note test reminder"));
        page.click(button);
        EXPECT_FALSE(std::filesystem::exists(request));
        EXPECT_FALSE(page.ui->drawn("test reminder note"));
        EXPECT_FALSE(temporary_memory(test_reminder_sent_key).has_value());
        // The note stands where the sent note would, centred on the button.
        const auto note = page.ui->find("tray note test reminder");
        EXPECT_GT(note.min.x, page.ui->find(button).max.x);
        EXPECT_NEAR(note.centre().y, page.ui->find(button).centre().y, 0.5f);

        page.click("Start Wren Bell##test reminder");
        EXPECT_EQ(starts, 1);
        page.click("Start Wren Bell##test reminder");  // greyed while the start is followed
        EXPECT_EQ(starts, 1);

        // The started program takes its lock: a click sends the request as before.
        page.tray_program_runs();
        page.click(button);
        EXPECT_FALSE(page.ui->drawn("tray note test reminder"));
        EXPECT_EQ(testing_support::read_text(request), "test\n");
        EXPECT_TRUE(page.ui->drawn("test reminder note"));
    }
}

// A click looks at the lock again: a tray program that started since the last reload gets the
// request, and one that has stopped since gets none.
TEST(TestReminder, AClickLooksAgainWhetherTheTrayProgramRuns) {
    SectionPage page([](SettingsApp& app, const Palette& p) { show_test_reminder(app, p, true); });
    const auto request = page.home.data_dir() / "test-reminder.request";
    page.frame();
    EXPECT_FALSE(page.app->tray.running);
    auto tray_program = platform::try_lock_file(page.home.data_dir() / "wrenbell.lock");
    ASSERT_TRUE(tray_program);
    page.click("Try it");
    EXPECT_TRUE(std::filesystem::exists(request));
    EXPECT_TRUE(page.ui->drawn("test reminder note"));

    std::filesystem::remove(request);
    tray_program->release();
    page.click("Try it");
    EXPECT_FALSE(std::filesystem::exists(request));
    EXPECT_FALSE(page.ui->drawn("test reminder note"));
    EXPECT_TRUE(page.ui->drawn("tray note test reminder"));
}

// Where the row is narrow, the start button goes under the note's text; where it is narrower
// still, the whole note goes under the row's button, with the room for its text and the start
// button side by side again. Nothing leaves the row.
TEST(TestReminder, TheNoteWrapsAtNarrowWidths) {
    const struct {
        float width;
        bool note_beside_button;
        bool start_beside_text;
    } cases[] = {{900, true, true}, {420, true, false}, {300, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        SectionPage page(
            [](SettingsApp& app, const Palette& p) { show_test_reminder(app, p, false); }, {}, {},
            ImVec2(c.width, 800));
        page.frame();
        const auto button = page.ui->find("Show a test reminder");
        const auto note = page.ui->find("tray note test reminder");
        const auto start = page.ui->find("Start Wren Bell##test reminder");
        EXPECT_EQ(note.min.x > button.max.x, c.note_beside_button);
        EXPECT_EQ(note.min.y > button.max.y, !c.note_beside_button);
        EXPECT_EQ(start.min.x > note.max.x, c.start_beside_text);
        if (!c.start_beside_text) {
            EXPECT_EQ(start.min.x, note.min.x);
            EXPECT_GT(start.min.y, note.max.y);
        }
        EXPECT_LE(std::max(note.max.x, start.max.x), c.width);
    }
}

}  // namespace
