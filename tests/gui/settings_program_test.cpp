// The real settings program on a (virtual) display: each graphics back-end, the desktop's light
// or dark preference, a second start that switches the first window, the tray menu's
// "Settings..." through the tray program's launcher, the calendars section driven with the
// pointer and the keyboard, and a slider dragged with injected pointer input.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "platform/lock.hpp"
#include "settings/app.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/loopback_server.hpp"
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

class SettingsProgram : public testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
        auto size = gui_support::screen_size();
        ASSERT_TRUE(size);
        width_ = size->first;
        height_ = size->second;
        // Past the wizard, on the settings page.
        home_.write_file(home_.data_dir() / "setup.done", "done\n");
    }

    // The sandbox's environment with the desktop's colour preference in a settings key file.
    std::vector<std::string> environment(const std::vector<std::string>& extra,
                                         const char* scheme = "prefer-dark") const {
        home_.write_file(home_.root() / "config" / "glib-2.0" / "settings" / "keyfile",
                         std::string("[org/gnome/desktop/interface]\ncolor-scheme='") + scheme +
                             "'\n");
        auto env = home_.environment();
        env.push_back("GSETTINGS_BACKEND=keyfile");
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    std::unique_ptr<Child> start(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
        std::vector<std::string> argv{WRENBELL_SETTINGS_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<Child>(argv, env,
                                             home_.root() / ("settings-" + std::to_string(runs_++) + ".out"));
        EXPECT_TRUE(child->started()) << child->error();
        return child;
    }

    std::string output(int run) const {
        return testing_support::read_text(home_.root() / ("settings-" + std::to_string(run) + ".out"));
    }

    // The colour well inside the window's page background, near its top-left corner.
    std::optional<std::array<int, 3>> page_colour(const WindowOnScreen& w) {
        std::string error;
        auto s = gui_support::take_screenshot(width_, height_, error);
        EXPECT_TRUE(s) << error;
        if (!s) return std::nullopt;
        return s->at(w.x + 8, w.y + 8);
    }

    std::optional<gui_support::Screenshot> window_shot() {
        std::string error;
        auto s = gui_support::take_screenshot(width_, height_, error);
        EXPECT_TRUE(s) << error;
        return s;
    }

    ProgramHome home_;
    int width_ = 0;
    int height_ = 0;
    int runs_ = 0;
};

TEST_F(SettingsProgram, OpensWithEachBackEndInTheDesktopsTheme) {
    const struct {
        std::vector<std::string> env;
        const char* scheme;
        std::array<int, 3> background;
        const char* drawn_with;
    } cases[] = {
        {{"WRENBELL_RENDERER=gl", "WRENBELL_SETTINGS_SUPERVISED=1"}, "prefer-dark",
         {0x23, 0x2A, 0x3A}, "OpenGL"},
        {{"WRENBELL_RENDERER=vulkan", "WRENBELL_SETTINGS_SUPERVISED=1"}, "prefer-light",
         {0xDD, 0xE6, 0xF3}, "Vulkan"},
        // No back-end named: OpenGL, or when OpenGL cannot be loaded, SDL's software renderer.
        {{}, "prefer-light", {0xDD, 0xE6, 0xF3}, "OpenGL"},
        {{"MESA_GL_VERSION_OVERRIDE=2.1"}, "prefer-dark", {0x23, 0x2A, 0x3A},
         "software"},
    };
    int run = 0;
    for (const auto& c : cases) {
        const std::string what = c.env.empty() ? "default" : c.env[0];
        auto env = c.env;
        env.push_back("WRENBELL_LOG=info");
        auto program = start({"--view=settings"}, environment(env, c.scheme));
        std::optional<WindowOnScreen> window;
        ASSERT_TRUE(wait_until([&] { return (window = settings_window()).has_value(); }, 10s, 50ms))
            << what << ": no window\n" << output(run);
        EXPECT_EQ(window->width, 640) << what;
        EXPECT_EQ(window->height, 780) << what;
        std::optional<std::array<int, 3>> colour;
        EXPECT_TRUE(wait_until(
            [&] {
                colour = page_colour(*window);
                return colour && std::abs((*colour)[0] - c.background[0]) < 4 &&
                       std::abs((*colour)[2] - c.background[2]) < 4;
            },
            5s, 100ms))
            << what << ": page colour " << (colour ? (*colour)[0] : -1) << ","
            << (colour ? (*colour)[1] : -1) << "," << (colour ? (*colour)[2] : -1);
        // SDL turns SIGTERM into a quit request: the window closes and the program ends well.
        ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
        const auto status = program->wait_for_exit(5s);
        ASSERT_TRUE(status) << what;
        EXPECT_EQ(*status, 0) << what << "\n" << output(run);
        EXPECT_TRUE(wait_until([] { return !settings_window(); }, 3s, 50ms));
        EXPECT_NE(output(run).find(std::string("settings window drawn with ") + c.drawn_with),
                  std::string::npos)
            << output(run);
        ++run;
    }
}

// Sixty starts in a row with the system's own audio driver, which watches for devices on a thread
// of SDL's from the start: none may crash, and none may change its environment once a second
// thread runs, since a thread reading the environment while it changes can crash.
TEST_F(SettingsProgram, StartsAgainAndAgainWithTheSystemsAudioDriver) {
    const auto record = home_.root() / "environment-changes.txt";
    auto env = environment({"WRENBELL_LOG=info", "WRENBELL_SETTINGS_SUPERVISED=1"});
    std::erase_if(env, [](const std::string& e) { return e.starts_with("SDL_AUDIODRIVER="); });
    gui_support::add_environment_audit(env, record);
    for (int start_number = 1; start_number <= 60; ++start_number) {
        const int run = runs_;
        auto program = start({"--view=settings"}, env);
        ASSERT_TRUE(wait_until(
            [&] {
                return output(run).find("settings window drawn with") != std::string::npos ||
                       !program->running();
            },
            10s, 20ms))
            << "start " << start_number << "\n"
            << output(run);
        ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
        const auto status = program->wait_for_exit(5s);
        ASSERT_TRUE(status) << "start " << start_number;
        ASSERT_EQ(*status, 0) << "start " << start_number << "\n" << output(run);
    }
    EXPECT_FALSE(std::filesystem::exists(record)) << testing_support::read_text(record);
    for (const auto& entry : std::filesystem::directory_iterator(home_.data_dir())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("crash-")) << entry.path();
    }
}

// Started where there is no display (over SSH, from a text console), the window ends at once
// and says why, rather than run on unseen and hold the lock that every later start defers to:
// the next start on the display opens its window.
TEST_F(SettingsProgram, WithoutADisplayItEndsAtOnceAndTheNextStartShows) {
    auto env = environment({});
    std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY="); });
    const auto started = std::chrono::steady_clock::now();
    auto hidden = start({"--view=settings"}, env);
    const auto status = hidden->wait_for_exit(10s);
    ASSERT_TRUE(status) << "it ran on without a display\n" << output(0);
    EXPECT_NE(*status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(output(0).find("no display: "), std::string::npos) << output(0);
    EXPECT_TRUE(platform::try_lock_file(home_.data_dir() / "wrenbell-settings.lock"));

    auto shown = start({"--view=settings"}, environment({}));
    EXPECT_TRUE(wait_until([] { return settings_window().has_value(); }, 10s, 50ms)) << output(1);
    ASSERT_EQ(::kill(shown->pid(), SIGTERM), 0);
    EXPECT_TRUE(shown->wait_for_exit(5s));
}

TEST_F(SettingsProgram, SecondStartSwitchesTheFirstWindowAndEnds) {
    auto first = start({"--view=settings"}, environment({}));
    std::optional<WindowOnScreen> window;
    ASSERT_TRUE(wait_until([&] { return (window = settings_window()).has_value(); }, 10s, 50ms))
        << output(0);
    std::this_thread::sleep_for(500ms);
    const auto before = window_shot();
    ASSERT_TRUE(before);

    auto second = start({"--view=help", "--section=Sounds"}, environment({}));
    const auto status = second->wait_for_exit(5s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0);
    // The running window takes the request (the view file goes) and shows another page.
    EXPECT_TRUE(wait_until(
        [&] { return !std::filesystem::exists(home_.data_dir() / "wrenbell-settings.view"); }, 3s,
        50ms));
    EXPECT_TRUE(wait_until(
        [&] {
            auto after = window_shot();
            if (!after) return false;
            int changed = 0;
            for (int y = window->y; y < window->y + 120; ++y) {
                for (int x = window->x; x < window->x + 300; ++x) {
                    const auto a = before->at(x, y);
                    const auto b = after->at(x, y);
                    if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30) ++changed;
                }
            }
            return changed > 50;
        },
        3s, 100ms))
        << "the page did not change";
    EXPECT_TRUE(first->running());
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    EXPECT_TRUE(first->wait_for_exit(5s));
}

// ---- The calendars section ------------------------------------------------------------------

// How far a screen colour is from an expected one (sum over the channels).
int colour_distance(std::array<int, 3> c, unsigned rgb) {
    return std::abs(c[0] - static_cast<int>((rgb >> 16) & 0xFF)) +
           std::abs(c[1] - static_cast<int>((rgb >> 8) & 0xFF)) +
           std::abs(c[2] - static_cast<int>(rgb & 0xFF));
}

constexpr unsigned kMutedDark = 0x8F99AF;   // the handles' dots in the dark theme
constexpr unsigned kAccentDark = 0x6DAEFF;  // filled buttons
constexpr unsigned kWarningDark = 0xF5B04A;  // notes about problems
constexpr int kBelowHeader = 100;           // the window's own header ends above this

// The centres of the rows' drag handles, top to bottom: the dots left of each row's badge.
std::vector<std::pair<int, int>> handle_centres(const gui_support::Screenshot& shot,
                                                const WindowOnScreen& w) {
    std::vector<std::pair<int, int>> centres;
    int first = -1;
    int last = -1;
    long sum_x = 0;
    int count = 0;
    auto flush = [&] {
        if (first >= 0 && last - first >= 10) {
            centres.emplace_back(static_cast<int>(sum_x / count), (first + last) / 2);
        }
        first = last = -1;
        sum_x = 0;
        count = 0;
    };
    for (int y = w.y + kBelowHeader; y < w.y + w.height; ++y) {
        for (int x = w.x + 56; x < w.x + 80; ++x) {
            if (colour_distance(shot.at(x, y), kMutedDark) < 45) {
                if (last >= 0 && y - last > 8) flush();
                if (first < 0) first = y;
                last = y;
                sum_x += x;
                ++count;
            }
        }
    }
    flush();
    return centres;
}

void pointer_out_of_the_way() { ASSERT_TRUE(gui_support::move_pointer_to(0, 0)); }

std::vector<std::string> order_on_disk(const ProgramHome& home) {
    std::vector<std::string> keys;
    auto loaded = config::parse_config(testing_support::read_text(home.config_file()));
    if (!loaded) return keys;
    for (const auto& s : loaded->calendar_sources) keys.push_back(s.source_key());
    return keys;
}

config::Config ics_sources(const std::vector<std::string>& paths) {
    config::Config c;
    for (const auto& p : paths) c.calendar_sources.push_back({config::IcsSource{p, true}});
    return c;
}

// The window state of the headless harness, seeing a tray program run or not as the real window
// does (the notes shown while none runs move what lies below them).
void tray_program_seen(wrenbell_settings::SettingsApp& app, bool runs) {
    app.tray.probe = [runs] { return runs; };
    app.tray.running = runs;
}

// Where the settings page of a window this large shows the named item, with the calendar-link
// form open or not, beside a running tray program: the same page, laid out by the same code in
// the headless harness.
std::optional<settings_test::ItemRect> item_on_settings_page(const config::Config& settings,
                                                             ImVec2 size, std::string_view name,
                                                             bool link_form_open = false) {
    settings_test::UiHarness ui(size);
    wrenbell_settings::StartupData data;
    data.config = settings;
    data.view = wrenbell_settings::View::settings;
    wrenbell_settings::SettingsApp app(std::move(data), wrenbell_settings::WindowCommands{});
    tray_program_seen(app, true);
    app.calendars.ics_link_form.open = link_form_open;
    auto draw = [&] { app.update(); };
    ui.frame(draw, true);
    ui.frame(draw, true);
    return ui.item(name);
}

// The settings window once it has drawn its first frames, and a picture of the screen then. The
// window gets the keyboard first: no window manager hands it out on the test display, and the
// window takes the pointer only while it has the keyboard. Start the program with the pointer
// away from where its window opens (`pointer_out_of_the_way`): a window that opens under the
// pointer shows a hovered button, and takes no click until the pointer has left it once.
std::optional<std::pair<WindowOnScreen, gui_support::Screenshot>> settled_window(int width,
                                                                                 int height) {
    std::optional<WindowOnScreen> window;
    if (!wait_until([&] { return (window = settings_window()).has_value(); }, 10s, 50ms)) {
        return std::nullopt;
    }
    if (!xdotool({"windowfocus", "--sync", window->id})) return std::nullopt;
    std::this_thread::sleep_for(800ms);
    std::string error;
    auto shot = gui_support::take_screenshot(width, height, error);
    if (!shot) return std::nullopt;
    return std::pair{*window, std::move(*shot)};
}

TEST_F(SettingsProgram, DraggingARowReordersTheCalendarsInConfigToml) {
    pointer_out_of_the_way();
    const auto dir = home_.root() / "calendars";
    home_.write_config(ics_sources(
        {(dir / "a.ics").string(), (dir / "b.ics").string(), (dir / "c.ics").string()}));
    // Held as a running tray program holds it: the rows stand right under the header, with no
    // note that the calendars are not checked.
    auto tray_lock = platform::try_lock_file(home_.data_dir() / "wrenbell.lock");
    ASSERT_TRUE(tray_lock);
    auto program = start({}, environment({"WRENBELL_SETTINGS_SUPERVISED=1"}));
    auto settled = settled_window(width_, height_);
    ASSERT_TRUE(settled) << output(0);
    const WindowOnScreen* window = &settled->first;
    const gui_support::Screenshot* shot = &settled->second;
    const auto handles = handle_centres(*shot, *window);
    ASSERT_EQ(handles.size(), 3u);

    // The first row's handle, dragged below the middle of the third row.
    const auto [x, y] = handles[0];
    const int to = handles[2].second + 8;
    auto pos = [](int v) { return std::to_string(v); };
    ASSERT_TRUE(xdotool({"mousemove",
                         pos(x),
                         pos(y),
                         "sleep",
                         "0.2",
                         "mousedown",
                         "1",
                         "sleep",
                         "0.2",
                         "mousemove",
                         pos(x),
                         pos(y + 20),
                         "sleep",
                         "0.2",
                         "mousemove",
                         pos(x),
                         pos((y + to) / 2),
                         "sleep",
                         "0.2",
                         "mousemove",
                         pos(x),
                         pos(to),
                         "sleep",
                         "0.3",
                         "mouseup",
                         "1"}));
    const std::vector<std::string> moved{"ics:" + (dir / "b.ics").string(),
                                         "ics:" + (dir / "c.ics").string(),
                                         "ics:" + (dir / "a.ics").string()};
    EXPECT_TRUE(wait_until([&] { return order_on_disk(home_) == moved; }, 3s, 50ms)) << output(0);
}

// Where the settings page shows the named item once a request has scrolled the named section
// into view, laid out in the headless harness at the window's size on a screen of that size.
std::optional<settings_test::ItemRect> item_in_section(const config::Config& settings, ImVec2 size,
                                                       ImVec2 screen, std::string section,
                                                       std::string_view name) {
    settings_test::UiHarness ui(size);
    wrenbell_settings::StartupData data;
    data.config = settings;
    data.view = wrenbell_settings::View::settings;
    wrenbell_settings::WindowCommands commands;
    commands.screen_size = [screen] { return std::optional(screen); };
    wrenbell_settings::SettingsApp app(std::move(data), commands);
    wrenbell_settings::set_section_request(
        {std::move(section), wrenbell_settings::kit_clock().monotonic()});
    auto draw = [&] { app.update(); };
    for (int i = 0; i < 4; ++i) ui.frame(draw, true);
    return ui.item(name);
}

// The centre of a slider's knob on the screen: the middle of the accent run a little above the
// track, which only the knob's ring reaches. Nothing when no knob is there.
std::optional<int> knob_centre(const gui_support::Screenshot& shot, int from_x, int to_x,
                               int track_y) {
    int first = -1;
    int last = -1;
    for (int x = from_x; x <= to_x; ++x) {
        if (colour_distance(shot.at(x, track_y - 6), kAccentDark) < 60) {
            if (first < 0) first = x;
            last = x;
        }
    }
    if (first < 0 || last - first < 6) return std::nullopt;
    return (first + last) / 2;
}

// A drag injected as XTest input (as remote desktops and on-screen pointer tools send it): the
// Size knob follows the pointer while the button is held, and the value it comes to rest at is
// the one written to config.toml at the release.
TEST_F(SettingsProgram, DraggingTheSizeKnobFollowsThePointerAndSavesTheValue) {
    pointer_out_of_the_way();
    const config::Config settings;
    ASSERT_EQ(settings.bubble_radius, 80.0f);
    home_.write_config(settings);
    auto program = start({"--view=settings"}, environment({"WRENBELL_SETTINGS_SUPERVISED=1"}));
    auto settled = settled_window(width_, height_);
    ASSERT_TRUE(settled) << output(0);
    const WindowOnScreen window = settled->first;
    // A second start scrolls the running window to the section.
    auto second = start({"--view=settings", "--section=Bubble look"}, environment({}));
    ASSERT_TRUE(second->wait_for_exit(5s));

    const ImVec2 window_size(static_cast<float>(window.width), static_cast<float>(window.height));
    const ImVec2 screen(static_cast<float>(width_), static_cast<float>(height_));
    const auto size_row = item_in_section(settings, window_size, screen, "bubble look", "Size");
    ASSERT_TRUE(size_row);
    // The knob's centre runs from half a knob inside the track's ends (40 to 140).
    const float x0 = static_cast<float>(window.x) + size_row->min.x + 11.0f;
    const float x1 = static_cast<float>(window.x) + size_row->max.x - 11.0f;
    const int from_x = window.x + static_cast<int>(size_row->min.x);
    const int to_x = window.x + static_cast<int>(size_row->max.x);
    auto knob_now = [&](const settings_test::ItemRect& row) -> std::optional<int> {
        auto shot = window_shot();
        if (!shot) return std::nullopt;
        return knob_centre(*shot, from_x, to_x, window.y + static_cast<int>(row.centre().y));
    };
    auto near = [](std::optional<int> got, float want) {
        return got && std::abs(static_cast<float>(*got) - want) <= 3.0f;
    };
    auto shown = [](std::optional<int> knob) {
        return knob ? std::to_string(*knob) : std::string("none");
    };
    const float start_x = x0 + (x1 - x0) * 0.4f;
    std::optional<int> knob;
    ASSERT_TRUE(wait_until([&] { return near(knob = knob_now(*size_row), start_x); }, 5s, 100ms))
        << "no Size knob at " << start_x << " (found " << shown(knob) << ")\n"
        << output(0);
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window.id}));

    const int x = static_cast<int>(std::lround(start_x));
    const int y = window.y + static_cast<int>(size_row->centre().y);
    const int to = x + 60;
    auto pos = [](int v) { return std::to_string(v); };
    ASSERT_TRUE(xdotool({"mousemove", pos(x), pos(y), "sleep", "0.2", "mousedown", "1", "sleep",
                         "0.2", "mousemove", pos(x + 20), pos(y), "sleep", "0.15", "mousemove",
                         pos(x + 40), pos(y + 3), "sleep", "0.15", "mousemove", pos(to), pos(y)}));
    // A larger size makes the preview above taller, so the row comes to rest lower.
    const float expected = std::round(40.0f + (static_cast<float>(to) - x0) / (x1 - x0) * 100.0f);
    config::Config larger = settings;
    larger.bubble_radius = expected;
    const auto moved_row = item_in_section(larger, window_size, screen, "bubble look", "Size");
    ASSERT_TRUE(moved_row);
    // Still held: the knob is under the pointer.
    EXPECT_TRUE(wait_until([&] { return near(knob = knob_now(*moved_row), static_cast<float>(to)); },
                           3s, 100ms))
        << "the knob is at " << shown(knob) << ", the pointer at " << to;
    if (const char* folder = std::getenv("WRENBELL_TEST_SCREENSHOTS")) {
        testing_support::run_process(
            {"import", "-window", "root",
             (std::filesystem::path(folder) / "size-knob-dragged.png").string()});
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));

    float saved = 0.0f;
    EXPECT_TRUE(wait_until(
        [&] {
            auto loaded = config::parse_config(testing_support::read_text(home_.config_file()));
            if (loaded) saved = loaded->bubble_radius;
            return std::abs(saved - expected) <= 1.0f;
        },
        3s, 50ms))
        << "config.toml says bubble_radius = " << saved << ", the knob was let go at " << expected;
    EXPECT_TRUE(near(knob = knob_now(*moved_row), static_cast<float>(to))) << shown(knob);
    EXPECT_TRUE(program->running());
}

// Where the window shows an item, laid out by the same page code in the headless harness at the
// window's size, over the window state it starts with.
std::optional<settings_test::ItemRect> item_in_window(wrenbell_settings::StartupData data,
                                                      std::string_view name, ImVec2 size,
                                                      bool tray_runs) {
    settings_test::UiHarness ui(size);
    wrenbell_settings::SettingsApp app(std::move(data), wrenbell_settings::WindowCommands{});
    tray_program_seen(app, tray_runs);
    for (int i = 0; i < 3; ++i) ui.frame([&] { app.update(); }, true);
    return ui.item(name);
}

// A config.toml that does not load: the window says why above the page, a click on a control
// writes nothing, and the person's file stays as it was, byte for byte. The window's start also
// clears away a temporary file that an interrupted save left behind.
TEST_F(SettingsProgram, ASettingsFileThatDoesNotLoadIsShownAndLeftAsItIs) {
    pointer_out_of_the_way();
    const std::string broken =
        "bubble_count = 3\ncalendar_path = \"/home/me/work.ics\n[[calendar_sources]]\n";
    home_.write_file(home_.config_file(), broken);
    // A process that has ended owned this one.
    auto ended = testing_support::run_process({"/bin/sh", "-c", "echo $$"});
    const auto stale =
        home_.data_dir() / (".config.toml.tmp-" + std::to_string(std::stoi(ended.out)) + "-0");
    home_.write_file(stale, "half a file");

    auto program = start({}, environment({"WRENBELL_SETTINGS_SUPERVISED=1"}));
    auto settled = settled_window(width_, height_);
    ASSERT_TRUE(settled) << output(0);
    const WindowOnScreen& window = settled->first;
    EXPECT_FALSE(std::filesystem::exists(stale));

    // The note: outlined in the theme's warning colour, above the page's header.
    const auto& shot = settled->second;
    int warning_pixels = 0;
    for (int y = window.y; y < window.y + kBelowHeader; ++y) {
        for (int x = window.x; x < window.x + window.width; ++x) {
            if (colour_distance(shot.at(x, y), kWarningDark) < 60) ++warning_pixels;
        }
    }
    EXPECT_GT(warning_pixels, 400) << "no note above the page";
    if (const char* folder = std::getenv("WRENBELL_TEST_SCREENSHOTS")) {
        testing_support::run_process(
            {"import", "-window", "root",
             (std::filesystem::path(folder) / "broken-config.png").string()});
    }

    wrenbell_settings::StartupData data;
    data.config_error = config::read_config_text(broken).error().text();
    const auto hour = item_in_window(
        std::move(data), "1 hour",
        ImVec2(static_cast<float>(window.width), static_cast<float>(window.height)), false);
    ASSERT_TRUE(hour);
    ASSERT_TRUE(gui_support::click_at(window.x + static_cast<int>(hour->centre().x),
                                      window.y + static_cast<int>(hour->centre().y)));
    // The pill shows the click, outlined as chosen: the window took it.
    auto outlined = [&](const gui_support::Screenshot& picture) {
        int count = 0;
        for (int y = static_cast<int>(hour->min.y); y < static_cast<int>(hour->max.y); ++y) {
            for (int x = static_cast<int>(hour->min.x); x < static_cast<int>(hour->max.x); ++x) {
                if (colour_distance(picture.at(window.x + x, window.y + y), kAccentDark) < 60) {
                    ++count;
                }
            }
        }
        return count;
    };
    const int before = outlined(shot);
    EXPECT_TRUE(wait_until(
        [&] {
            auto after = window_shot();
            return after && outlined(*after) > before + 50;
        },
        3s, 100ms))
        << output(0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(testing_support::read_text(home_.config_file()), broken);
    EXPECT_TRUE(program->running());
}

TEST_F(SettingsProgram, SignInStartsTheTrayProgramBesideIt) {
    pointer_out_of_the_way();
    if (!testing_support::program_on_path("dbus-run-session") ||
        !testing_support::program_on_path("gnome-keyring-daemon")) {
        GTEST_SKIP() << "no D-Bus session or keyring daemon to keep a sign-in";
    }
    // The settings program of a build with client ids in a folder of its own, with a stand-in
    // tray program that only notes how it was started: its arguments and its standard error,
    // which must not be the settings program's (a launcher's pipe that a sign-in would hold).
    const auto bin = home_.root() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(WRENBELL_SETTINGS_SIGNIN_TEST_PROGRAM, bin / "wrenbell-settings");
    const auto record = home_.root() / "signin-args.txt";
    home_.write_file(bin / "wrenbell",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$(readlink /proc/$$/fd/2)\" > '" +
                         record.string() + ".part' && mv '" + record.string() + ".part' '" +
                         record.string() + "'\n");
    std::filesystem::permissions(bin / "wrenbell", std::filesystem::perms::owner_all);
    // A private session bus with an unlocked keyring, so the token key's store opens.
    std::vector<std::string> argv{
        "dbus-run-session",
        "--",
        "sh",
        "-c",
        "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$0\"",
        (bin / "wrenbell-settings").string()};
    auto program = std::make_unique<Child>(argv, environment({"WRENBELL_SETTINGS_SUPERVISED=1"}),
                                           home_.root() / "settings-0.out");
    ASSERT_TRUE(program->started()) << program->error();
    runs_ = 1;
    auto settled = settled_window(width_, height_);
    ASSERT_TRUE(settled) << output(0);
    const WindowOnScreen* window = &settled->first;
    const gui_support::Screenshot* shot = &settled->second;
    // No calendar yet: the first filled button of the page is "Sign in with Google".
    std::optional<std::pair<int, int>> google;
    for (int y = window->y + kBelowHeader; y < window->y + window->height && !google; ++y) {
        for (int x = window->x + 30; x < window->x + window->width - 30; ++x) {
            if (colour_distance(shot->at(x, y), kAccentDark) < 30) {
                google.emplace(x + 40, y + 18);
                break;
            }
        }
    }
    ASSERT_TRUE(google) << "no filled button";
    ASSERT_TRUE(gui_support::click_at(google->first, google->second));
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(record); }, 5s, 50ms)) << output(0);
    EXPECT_EQ(testing_support::read_text(record), "--oauth-signin\ngoogle\n/dev/null\n");
}

TEST_F(SettingsProgram, AnAddedCalendarLinkIsWatchedByTheRunningTrayProgram) {
    pointer_out_of_the_way();
    testing_support::LoopbackServer server;
    std::atomic<int> fetched{0};
    server.get("/team.ics", [&](const httplib::Request&, httplib::Response& res) {
        ++fetched;
        res.set_content(gui_support::one_meeting_calendar(
                            std::chrono::system_clock::now() + std::chrono::days(3), 30min, "Later",
                            "https://meet.example.com/x"),
                        "text/calendar");
    });
    server.start();
    const auto quiet = home_.root() / "quiet.ics";
    home_.write_file(quiet, gui_support::one_meeting_calendar(
                                std::chrono::system_clock::now() + std::chrono::days(3), 30min,
                                "Later", "https://meet.example.com/later"));
    const config::Config settings = ics_sources({quiet.string()});
    home_.write_config(settings);
    gui_support::Program tray(home_, {});
    ASSERT_TRUE(tray.started()) << tray.error();
    ASSERT_TRUE(gui_support::wait_for_log(home_, "overlay covers", 10s))
        << gui_support::log_tail(home_);

    auto program = start({}, environment({"WRENBELL_SETTINGS_SUPERVISED=1"}));
    auto settled = settled_window(width_, height_);
    ASSERT_TRUE(settled) << output(0);
    const WindowOnScreen* window = &settled->first;
    ASSERT_EQ(handle_centres(settled->second, *window).size(), 1u);
    // Which add buttons there are, and so where "Add .ics link..." stands, depends on the client
    // ids of the build.
    const ImVec2 size(static_cast<float>(window->width), static_cast<float>(window->height));
    const auto add_link = item_on_settings_page(settings, size, "Add .ics link...");
    const auto field = item_on_settings_page(settings, size, "##ics-link", true);
    ASSERT_TRUE(add_link && field);
    const int field_x = window->x + static_cast<int>(field->centre().x);
    const int field_y = window->y + static_cast<int>(field->centre().y);
    const auto before = settled->second.at(field_x, field_y);
    ASSERT_TRUE(gui_support::click_at(window->x + static_cast<int>(add_link->centre().x),
                                      window->y + static_cast<int>(add_link->centre().y)));
    // Typing waits for the form: keys that come before its field has the keyboard are lost.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto now = window_shot();
            return now && now->at(field_x, field_y) != before;
        },
        5s, 100ms));
    ASSERT_TRUE(gui_support::click_at(field_x, field_y));
    std::this_thread::sleep_for(400ms);

    const std::string url = "http://127.0.0.1:" + std::to_string(server.http_port()) + "/team.ics";
    ASSERT_TRUE(xdotool({"type", "--delay", "15", url}));
    // Held down a while: a slow frame that sees a key go down and up again sees no press at all.
    ASSERT_TRUE(xdotool({"keydown", "Return", "sleep", "0.3", "keyup", "Return"}));

    EXPECT_TRUE(wait_until(
        [&] {
            return order_on_disk(home_) ==
                   std::vector<std::string>{"ics:" + quiet.string(), "ics:" + url};
        },
        3s, 50ms))
        << output(0);
    const auto added = std::chrono::steady_clock::now();
    // The tray program checks config.toml every 5 s: one reload starts the new watcher. The limit
    // leaves room for a loaded machine, yet stays under two check periods.
    EXPECT_TRUE(gui_support::wait_for_log(
        home_, "calendar source added or enabled, spawning watcher: ics:<redacted>", 9500ms))
        << gui_support::log_tail(home_);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - added);
    EXPECT_LT(took, 10s);
    std::cout << "added calendar link watched after " << took.count() << " ms\n";
    EXPECT_TRUE(wait_until([&] { return fetched.load() > 0; }, 5s, 50ms));
}

}  // namespace
