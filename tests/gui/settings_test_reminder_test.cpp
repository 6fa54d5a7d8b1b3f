// "Show a test reminder" in the real settings window, beside the real tray program: the tray
// program shows the test bubbles and plays the alert sound (SDL's disk driver writes what the
// sound device would have played).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using gui_support::Child;
using gui_support::ProgramHome;
using gui_support::wait_until;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

std::optional<Rect> settings_window() {
    const auto found = testing_support::run_process(
        {"xdotool", "search", "--onlyvisible", "--name", "^Wren Bell - Settings$"});
    std::istringstream ids(found.out);
    std::string id;
    if (found.exit_code != 0 || !(ids >> id)) return std::nullopt;
    const auto geometry = testing_support::run_process({"xdotool", "getwindowgeometry", "--shell", id});
    std::istringstream lines(geometry.out);
    Rect r;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") r.x = value;
        if (key == "Y") r.y = value;
        if (key == "WIDTH") r.width = value;
        if (key == "HEIGHT") r.height = value;
    }
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
}

// The environment of `home` with some variables replaced.
std::vector<std::string> with(std::vector<std::string> env,
                              const std::vector<std::pair<std::string, std::string>>& set) {
    for (const auto& [name, value] : set) {
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
        env.push_back(name + "=" + value);
    }
    return env;
}

// Where the settings window shows the button after its page was scrolled to the end: the same
// page, laid out by the same code in the headless harness at the window's size.
std::optional<settings_test::ItemRect> button_at_page_end(const config::Config& settings,
                                                          ImVec2 size) {
    settings_test::UiHarness ui(size);
    wrenbell_settings::StartupData data;
    data.config = settings;
    wrenbell_settings::SettingsApp app(std::move(data), wrenbell_settings::WindowCommands{});
    auto draw = [&] { app.update(); };
    ui.io().MousePos = ImVec2(size.x / 2, size.y / 2);
    for (int i = 0; i < 60; ++i) {
        ui.io().MouseWheel = -1.0f;
        ui.frame(draw, true);
    }
    ui.frame(draw, true);
    return ui.item("Show a test reminder");
}

// Pixels with a colour, outside the settings window: the cards' tinted fill and rim.
int tinted_pixels_outside(const gui_support::Screenshot& s, const Rect& window) {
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
    std::optional<Rect> placed;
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

}  // namespace
