#include "settings/tray_program.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "settings/harness/screenshot.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using namespace std::chrono_literals;

// A window state whose test of the lock and start of the tray program are the test's own.
struct Window {
    testing_support::ScopedConfigHome home;
    testing_support::ManualClock clock;
    std::optional<SettingsApp> app;
    bool runs = false;
    int starts = 0;
    std::optional<std::string> start_fails;
    ExitReport report;  // the last start's

    Window() {
        app.emplace(StartupData{}, WindowCommands{}, clock);
        app->tray.probe = [this] { return runs; };
        app->tray.start = [this](ExitReport on_exit) -> core::Result<void, std::string> {
            ++starts;
            if (start_fails) return core::fail(*start_fails);
            report = std::move(on_exit);
            return {};
        };
        probe_tray_program(*app);
    }
};

TEST(TrayProgram, AStartIsAwaitedUntilTheProgramHoldsItsLock) {
    Window w;
    start_tray_program(*w.app);
    EXPECT_EQ(w.starts, 1);
    ASSERT_TRUE(w.app->tray.awaited_since);
    start_tray_program(*w.app);  // one start at a time
    EXPECT_EQ(w.starts, 1);

    w.clock.advance(300ms);
    follow_tray_start(*w.app);
    EXPECT_FALSE(w.app->tray.running);
    EXPECT_TRUE(w.app->tray.awaited_since);

    w.runs = true;
    w.clock.advance(200ms);
    follow_tray_start(*w.app);
    EXPECT_TRUE(w.app->tray.running);
    EXPECT_FALSE(w.app->tray.awaited_since);
    EXPECT_FALSE(w.app->tray.start_error);
    // Its end much later is no start failure: the window sees it stopped at its next look.
    w.report(platform::ExitStatus{0, std::nullopt});
    w.runs = false;
    probe_tray_program(*w.app);
    EXPECT_FALSE(w.app->tray.running);
    EXPECT_FALSE(w.app->tray.start_error);
}

// A start that fails, or a program that ends before it took its lock, is a start error with its
// reason; a later start that goes well clears it.
TEST(TrayProgram, FailedStartsSayWhy) {
    const struct {
        const char* name;
        std::optional<std::string> start_fails;
        std::optional<platform::ExitStatus> ended;
        const char* error;
    } cases[] = {
        {"not started", "No such file or directory (/opt/x/wrenbell)", std::nullopt,
         "Could not start Wren Bell: No such file or directory (/opt/x/wrenbell)"},
        {"exited", std::nullopt, platform::ExitStatus{1, std::nullopt},
         "Wren Bell stopped right after it started (exit code 1)."},
        {"killed", std::nullopt, platform::ExitStatus{0, 11},
         "Wren Bell stopped right after it started (signal 11)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.start_fails = c.start_fails;
        start_tray_program(*w.app);
        if (c.ended) {
            w.report(*c.ended);
            follow_tray_start(*w.app);
        }
        EXPECT_EQ(w.app->tray.start_error, c.error);
        EXPECT_FALSE(w.app->tray.awaited_since);

        w.start_fails.reset();
        start_tray_program(*w.app);
        EXPECT_FALSE(w.app->tray.start_error);
    }
}

// An end reported for an earlier start says nothing about the one awaited now.
TEST(TrayProgram, OnlyTheAwaitedStartsEndCounts) {
    Window w;
    start_tray_program(*w.app);
    auto first = w.report;
    w.clock.advance(tray_start_patience);
    follow_tray_start(*w.app);  // given up on: no longer looked for on every frame
    EXPECT_FALSE(w.app->tray.awaited_since);
    EXPECT_FALSE(w.app->tray.start_error);

    start_tray_program(*w.app);
    first(platform::ExitStatus{1, std::nullopt});
    follow_tray_start(*w.app);
    EXPECT_FALSE(w.app->tray.start_error);
    EXPECT_TRUE(w.app->tray.awaited_since);
}

// The real start, from this test program's folder, which holds no `wrenbell`.
TEST(TrayProgram, AMissingProgramIsAStartErrorThatNamesIt) {
    auto started = start_wrenbell({}, true);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("No such file or directory ("), std::string::npos)
        << started.error();
    EXPECT_TRUE(started.error().ends_with("/wrenbell)")) << started.error();
}

// The notes of a stopped tray program: the calendars card, the "Try it out" card and the
// wizard's compact "Try it", laid out as the page lays them out, in both looks and at the
// narrowest and the usual width, after a start that failed or not. Saved as pictures into
// $WRENBELL_SHOT_DIR when that is set, so that a person can look at them. Each note stays inside
// its card.
TEST(TrayProgram, PicturesOfTheNotes) {
    testing_support::ScopedConfigHome home;
    const char* shots = std::getenv("WRENBELL_SHOT_DIR");
    testing_support::TempDir scratch;
    const std::filesystem::path folder = shots ? std::filesystem::path(shots) : scratch.path();
    for (const bool failed : {false, true}) {
        for (const bool dark : {true, false}) {
            for (const float width : {520.0f, 640.0f}) {
                const std::string name = fmt::format("tray-notes{}-{}-{}", failed ? "-failed" : "",
                                                     dark ? "dark" : "light", width);
                SCOPED_TRACE(name);
                settings_test::UiHarness ui(ImVec2(width, 760), dark);
                StartupData data;
                data.config.calendar_sources = {
                    {config::IcsSource{"/home/ada/calendars/team.ics", true}}};
                SettingsApp app(std::move(data), WindowCommands{});
                app.dark_theme = dark;
                app.tray.probe = [] { return false; };
                app.tray.running = false;
                if (failed) {
                    app.tray.start_error =
                        "Could not start Wren Bell: No such file or directory (/usr/bin/wrenbell)";
                }
                const Palette p = app.palette();
                // The page's margins: 24 points left, 24 right with the scroll bar's room.
                auto page = [&] {
                    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(width, 760),
                                                              p.window_fill);
                    ImGui::Indent(24.0f - ImGui::GetStyle().WindowPadding.x);
                    ImGui::SetCursorPosY(24.0f);
                    ContentLimit limit(width - 24.0f);
                    calendars_section(app, p);
                    add_space(16.0f);
                    {
                        Card card(p);
                        section_heading(p.heading_text, p.secondary_text, "Try it out",
                                        "Show a sample reminder with your current settings. Wren "
                                        "Bell must be running.");
                        show_test_reminder(app, p, false);
                    }
                    add_space(16.0f);
                    {
                        Card card(p);
                        text_line("The wizard's look step ends with:", 12.0f, p.muted_text);
                        show_test_reminder(app, p, true);
                    }
                    ImGui::Unindent(24.0f - ImGui::GetStyle().WindowPadding.x);
                };
                for (int i = 0; i < 3; ++i) ui.frame(page);
                const auto path = folder / (name + ".png");
                EXPECT_TRUE(settings_test::save_screenshot(path));
                EXPECT_GT(std::filesystem::file_size(path), 1000u);
                for (const char* id : {"calendars", "test reminder"}) {
                    const auto note = ui.find(std::string("tray note ") + id);
                    const auto start = ui.find(std::string("Start Wren Bell##") + id);
                    // Inside the card, whose content ends 22 points short of the page's edge.
                    EXPECT_LE(std::max(note.max.x, start.max.x), width - 24.0f - 22.0f) << id;
                    EXPECT_EQ(ui.drawn(std::string("tray start error ") + id), failed) << id;
                }
            }
        }
    }
}

}  // namespace
