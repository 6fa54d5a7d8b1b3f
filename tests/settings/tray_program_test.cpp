#include "settings/tray_program.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    std::optional<std::string> start_fails;
    // How each start has ended so far, by its place among the starts.
    std::vector<std::optional<platform::ExitStatus>> ends;

    Window() {
        std::filesystem::create_directories(home.data_dir());
        app.emplace(StartupData{}, WindowCommands{}, clock);
        app->tray.probe = [this] { return runs; };
        app->tray.start = [this]() -> core::Result<EndCheck, std::string> {
            if (start_fails) return core::fail(*start_fails);
            ends.emplace_back();
            return EndCheck([this, at = ends.size() - 1] { return ends[at]; });
        };
        probe_tray_program(*app);
    }
    std::filesystem::path log() const { return home.data_dir() / "wrenbell.log"; }
    // The next look of a followed start, `after` from now.
    void look(std::chrono::milliseconds after = 200ms) {
        clock.advance(after);
        follow_tray_start(*app);
    }
};

// A line of the tray program's log, as its formatter lays it out.
std::string log_line(std::string_view level, std::string_view message) {
    return fmt::format("2026-03-02T08:15:04.123456Z {} wrenbell::overlay: {}\n", level, message);
}

// A start is followed for the whole patience from its click, also after its program took the
// lock, and then no longer looked for on every frame. Its end much later is no start failure: the
// window sees it stopped at its next look, and reaps it.
TEST(TrayProgram, AStartIsFollowedForItsPatience) {
    Window w;
    start_tray_program(*w.app);
    EXPECT_EQ(w.ends.size(), 1u);
    ASSERT_TRUE(w.app->tray.starting());
    start_tray_program(*w.app);  // one start at a time
    EXPECT_EQ(w.ends.size(), 1u);

    w.look(300ms);
    EXPECT_FALSE(w.app->tray.running);
    EXPECT_TRUE(w.app->tray.starting());
    w.runs = true;
    w.look();
    EXPECT_TRUE(w.app->tray.running);
    EXPECT_TRUE(w.app->tray.starting());
    // Frames in between look no more often than every 200 ms.
    w.runs = false;
    w.look(100ms);
    EXPECT_TRUE(w.app->tray.running);

    w.runs = true;
    w.look(tray_start_patience);
    EXPECT_FALSE(w.app->tray.starting());
    EXPECT_FALSE(w.app->tray.start_error);
    EXPECT_EQ(w.app->tray.started.size(), 1u);

    w.ends[0] = platform::ExitStatus{0, std::nullopt};
    w.runs = false;
    w.look();
    EXPECT_TRUE(w.app->tray.running);  // no longer looked at on every frame
    probe_tray_program(*w.app);        // the window's next look: its reload
    EXPECT_FALSE(w.app->tray.running);
    EXPECT_FALSE(w.app->tray.start_error);
    EXPECT_TRUE(w.app->tray.started.empty());
}

// How a followed start ends: a start that fails, a program that ends while no tray program holds
// the lock (before it took it, or after), and one that never took it, are start errors with
// their reason and the last error that start logged; an end while a tray program holds the lock
// (a second instance) and a start that holds it to the end of the patience are none. A later
// start clears the error.
TEST(TrayProgram, FailedStartsSayWhy) {
    const std::string long_message =
        "failed to create layered overlay: " + std::string(400, 'x') + " and so on";
    const struct {
        const char* name = "";
        std::optional<std::string> start_fails{};
        bool lock_at_first_look = false;
        bool lock_at_end = false;
        std::optional<platform::ExitStatus> ended{};  // none: still running at the patience's end
        std::string log_before{};                     // wrenbell.log before the start
        std::string logged{};                         // what the start appends to it
        bool log_begun_anew = false;                  // the start moved the old log aside
        std::optional<std::string> error{};
    } cases[] = {
        {.name = "not started",
         .start_fails = "No such file or directory (/opt/x/wrenbell)",
         .error = "Could not start Wren Bell: No such file or directory (/opt/x/wrenbell)"},
        {.name = "exited",
         .ended = platform::ExitStatus{1, std::nullopt},
         .log_before = log_line("ERROR", "an earlier run's error"),
         .logged = log_line(" INFO", "wrenbell starting up"),
         .error = "Wren Bell stopped right after it started (exit code 1)."},
        {.name = "killed",
         .ended = platform::ExitStatus{0, 11},
         .error = "Wren Bell stopped right after it started (signal 11)."},
        {.name = "negative code",
         .ended = platform::ExitStatus{-1073741819, std::nullopt},
         .error = "Wren Bell stopped right after it started (exit code 0xc0000005)."},
        {.name = "with its logged error",
         .ended = platform::ExitStatus{1, std::nullopt},
         .log_before = log_line("ERROR", "an earlier run's error"),
         .logged = log_line("ERROR", "failed to load config: TOML parse error\nbad") +
                   log_line(" INFO", "later"),
         .error = "Wren Bell stopped right after it started (exit code 1).\nfailed to load "
                  "config: TOML parse error\nbad"},
        {.name = "took the lock, then ended",
         .lock_at_first_look = true,
         .ended = platform::ExitStatus{0, std::nullopt},
         .logged = log_line("ERROR", "no overlay window could be created"),
         .error = "Wren Bell stopped right after it started (exit code 0).\nno overlay window "
                  "could be created"},
        {.name = "log begun anew",
         .ended = platform::ExitStatus{1, std::nullopt},
         .log_before = std::string(5000, '.') + "\n",
         .logged = log_line("ERROR", "cut"),
         .log_begun_anew = true,
         .error = "Wren Bell stopped right after it started (exit code 1).\ncut"},
        {.name = "never took the lock",
         .logged = log_line("ERROR", long_message),
         .error = "Wren Bell did not start within 10 seconds.\nfailed to create layered overlay: " +
                  std::string(266, 'x') + "\u2026"},
        {.name = "a second instance",
         .lock_at_first_look = true,
         .lock_at_end = true,
         .ended = platform::ExitStatus{0, std::nullopt}},
        {.name = "runs on", .lock_at_first_look = true, .lock_at_end = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        if (!c.log_before.empty()) testing_support::write_text(w.log(), c.log_before);
        w.start_fails = c.start_fails;
        start_tray_program(*w.app);
        if (!c.start_fails) {
            if (c.log_begun_anew) {
                std::filesystem::rename(w.log(), w.home.data_dir() / "wrenbell.log.old");
                testing_support::write_text(w.log(), c.logged);
            } else {
                std::ofstream(w.log(), std::ios::app) << c.logged;
            }
            w.runs = c.lock_at_first_look;
            w.look();
            EXPECT_TRUE(w.app->tray.starting());
            w.runs = c.lock_at_end;
            w.ends.back() = c.ended;
            w.look(c.ended ? 200ms : tray_start_patience);
        }
        EXPECT_EQ(w.app->tray.start_error, c.error);
        EXPECT_FALSE(w.app->tray.starting());

        w.runs = false;
        w.start_fails.reset();
        start_tray_program(*w.app);
        EXPECT_FALSE(w.app->tray.start_error);
    }
}

// An end seen for an earlier start says nothing about the one followed now.
TEST(TrayProgram, OnlyTheFollowedStartsEndCounts) {
    Window w;
    start_tray_program(*w.app);
    w.look(tray_start_patience);
    EXPECT_FALSE(w.app->tray.starting());
    EXPECT_TRUE(w.app->tray.start_error);

    start_tray_program(*w.app);
    EXPECT_FALSE(w.app->tray.start_error);
    EXPECT_EQ(w.app->tray.started.size(), 2u);
    w.ends[0] = platform::ExitStatus{1, std::nullopt};
    w.look();
    EXPECT_FALSE(w.app->tray.start_error);
    EXPECT_TRUE(w.app->tray.starting());
    EXPECT_EQ(w.app->tray.started.size(), 1u);  // the earlier one reaped
}

// The real starts, from this test program's folder, which holds no `wrenbell`.
TEST(TrayProgram, AMissingProgramIsAStartErrorThatNamesIt) {
    const auto names_it = [](const std::string& error) {
        EXPECT_NE(error.find("No such file or directory ("), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with("/wrenbell)")) << error;
    };
    auto tray_program = spawn_tray_program();
    ASSERT_FALSE(tray_program);
    names_it(tray_program.error());
    auto sign_in = spawn_sign_in("google");
    ASSERT_FALSE(sign_in);
    names_it(sign_in.error());
}

// The notes of a stopped tray program: the calendars card, the "Try it out" card and the
// wizard's compact "Try it", laid out as the page lays them out, in both looks and at the
// narrowest and the usual width, after no start and after each kind of failed one (with the
// error its log ended with, a long one too). Saved as pictures into $WRENBELL_SHOT_DIR when that
// is set, so that a person can look at them. Each note stays inside its card.
TEST(TrayProgram, PicturesOfTheNotes) {
    testing_support::ScopedConfigHome home;
    const char* shots = std::getenv("WRENBELL_SHOT_DIR");
    testing_support::TempDir scratch;
    const std::filesystem::path folder = shots ? std::filesystem::path(shots) : scratch.path();
    // Tall enough for the wizard's note under the two cards, with the longest error.
    constexpr float height = 900.0f;
    const struct {
        const char* name;
        std::optional<std::string> error;
    } failures[] = {
        {"", std::nullopt},
        {"-not-started",
         "Could not start Wren Bell: No such file or directory (/usr/bin/wrenbell)"},
        {"-no-lock", "Wren Bell did not start within 10 seconds."},
        {"-stopped",
         "Wren Bell stopped right after it started (signal 11).\nno overlay window could be "
         "created"},
        {"-stopped-long-log",
         "Wren Bell stopped right after it started (exit code 1).\nfailed to create layered "
         "overlay: the display refused the connection through "
         "/tmp/.X11-unix/X0-with-a-rather-long-socket-name-0123456789abcdef0123456789 because "
         "the authorisation file /home/ada/.local/share/xorg/Xauthority was not readable"},
    };
    for (const auto& failure : failures) {
        for (const bool dark : {true, false}) {
            for (const float width : {520.0f, 640.0f}) {
                const std::string name =
                    fmt::format("tray-notes{}-{}-{}", failure.name, dark ? "dark" : "light", width);
                SCOPED_TRACE(name);
                settings_test::UiHarness ui(ImVec2(width, height), dark);
                StartupData data;
                data.config.calendar_sources = {
                    {config::IcsSource{"/home/ada/calendars/team.ics", true}}};
                SettingsApp app(std::move(data), WindowCommands{});
                app.dark_theme = dark;
                app.tray.probe = [] { return false; };
                app.tray.running = false;
                app.tray.start_error = failure.error;
                const Palette p = app.palette();
                // The page's margins: 24 points left, 24 right with the scroll bar's room.
                auto page = [&] {
                    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(width, height),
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
                    const auto error = ui.item(std::string("tray start error ") + id);
                    EXPECT_EQ(error.has_value(), failure.error.has_value()) << id;
                    if (error) {
                        EXPECT_LE(error->max.x, width - 24.0f - 22.0f) << id;
                    }
                }
            }
        }
    }
}

}  // namespace
