// The applications menu's entry as a new user meets it: installed with `cmake --install` into a
// prefix, its Exec line run on a fresh account. The tray program starts and opens the first-run
// wizard; the wizard, gone through with an .ics file chosen in the desktop's file dialog, leaves
// the tray program running with its start-at-sign-in entry; the entry run again brings up the
// settings window and leaves no second tray program.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "config/request_files.hpp"
#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "platform/autostart.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using gui_support::Child;
using gui_support::ProgramHome;
using gui_support::settings_window;
using gui_support::wait_until;
using gui_support::WindowOnScreen;
using gui_support::xdotool;
namespace fs = std::filesystem;

// The keys of a desktop entry's main group.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(testing_support::read_text(file));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// An Exec value as a launcher reads it (the freedesktop.org Desktop Entry rules): the escapes of
// a string value first, then arguments split at blanks, a double-quoted one taken whole with its
// backslash escapes, "%%" a percent sign and any other field code dropped.
std::vector<std::string> exec_arguments(std::string_view value) {
    std::string s;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            s += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            s += value[i];
        }
    }
    std::vector<std::string> args;
    std::string current;
    bool have = false;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            if (c == '\\' && i + 1 < s.size() &&
                std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) {
                current += s[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ') {
            if (have) args.push_back(std::exchange(current, {}));
            have = false;
        } else if (c == '"') {
            quoted = have = true;
        } else if (c == '%' && i + 1 < s.size()) {
            if (s[++i] == '%') {
                current += '%';
                have = true;
            }
        } else {
            current += c;
            have = true;
        }
    }
    if (have) args.push_back(current);
    return args;
}

// Where the wizard shows an item on one step, scrolled to its end, beside a running tray
// program: the same page, laid out by the same code in the headless harness.
std::optional<settings_test::ItemRect> wizard_item(const config::Config& settings,
                                                   std::uint32_t step, ImVec2 size,
                                                   std::string_view name) {
    settings_test::UiHarness ui(size);
    wrenbell_settings::StartupData data;
    data.config = settings;
    data.view = wrenbell_settings::View::setup;
    wrenbell_settings::SettingsApp app(std::move(data), wrenbell_settings::WindowCommands{});
    app.setup_step = step;
    app.tray.probe = [] { return true; };
    app.tray.running = true;
    auto draw = [&] { app.update(); };
    ui.io().MousePos = ImVec2(size.x / 2, size.y / 2);
    for (int i = 0; i < 60; ++i) {
        ui.io().MouseWheel = -1.0f;
        ui.frame(draw, true);
    }
    ui.frame(draw, true);
    return ui.item(name);
}

class MenuEntry : public testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
        if (!WRENBELL_HAS_SETTINGS_PROGRAM) GTEST_SKIP() << "a build without the settings window";
        const auto size = gui_support::screen_size();
        ASSERT_TRUE(size);
        screen_ = *size;
    }

    std::optional<gui_support::Screenshot> shot() {
        std::string error;
        auto s = gui_support::take_screenshot(screen_.first, screen_.second, error);
        EXPECT_TRUE(s) << error;
        return s;
    }

    // Pixels of the window that differ between two pictures.
    static int changed(const gui_support::Screenshot& a, const gui_support::Screenshot& b,
                       const WindowOnScreen& w) {
        int count = 0;
        for (int y = w.y; y < w.y + w.height; ++y) {
            for (int x = w.x; x < w.x + w.width; ++x) count += a.at(x, y) != b.at(x, y);
        }
        return count;
    }

    // Waits until the window shows something else than `before` and then holds still.
    bool new_page_settled(const gui_support::Screenshot& before, const WindowOnScreen& w) {
        std::optional<gui_support::Screenshot> last;
        bool moved = false;
        return wait_until(
            [&] {
                auto now = shot();
                if (!now) return false;
                moved = moved || changed(before, *now, w) > 200;
                const bool still = last && changed(*last, *now, w) == 0;
                last = std::move(now);
                return moved && still;
            },
            8s, 150ms);
    }

    // Scrolls the wizard's step to its end and clicks its item there; true once the page changed.
    bool click_on_step(const WindowOnScreen& w, const config::Config& settings, std::uint32_t step,
                       std::string_view name) {
        const ImVec2 size(static_cast<float>(w.width), static_cast<float>(w.height));
        const auto item = wizard_item(settings, step, size, name);
        EXPECT_TRUE(item) << name;
        if (!item) return false;
        if (!gui_support::move_pointer_to(w.x + w.width / 2, w.y + w.height / 2)) return false;
        xdotool({"click", "--repeat", "60", "--delay", "15", "5"});
        auto scrolled = shot();
        if (!scrolled) return false;
        // The wheel moves the page at once; a frame later it holds still.
        wait_until(
            [&] {
                auto now = shot();
                const bool still = now && changed(*scrolled, *now, w) == 0;
                if (now) scrolled = std::move(now);
                return still;
            },
            3s, 150ms);
        if (!gui_support::click_at(w.x + static_cast<int>(item->centre().x),
                                   w.y + static_cast<int>(item->centre().y))) {
            return false;
        }
        return new_page_settled(*scrolled, w);
    }

    // Installs the programs into `prefix` as a package would; the tray program's path, or
    // nothing when the install failed.
    static fs::path install_into(const fs::path& prefix) {
        const auto installed = testing_support::run_process(
            {WRENBELL_CMAKE_COMMAND, "--install", WRENBELL_BUILD_DIR, "--prefix", prefix.string()},
            60s);
        EXPECT_EQ(installed.exit_code, 0) << installed.out;
        return installed.exit_code == 0 ? prefix / "bin/wrenbell" : fs::path();
    }

    // Closes the settings window as the desktop does at log-out (its program ends normally on
    // SIGTERM) and waits until it is gone.
    static bool close_settings_window(const WindowOnScreen& window) {
        const auto pid = testing_support::run_process({"xdotool", "getwindowpid", window.id});
        if (pid.exit_code != 0 || ::kill(std::stoi(pid.out), SIGTERM) != 0) return false;
        return wait_until([] { return !settings_window().has_value(); }, 5s, 50ms);
    }

    std::pair<int, int> screen_;
};

TEST_F(MenuEntry, FirstStartEndsWithTheTrayProgramRunningAndASecondOpensTheSettings) {
    testing_support::TempDir dir;
    const auto prefix = dir / "apps";
    ASSERT_FALSE(install_into(prefix).empty());

    // The one entry the menus show.
    std::vector<fs::path> shown;
    for (const auto& entry : fs::directory_iterator(prefix / "share/applications")) {
        if (entry_keys(entry.path())["NoDisplay"] != "true") shown.push_back(entry.path());
    }
    ASSERT_EQ(shown.size(), 1u);
    const auto keys = entry_keys(shown[0]);
    EXPECT_EQ(keys.at("Name"), "Wren Bell");
    const auto argv = exec_arguments(keys.at("Exec"));
    ASSERT_EQ(argv, std::vector<std::string>{(prefix / "bin/wrenbell").string()});

    // A fresh account: not even the data folder.
    ProgramHome home;
    fs::remove_all(home.data_dir());
    auto env = home.environment();
    env.push_back("WRENBELL_SETTINGS_BACKENDS=gl");
    const auto calendar = home.root() / "calendars" / "team.ics";
    home.write_file(calendar, gui_support::one_meeting_calendar(
                                  std::chrono::system_clock::now() + std::chrono::days(3), 30min,
                                  "Planning", "https://meet.example.com/plan"));
    ASSERT_TRUE(gui_support::move_pointer_to(0, 0));

    Child tray(argv, env, home.root() / "first.out");
    ASSERT_TRUE(tray.started()) << tray.error();
    std::optional<WindowOnScreen> window;
    ASSERT_TRUE(wait_until([&] { return (window = settings_window()).has_value(); }, 20s, 100ms))
        << gui_support::log_tail(home);
    EXPECT_EQ(home.log_count("no calendar sources configured"), 1) << gui_support::log_tail(home);
    EXPECT_TRUE(tray::instance_running(home.data_dir()));
    // The window takes the pointer only while it has the keyboard, which no window manager
    // hands out here.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window->id}));
    std::optional<gui_support::Screenshot> first;
    ASSERT_TRUE(wait_until(
        [&] {
            auto now = shot();
            const bool still = now && first && changed(*first, *now, *window) == 0;
            first = std::move(now);
            return still;
        },
        5s, 200ms));

    // The wizard's welcome: "Get started", filled in the accent colour.
    config::Config settings;
    const ImVec2 size(static_cast<float>(window->width), static_cast<float>(window->height));
    const auto get_started = wizard_item(settings, 0, size, "Get started");
    ASSERT_TRUE(get_started);
    int accent = 0;
    for (int y = static_cast<int>(get_started->min.y); y < get_started->max.y; ++y) {
        for (int x = static_cast<int>(get_started->min.x); x < get_started->max.x; ++x) {
            const auto c = first->at(window->x + x, window->y + y);
            accent += (c == std::array<int, 3>{0x6D, 0xAE, 0xFF}) ||
                      (c == std::array<int, 3>{0x2A, 0x63, 0xD8});
        }
    }
    EXPECT_GT(accent, 500) << "no wizard";
    if (const char* folder = std::getenv("WRENBELL_TEST_SCREENSHOTS")) {
        testing_support::run_process(
            {"import", "-window", "root", (fs::path(folder) / "menu-entry-wizard.png").string()});
    }
    ASSERT_TRUE(click_on_step(*window, settings, 0, "Get started"));

    // The Calendar step: "Add .ics file..." opens the desktop's dialog, where the path is typed.
    const auto settings_pid = testing_support::run_process({"xdotool", "getwindowpid", window->id});
    ASSERT_EQ(settings_pid.exit_code, 0);
    const auto add = wizard_item(settings, 1, size, "Add .ics file...");
    ASSERT_TRUE(add);
    ASSERT_TRUE(gui_support::click_at(window->x + static_cast<int>(add->centre().x),
                                      window->y + static_cast<int>(add->centre().y)));
    std::string dialog;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto found = testing_support::run_process(
                {"xdotool", "search", "--onlyvisible", "--pid",
                 settings_pid.out.substr(0, settings_pid.out.find('\n'))});
            std::istringstream ids(found.out);
            for (std::string id; ids >> id;) {
                if (id != window->id) dialog = id;
            }
            return !dialog.empty();
        },
        10s, 100ms))
        << "no file dialog";
    // The location field (Ctrl+L, which selects what it holds), the path, Enter. Keys that come
    // before the dialog has drawn are lost: then the dialog is still there, and they go again.
    const auto added = [&] {
        auto loaded = config::parse_config(testing_support::read_text(home.config_file()));
        if (loaded) settings = *loaded;
        return loaded && settings.calendar_sources.size() == 1;
    };
    for (int attempt = 0; attempt < 5 && !added(); ++attempt) {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", dialog}));
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+l"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "20", calendar.string()}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        wait_until(added, 3s, 100ms);
    }
    ASSERT_TRUE(added()) << "no calendar added";
    EXPECT_EQ(settings.calendar_sources[0].source_key(), "ics:" + calendar.string());
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window->id}));
    ASSERT_TRUE(click_on_step(*window, settings, 1, "Next"));
    for (std::uint32_t step = 2; step <= 3; ++step) {
        auto loaded = config::parse_config(testing_support::read_text(home.config_file()));
        ASSERT_TRUE(loaded);
        settings = *loaded;
        ASSERT_TRUE(click_on_step(*window, settings, step, "Next")) << "step " << step;
    }
    EXPECT_TRUE(settings.autostart);  // switched on as the Calendar step was left
    ASSERT_TRUE(click_on_step(*window, settings, 4, "Finish"));
    EXPECT_TRUE(wait_until([&] { return fs::exists(home.data_dir() / "setup.done"); }, 5s, 50ms));

    // The tray program the entry started runs on, holding its lock, with its sign-in entry.
    EXPECT_TRUE(tray.running()) << gui_support::log_tail(home);
    EXPECT_TRUE(tray::instance_running(home.data_dir()));
    const auto autostart = platform::autostart::entry_path(home.root() / "config");
    EXPECT_TRUE(wait_until([&] { return fs::exists(autostart); }, 12s, 100ms))
        << gui_support::log_tail(home);
    EXPECT_NE(testing_support::read_text(autostart).find(
                  "\nExec=" + platform::autostart::command_for(prefix / "bin/wrenbell") + "\n"),
              std::string::npos)
        << testing_support::read_text(autostart);

    // The window closed, the entry run again, as the menu runs it (no choice of back-end in its
    // environment): the settings window comes up, and the second tray program stays only as long
    // as that window, leaving the first. The first window stayed open long enough for its
    // back-end to be remembered.
    ASSERT_TRUE(close_settings_window(*window));
    EXPECT_TRUE(
        wait_until([&] { return fs::exists(home.data_dir() / "settings-backend"); }, 5s, 50ms));
    Child again(argv, home.environment(), home.root() / "second.out");
    ASSERT_TRUE(again.started()) << again.error();
    std::optional<WindowOnScreen> second;
    EXPECT_TRUE(wait_until([&] { return (second = settings_window()).has_value(); }, 20s, 100ms))
        << gui_support::log_tail(home);
    ASSERT_TRUE(second);
    EXPECT_EQ(home.log_count("wrenbell is already running - opening settings"), 1)
        << gui_support::log_tail(home);
    EXPECT_TRUE(again.running());
    ASSERT_TRUE(close_settings_window(*second));
    const auto status = again.wait_for_exit(10s);
    ASSERT_TRUE(status) << "the second tray program stays";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(home.log_count("starting overlay"), 1) << gui_support::log_tail(home);
    EXPECT_TRUE(tray.running());
    EXPECT_TRUE(tray::instance_running(home.data_dir()));
    if (const char* folder = std::getenv("WRENBELL_TEST_SCREENSHOTS")) {
        testing_support::run_process(
            {"import", "-window", "root", (fs::path(folder) / "menu-entry-again.png").string()});
    }
}

// A second start brings up the settings window whatever the data folder remembers of the last
// window's graphics, and with the log turned up, which makes the window write to its standard
// error (a pipe to the second start) as it goes. The second start lives as long as the window,
// so that a quick failure still falls back and a long run is still remembered; a window whose
// second start has gone (ended by its launcher, say) stays up however much it writes.
TEST_F(MenuEntry, ASecondStartOpensTheSettingsWindowWhateverTheProfile) {
    ProgramHome home;
    const auto bin = install_into(home.root() / "apps");
    ASSERT_FALSE(bin.empty());
    const auto calendar = home.root() / "calendars" / "team.ics";
    home.write_file(calendar, gui_support::one_meeting_calendar(
                                  std::chrono::system_clock::now() + std::chrono::days(3), 30min,
                                  "Planning", "https://meet.example.com/plan"));
    config::Config settings;
    settings.calendar_sources = {{config::IcsSource{calendar.string(), true}}};
    home.write_config(settings);
    home.write_file(home.data_dir() / "setup.done", "done\n");
    Child tray({bin.string()}, home.environment(), home.root() / "tray.out");
    ASSERT_TRUE(tray.started()) << tray.error();
    ASSERT_TRUE(gui_support::wait_for_log(home, "starting overlay", 20s))
        << gui_support::log_tail(home);

    const struct {
        const char* name;
        std::optional<std::string> saved;  // in settings-backend
        bool debug_log;
        bool launcher_goes;    // the second start is killed once the window shows
        bool long_run;         // the window stays open long enough to be remembered
        const char* graphics;  // the back-end the window comes up with
    } profiles[] = {
        {"nothing remembered", std::nullopt, false, false, true, "gl"},
        {"OpenGL remembered", "gl", false, false, false, "gl"},
        {"Vulkan remembered", "vulkan", false, false, false, "vulkan"},
        {"log turned up, launcher gone", std::nullopt, true, true, false, "gl"},
    };
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.name);
        const auto backend_file = home.data_dir() / "settings-backend";
        fs::remove(backend_file);
        if (p.saved) home.write_file(backend_file, *p.saved);
        auto env = home.environment();
        if (p.debug_log) env.push_back("WRENBELL_LOG=debug");
        const int launched = home.log_count("tray: launched settings window");
        const std::string with_graphics =
            std::string("tray: launched settings window (graphics: ") + p.graphics + ")";
        const int launched_with = home.log_count(with_graphics);

        const auto before = std::chrono::steady_clock::now();
        Child again({bin.string()}, env, home.root() / (std::string(p.name) + ".out"));
        ASSERT_TRUE(again.started()) << again.error();
        if (p.launcher_goes) {
            // Ended as soon as it started the settings program, before the window has written
            // a line of its own.
            ASSERT_TRUE(wait_until(
                [&] { return home.log_count("tray: launched settings window") > launched; }, 15s,
                5ms));
            ASSERT_EQ(::kill(again.pid(), SIGKILL), 0);
            ASSERT_TRUE(again.wait_for_exit(5s));
        }
        std::optional<WindowOnScreen> window;
        ASSERT_TRUE(wait_until([&] { return (window = settings_window()).has_value(); }, 15s, 50ms))
            << gui_support::log_tail(home);
        const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - before);
        std::cout << "second start to a visible window (" << p.name << "): " << shown.count()
                  << " ms\n";
        EXPECT_EQ(home.log_count("tray: launched settings window"), launched + 1)
            << gui_support::log_tail(home);
        EXPECT_EQ(home.log_count(with_graphics), launched_with + 1) << gui_support::log_tail(home);
        EXPECT_EQ(home.log_count("dx12"), 0) << gui_support::log_tail(home);
        if (!p.launcher_goes) {
            EXPECT_TRUE(again.running()) << "the second start ended while its window is open";
        }
        if (p.launcher_goes) {
            // Each reload of the settings file is logged, to a pipe nobody reads any more.
            for (unsigned i = 0; i < 3; ++i) {
                settings.alert_minutes = {5 + i};
                home.write_config(settings);
                std::this_thread::sleep_for(2500ms);
            }
            EXPECT_TRUE(settings_window().has_value()) << "the window ended with its launcher";
        }
        if (p.long_run) std::this_thread::sleep_for(15s);
        ASSERT_TRUE(close_settings_window(*window));
        if (!p.launcher_goes) {
            const auto status = again.wait_for_exit(10s);
            ASSERT_TRUE(status) << "the second start stays after its window closed";
            EXPECT_EQ(*status, 0);
        }
        if (p.long_run) {
            EXPECT_EQ(testing_support::read_text(backend_file), p.graphics);
        } else if (p.saved) {
            EXPECT_EQ(testing_support::read_text(backend_file), *p.saved);
        }
        EXPECT_TRUE(tray.running());
    }
    EXPECT_EQ(home.log_count("wrenbell is already running - opening settings"),
              static_cast<int>(std::size(profiles)));
    EXPECT_EQ(home.log_count("starting overlay"), 1) << gui_support::log_tail(home);
}

}  // namespace
