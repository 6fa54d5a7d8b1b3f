// "Show a test reminder" in the real settings window, beside the real tray program: the tray
// program shows the test bubbles and plays the alert sound (SDL's disk driver writes what the
// sound device would have played).
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "config/request_files.hpp"
#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/reminders.hpp"
#include "settings/settings.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using gui_support::Child;
using gui_support::ProgramHome;
using gui_support::settings_window;
using gui_support::wait_until;
using gui_support::WindowOnScreen;

// The environment of `home` with some variables replaced.
std::vector<std::string> with(std::vector<std::string> env,
                              const std::vector<std::pair<std::string, std::string>>& set) {
    for (const auto& [name, value] : set) {
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
        env.push_back(name + "=" + value);
    }
    return env;
}

// Where the settings window shows an item of the test row after its page was scrolled to the
// end, with a tray program running or not (and the note of a sent request shown or not): the
// same page, laid out by the same code in the headless harness at the window's size.
std::optional<settings_test::ItemRect> item_at_page_end(const config::Config& settings, ImVec2 size,
                                                        std::string_view name,
                                                        bool tray_runs = true, bool sent = false) {
    settings_test::UiHarness ui(size);
    wrenbell_settings::StartupData data;
    data.config = settings;
    wrenbell_settings::SettingsApp app(std::move(data), wrenbell_settings::WindowCommands{});
    app.tray.probe = [tray_runs] { return tray_runs; };
    app.tray.running = tray_runs;
    auto draw = [&] { app.update(); };
    ui.io().MousePos = ImVec2(size.x / 2, size.y / 2);
    for (int i = 0; i < 60; ++i) {
        ui.io().MouseWheel = -1.0f;
        ui.frame(draw, true);
    }
    // As a click would leave it, without writing a request from this test program.
    if (sent)
        wrenbell_settings::temporary_memory(wrenbell_settings::test_reminder_sent_key) =
            ImGui::GetTime();
    ui.frame(draw, true);
    return ui.item(name);
}

std::optional<settings_test::ItemRect> button_at_page_end(const config::Config& settings,
                                                          ImVec2 size) {
    return item_at_page_end(settings, size, "Show a test reminder");
}

// Pixels with a colour, outside the settings window: the cards' tinted fill and rim.
int tinted_pixels_outside(const gui_support::Screenshot& s, const WindowOnScreen& window) {
    int count = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (window.contains(x, y)) continue;
            const auto [r, g, b] = s.at(x, y);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 10) ++count;
        }
    }
    return count;
}

// The tray program opens the sound device only for its first sound, so before that the file is
// missing or empty: no sound at all.
float loudest_sample(const std::filesystem::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    float peak = 0.0f;
    for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) {
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

TEST(SettingsTestReminder, ButtonMakesTheRunningTrayShowBubblesAndPlayTheAlert) {
    if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
    const auto screen = gui_support::screen_size();
    ASSERT_TRUE(screen);
    ProgramHome home;
    config::Config settings;
    settings.alert_sound = config::AlertSound::Chime;
    settings.sound_volume = 1.0f;
    home.write_config(settings);
    home.write_file(home.data_dir() / "setup.done", "done\n");
    const auto raw = home.root() / "tray-audio.raw";
    const auto tray_env = with(home.environment(), {{"SDL_AUDIODRIVER", "disk"},
                                                    {"SDL_DISKAUDIOFILE", raw.string()},
                                                    {"WRENBELL_LOG", "info"}});
    Child tray({gui_support::Program::default_path().string()}, tray_env, home.root() / "tray.out");
    ASSERT_TRUE(tray.started()) << tray.error();
    ASSERT_TRUE(gui_support::wait_for_log(home, "starting overlay", 10s))
        << gui_support::log_tail(home);

    Child window({WRENBELL_SETTINGS_PROGRAM, "--view=settings"},
                 with(home.environment(), {{"WRENBELL_RENDERER", "gl"},
                                           {"WRENBELL_SETTINGS_SUPERVISED", "1"}}),
                 home.root() / "settings.out");
    ASSERT_TRUE(window.started()) << window.error();
    std::optional<WindowOnScreen> placed;
    ASSERT_TRUE(wait_until([&] { return (placed = settings_window()).has_value(); }, 10s, 50ms))
        << testing_support::read_text(home.root() / "settings.out");
    std::this_thread::sleep_for(500ms);  // the first frames

    const auto button = button_at_page_end(
        settings, ImVec2(static_cast<float>(placed->width), static_cast<float>(placed->height)));
    ASSERT_TRUE(button) << "the page has no test-reminder button";
    const int cx = placed->x + static_cast<int>(placed->width / 2);
    const int cy = placed->y + static_cast<int>(placed->height / 2);
    ASSERT_TRUE(gui_support::move_pointer_to(cx, cy));
    testing_support::run_process({"xdotool", "click", "--repeat", "60", "--delay", "15", "5"});
    std::this_thread::sleep_for(300ms);

    std::string error;
    auto before = gui_support::take_screenshot(screen->first, screen->second, error);
    ASSERT_TRUE(before) << error;
    EXPECT_EQ(tinted_pixels_outside(*before, *placed), 0) << "bubbles before the click";
    const float quiet = loudest_sample(raw);
    EXPECT_LT(quiet, 0.001f) << "sound before the click";

    const auto centre = button->centre();
    ASSERT_TRUE(gui_support::click_at(placed->x + static_cast<int>(centre.x),
                                      placed->y + static_cast<int>(centre.y)));
    int tinted = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = gui_support::take_screenshot(screen->first, screen->second, error);
            tinted = s ? tinted_pixels_outside(*s, *placed) : 0;
            return tinted > 20000;
        },
        8s, 100ms))
        << "tinted pixels " << tinted << "\n" << gui_support::log_tail(home);
    float peak = 0.0f;
    EXPECT_TRUE(wait_until([&] { return (peak = loudest_sample(raw)) > 0.2f; }, 5s, 50ms))
        << "loudest sample " << peak;
    std::cout << "test reminder: " << tinted << " tinted pixels on the screen, loudest sample "
              << peak << "\n";
    if (const char* keep = std::getenv("WRENBELL_TEST_SCREENSHOT")) {
        testing_support::run_process({"import", "-window", "root", keep});
    }
}

// Pixels of `rect` (window coordinates) within `tolerance` of `rgb`.
int pixels_near(const gui_support::Screenshot& s, const WindowOnScreen& window,
                const settings_test::ItemRect& rect, unsigned rgb, int tolerance) {
    int count = 0;
    for (int y = static_cast<int>(rect.min.y); y < static_cast<int>(rect.max.y); ++y) {
        for (int x = static_cast<int>(rect.min.x); x < static_cast<int>(rect.max.x); ++x) {
            const auto [r, g, b] = s.at(window.x + x, window.y + y);
            const int d = std::abs(r - static_cast<int>((rgb >> 16) & 0xFF)) +
                          std::abs(g - static_cast<int>((rgb >> 8) & 0xFF)) +
                          std::abs(b - static_cast<int>(rgb & 0xFF));
            if (d <= tolerance) ++count;
        }
    }
    return count;
}

// Pixels that differ between two pictures inside `rect` (window coordinates).
int changed_pixels(const gui_support::Screenshot& a, const gui_support::Screenshot& b,
                   const WindowOnScreen& window, const settings_test::ItemRect& rect) {
    int count = 0;
    for (int y = static_cast<int>(rect.min.y); y < static_cast<int>(rect.max.y); ++y) {
        for (int x = static_cast<int>(rect.min.x); x < static_cast<int>(rect.max.x); ++x) {
            if (a.at(window.x + x, window.y + y) != b.at(window.x + x, window.y + y)) ++count;
        }
    }
    return count;
}

// Pixels of `rect` that stand out from the card's fill in the dark look: text, outlines.
int ink(const gui_support::Screenshot& s, const WindowOnScreen& window,
        const settings_test::ItemRect& rect) {
    constexpr unsigned kCardDark = 0x2C3446;
    return static_cast<int>(rect.width() * rect.height()) -
           pixels_near(s, window, rect, kCardDark, 60);
}

// With no tray program running, "Show a test reminder" sends nothing and claims nothing: the row
// says why beside the button, and stays so after a click. Its "Start Wren Bell" starts the tray
// program from the settings program's folder; once that holds its lock the note goes, and a click
// is sent as before: the note of success, and the bubbles.
TEST(SettingsTestReminder, WithoutTheTrayProgramTheRowSaysSoAndStartsIt) {
    if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
    const auto screen = gui_support::screen_size();
    ASSERT_TRUE(screen);
    ProgramHome home;
    // A calendar, so the started tray program opens no settings window of its own.
    const auto quiet = home.root() / "quiet.ics";
    home.write_file(quiet, gui_support::one_meeting_calendar(
                               std::chrono::system_clock::now() + std::chrono::days(3), 30min,
                               "Later", "https://meet.example.com/later"));
    config::Config settings;
    settings.calendar_sources = {{config::IcsSource{quiet.string(), true}}};
    home.write_config(settings);
    home.write_file(home.data_dir() / "setup.done", "done\n");
    const auto request = home.data_dir() / "test-reminder.request";

    // The dark look, whose colours the checks below look for.
    home.write_file(home.root() / "config" / "glib-2.0" / "settings" / "keyfile",
                    "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
    ASSERT_TRUE(gui_support::move_pointer_to(0, 0));
    Child window({WRENBELL_SETTINGS_PROGRAM, "--view=settings"},
                 with(home.environment(), {{"WRENBELL_RENDERER", "gl"},
                                           {"WRENBELL_SETTINGS_SUPERVISED", "1"},
                                           {"GSETTINGS_BACKEND", "keyfile"}}),
                 home.root() / "settings.out");
    ASSERT_TRUE(window.started()) << window.error();
    std::optional<WindowOnScreen> placed;
    ASSERT_TRUE(wait_until([&] { return (placed = settings_window()).has_value(); }, 10s, 50ms))
        << testing_support::read_text(home.root() / "settings.out");
    const ImVec2 size(static_cast<float>(placed->width), static_cast<float>(placed->height));
    const auto button = item_at_page_end(settings, size, "Show a test reminder", false);
    const auto note = item_at_page_end(settings, size, "tray note test reminder", false);
    const auto start = item_at_page_end(settings, size, "Start Wren Bell##test reminder", false);
    ASSERT_TRUE(button && note && start);
    const int cx = placed->x + static_cast<int>(placed->width / 2);
    const int cy = placed->y + static_cast<int>(placed->height / 2);
    std::string error;
    auto shot = [&] {
        auto s = gui_support::take_screenshot(screen->first, screen->second, error);
        EXPECT_TRUE(s) << error;
        return s;
    };
    // The note is there before any click, once the page is scrolled to its end.
    std::optional<gui_support::Screenshot> before;
    EXPECT_TRUE(wait_until(
        [&] {
            (void)gui_support::move_pointer_to(cx, cy);
            testing_support::run_process(
                {"xdotool", "click", "--repeat", "20", "--delay", "15", "5"});
            before = shot();
            return before && ink(*before, *placed, *note) > 100 &&
                   ink(*before, *placed, *start) > 100;
        },
        10s, 100ms))
        << "no not-running note";

    // The click: no request, and the row as it was (no note of success in place of the note).
    const settings_test::ItemRect beside{
        ImVec2(button->max.x + 4, button->min.y),
        ImVec2(static_cast<float>(placed->width) - 30, std::max(button->max.y, note->max.y))};
    ASSERT_TRUE(gui_support::click_at(placed->x + static_cast<int>(button->centre().x),
                                      placed->y + static_cast<int>(button->centre().y)));
    EXPECT_FALSE(wait_until([&] { return std::filesystem::exists(request); }, 1500ms, 50ms));
    auto after = shot();
    ASSERT_TRUE(after);
    EXPECT_LT(changed_pixels(*before, *after, *placed, beside), 20);
    EXPECT_GT(ink(*after, *placed, *note), 100);

    // "Start Wren Bell": the tray program beside the settings program takes its lock, and the
    // window drops the note.
    ASSERT_TRUE(gui_support::click_at(placed->x + static_cast<int>(start->centre().x),
                                      placed->y + static_cast<int>(start->centre().y)));
    ASSERT_TRUE(gui_support::wait_for_log(home, "starting overlay", 15s))
        << gui_support::log_tail(home) << testing_support::read_text(home.root() / "settings.out");
    EXPECT_TRUE(tray::instance_running(home.data_dir()));
    const auto running_button = item_at_page_end(settings, size, "Show a test reminder");
    const auto sent_note =
        item_at_page_end(settings, size, "test reminder note", true, /*sent=*/true);
    ASSERT_TRUE(running_button && sent_note);
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = shot();
            return s && ink(*s, *placed, *start) < 5;
        },
        5s, 100ms))
        << "the note stayed";

    ASSERT_TRUE(gui_support::click_at(placed->x + static_cast<int>(running_button->centre().x),
                                      placed->y + static_cast<int>(running_button->centre().y)));
    int note_ink = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = shot();
            note_ink = s ? ink(*s, *placed, *sent_note) : 0;
            return note_ink > 100;
        },
        3s, 50ms))
        << "no note of success: " << note_ink;
    int tinted = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = shot();
            tinted = s ? tinted_pixels_outside(*s, *placed) : 0;
            return tinted > 20000;
        },
        8s, 100ms))
        << "tinted pixels " << tinted << "\n"
        << gui_support::log_tail(home);
    if (const char* folder = std::getenv("WRENBELL_TEST_SCREENSHOTS")) {
        testing_support::run_process(
            {"import", "-window", "root",
             (std::filesystem::path(folder) / "test-reminder-started.png").string()});
    }

    // The started tray program lives on its own: the hang-up of a closed terminal and the Ctrl+C
    // that go to the settings program's group end the window and leave it running, holding its
    // lock. (It ends with `window`, which ends what its program started.)
    ASSERT_EQ(::kill(-window.pid(), SIGINT), 0);
    ::kill(-window.pid(), SIGHUP);
    EXPECT_TRUE(window.wait_for_exit(5s)) << "the settings window stays";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(tray::instance_running(home.data_dir())) << gui_support::log_tail(home);
    EXPECT_EQ(window.started_elsewhere().size(), 1u);
}

}  // namespace
