// The frames an untouched settings window draws: the window's own frame pacing over whole pages,
// on a manual clock, so the count is exact whatever the machine's speed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "platform/settings_window.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenbell_settings;
using settings_test::UiHarness;
using testing_support::ManualClock;
using testing_support::ScopedConfigHome;

struct FrameCount {
    int drawn = 0;
    int shown = 0;
};

// The settings window over a sandboxed data folder with the default config.toml, its frames
// run when the frame loop would run them.
struct IdleWindow {
    ScopedConfigHome home;
    ManualClock clock;
    UiHarness ui;  // the window's own size
    std::optional<SettingsApp> app;

    explicit IdleWindow(View view) {
        set_kit_clock(&clock);
        auto loaded = config::load();
        EXPECT_TRUE(loaded.has_value());
        StartupData data;
        data.config = loaded.value_or(config::Config{});
        data.config_stamp = config::file_stamp();
        data.view = view;
        app.emplace(std::move(data), WindowCommands{}, clock);
    }
    ~IdleWindow() { set_kit_clock(nullptr); }

    // Runs the frame loop with nobody touching the window for `settle` and then `span` of the
    // clock, and counts the frames of `span`. Stops early when the loop would sleep until input.
    FrameCount run(std::chrono::seconds settle, std::chrono::seconds span) {
        platform::FramePacer pacer;
        const auto start = clock.monotonic();
        auto last = start;
        FrameCount count;
        while (true) {
            const auto due = pacer.next_frame(last, false, ui.io().WantTextInput);
            if (!due || *due - start >= settle + span) break;
            const auto step = std::max<std::chrono::nanoseconds>(*due - clock.monotonic(), 0ns);
            clock.advance(step);
            ui.io().DeltaTime = std::max(std::chrono::duration<float>(step).count(), 1e-4f);
            last = clock.monotonic();
            ui.frame([this] { app->update(); }, true);
            const bool shown = pacer.finish_frame(take_repaint_deadline(), *ImGui::GetDrawData());
            if (last - start >= settle) {
                ++count.drawn;
                count.shown += shown ? 1 : 0;
            }
        }
        return count;
    }

    // Whether the named item lies (partly) inside the page's scroll area.
    bool in_view(std::string_view name) {
        const auto item = ui.item(name);
        if (!item) return false;
        const float top = 24.0f;
        const float bottom = ui.io().DisplaySize.y - 24.0f;
        return item->max.y > top && item->min.y < bottom;
    }
};

TEST(IdleFrames, AnUntouchedWindowDrawsOnlyOnItsReloadTickUnlessThePreviewIsInView) {
    const struct Case {
        const char* name;
        View view;
        std::uint32_t step;
        const char* section;  // scrolled to by a view request
        bool pointer_over;
        bool update_announced;
        bool preview_in_view;
    } cases[] = {
        {"settings, top", View::settings, 0, nullptr, false, false, false},
        {"settings, top, pointer over", View::settings, 0, nullptr, true, false, false},
        {"settings, travel preview in view", View::settings, 0, "travel", false, false, true},
        // The header's update badge is scrolled away above, the preview below.
        {"settings at Bubble look, update announced", View::settings, 0, "bubble look", false, true, false},
        {"help", View::help, 0, nullptr, false, false, false},
        {"help, pointer over", View::help, 0, nullptr, true, false, false},
        {"wizard step 0", View::setup, 0, nullptr, false, false, false},
        {"wizard step 1", View::setup, 1, nullptr, false, false, false},
        {"wizard step 2", View::setup, 2, nullptr, false, false, false},
        {"wizard step 3", View::setup, 3, nullptr, true, false, false},
        {"wizard step 4", View::setup, 4, nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        IdleWindow window(c.view);
        window.app->setup_step = c.step;
        if (c.update_announced) {
            testing_support::write_text(window.home.data_dir() / "update.available", "99.0.0\n");
            window.app->update_notice = std::string("99.0.0");
        }
        if (c.section) apply_view_request(*window.app, std::string("settings#") + c.section);
        if (c.pointer_over) window.ui.io().MousePos = ImVec2(320.0f, 390.0f);

        const FrameCount count = window.run(2s, 10s);
        EXPECT_EQ(window.in_view("travel preview"), c.preview_in_view) << c.name;
        if (c.update_announced) {
            EXPECT_TRUE(window.ui.item("update badge")) << c.name;
            EXPECT_FALSE(window.in_view("update badge")) << c.name;
        }
        if (c.preview_in_view) {
            // About 30 frames a second, each one a new picture.
            EXPECT_GE(count.drawn, 270) << c.name;
            EXPECT_LE(count.drawn, 320) << c.name;
            EXPECT_GE(count.shown, count.drawn - 1) << c.name;
        } else {
            // The 300 ms reload tick alone, and nothing new to show.
            EXPECT_GE(count.drawn, 30) << c.name;
            EXPECT_LE(count.drawn, 35) << c.name;
            EXPECT_EQ(count.shown, 0) << c.name;
        }
    }
}

}  // namespace
