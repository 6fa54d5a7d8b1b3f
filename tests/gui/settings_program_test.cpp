// The real settings program on a (virtual) display: each graphics back-end, the desktop's light
// or dark preference, a second start that switches the first window, and the tray menu's
// "Settings..." through the tray program's launcher.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using gui_support::Child;
using gui_support::ProgramHome;
using gui_support::wait_until;

constexpr const char* kTitle = "^Wren Bell - Settings$";

struct WindowOnScreen {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

std::optional<WindowOnScreen> settings_window() {
    const auto id = gui_support::find_visible_window({"--name", kTitle});
    if (!id) return std::nullopt;
    const auto g = gui_support::window_geometry(*id);
    if (!g) return std::nullopt;
    return WindowOnScreen{*id, (*g)[0], (*g)[1], (*g)[2], (*g)[3]};
}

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

}  // namespace
