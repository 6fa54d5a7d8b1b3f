/*
 * Checks the settings window's state machine outside of any real window, using a sandboxed data
 * folder, a manual clock and a UI harness that runs ImGui frames. It covers view requests and the
 * focus and view files through which another instance switches and raises the window. It covers
 * the two-second reload of config.toml, status.json and update.available, which keeps unsaved
 * edits and never saves over a file that does not load. It also covers frame pacing of an idle
 * window, pointer tracking, start-failure messages, scroll area ids and the update notice file.
 * AppFixture builds the app the way the entry does: it loads the configuration, records the file
 * stamp and installs the manual clock as the kit clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "platform/settings_window.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/entry.hpp"
#include "settings/settings.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "tray/updater.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenbell_settings;
using settings_test::UiHarness;
using testing_support::ManualClock;
using testing_support::ScopedConfigHome;
using testing_support::write_text;

// A window state over a sandboxed data folder with the default config.toml.
struct AppFixture {
    // Points the config and data folder at a temporary place for the fixture's lifetime.
    ScopedConfigHome home;
    ManualClock clock;
    UiHarness ui;
    // Counts calls to the raise command handed to the app.
    int raised = 0;
    // Optional, so the app is built only after the kit clock is installed.
    std::optional<SettingsApp> app;

    explicit AppFixture(View view = View::settings) {
        // The kit clock is global, so it is set here and reset in the destructor; later tests must
        // not use a clock that no longer exists.
        set_kit_clock(&clock);
        auto loaded = config::load();
        EXPECT_TRUE(loaded.has_value());
        StartupData data;
        data.config = loaded.value_or(config::Config{});
        data.config_stamp = config::file_stamp();
        data.view = view;
        // The first window command raises the window and is counted. The second is left empty.
        app.emplace(std::move(data), WindowCommands{[this] { ++raised; }, {}}, clock);
    }
    ~AppFixture() { set_kit_clock(nullptr); }

    void frame() {
        ui.frame([this] { app->update(); }, true);
    }
    void write_outside(const config::Config& c) { ASSERT_TRUE(config::save(c).has_value()); }
    // The focus and view files are how another instance signals this window.
    void focus(const std::string& text) { write_text(home.data_dir() / "wrenbell-settings.focus", text); }
    void view_request(const std::string& text) {
        write_text(home.data_dir() / "wrenbell-settings.view", text);
    }
};

TEST(ViewRequest, SwitchesTheViewAndStoresTheSection) {
    // This build carries no update-signing keys, so "updates" is refused everywhere.
    ASSERT_FALSE(updater::updates_available_in_build());
    // Requests are a view name with an optional "#section". The section is lower-cased, and an
    // empty one counts as none. View names are matched exactly, so "Help" is ignored. "updates"
    // and "about" leave the view as it was, and the setup view gives way only to help, yet a
    // section given with any of these is still stored.
    const struct {
        View start;
        const char* request;
        View expected;
        std::optional<std::string> section;
    } cases[] = {
        {View::help, "settings", View::settings, std::nullopt},
        {View::help, "settings#", View::settings, std::nullopt},
        {View::help, "settings#Calendars", View::settings, "calendars"},
        {View::settings, "help#sounds", View::help, "sounds"},
        {View::setup, "help", View::help, std::nullopt},
        {View::setup, "settings", View::setup, std::nullopt},
        {View::setup, "updates#x", View::setup, "x"},
        {View::settings, "updates", View::settings, std::nullopt},
        {View::help, "about#sounds", View::help, "sounds"},
        {View::help, "Help", View::help, std::nullopt},
    };
    for (const auto& c : cases) {
        AppFixture f(c.start);
        f.ui.frame([&] {
            // The section request is global, so it is cleared each time to keep one case's section
            // from showing up in the next.
            clear_section_request();
            apply_view_request(*f.app, c.request);
        }, true);
        EXPECT_EQ(f.app->view, c.expected) << c.request;
        const auto section = section_request();
        // Compares only the stored section name, or nothing when no request is left.
        EXPECT_EQ(section ? std::optional(section->section) : std::nullopt, c.section) << c.request;
    }
}

TEST(InstanceRequests, ANewFocusTextTakesTheViewRequestAndRaises) {
    AppFixture f;
    f.frame();
    EXPECT_EQ(f.raised, 0);

    // The view request waits until the focus text changes.
    f.view_request("help#alerts");
    f.focus("1-1");
    f.frame();
    EXPECT_EQ(f.app->view, View::help);
    EXPECT_EQ(f.raised, 1);
    // A taken view request is deleted, so it is applied only once.
    EXPECT_FALSE(std::filesystem::exists(f.home.data_dir() / "wrenbell-settings.view"));

    // The same focus text again: nothing happens, even with a new view request waiting.
    f.view_request("settings");
    // The focus text has not changed, so the new view request stays unread.
    f.frame();
    EXPECT_EQ(f.app->view, View::help);
    EXPECT_EQ(f.raised, 1);

    // Deleting the focus file counts as a change.
    std::filesystem::remove(f.home.data_dir() / "wrenbell-settings.focus");
    // The removed focus file counts as a change, so the waiting "settings" request is taken and
    // the window raised again.
    f.frame();
    EXPECT_EQ(f.app->view, View::settings);
    EXPECT_EQ(f.raised, 2);
}

TEST(InstanceRequests, AFocusFileFromEarlierDoesNotRaise) {
    ScopedConfigHome home;
    // A focus file already there at start becomes the starting point instead of a request.
    write_text(home.data_dir() / "wrenbell-settings.focus", "9-9");
    ManualClock clock;
    int raised = 0;
    SettingsApp app(StartupData{}, WindowCommands{[&] { ++raised; }, {}}, clock);
    UiHarness ui;
    ui.frame([&] { app.update(); }, true);
    EXPECT_EQ(raised, 0);
}

TEST(Reload, OutsideChangesAppearAfterTwoSecondsOwnSavesAreNotReadBack) {
    AppFixture f;
    auto outside = f.app->config;
    outside.bubble_count = 7;
    f.write_outside(outside);
    // 1900 ms is short of the two-second check, so the default bubble count of 3 stands.
    f.clock.advance(1900ms);
    f.frame();
    EXPECT_EQ(f.app->config.bubble_count, 3);
    f.clock.advance(100ms);
    f.frame();
    EXPECT_EQ(f.app->config.bubble_count, 7);
    // After a reload, the stored stamp matches the file's, so the same contents are not read
    // again.
    EXPECT_EQ(f.app->config_stamp, config::file_stamp());

    // The window's own save refreshes the stamp, so the next check reloads nothing; an unsaved
    // edit in memory shows that nothing was read.
    f.ui.frame([&] {
        // The save runs inside a frame, as the window's own saves do.
        f.app->config.bubble_count = 4;
        save_settings_now(*f.app);
    }, true);
    // Both copies are changed in memory only. A reload would bring the file's lifetime back and
    // undo the change.
    f.app->config.bubble_lifetime_secs = 99;
    f.app->config_on_disk.bubble_lifetime_secs = 99;  // as if it were on disk
    f.clock.advance(2s);
    f.frame();
    // The value survives, which shows that the check after the app's own save read nothing.
    EXPECT_EQ(f.app->config.bubble_lifetime_secs, 99u);
}

TEST(Reload, BrokenFileIsIgnoredUntilAValidEdit) {
    AppFixture f;
    // Unclosed TOML: the last good configuration stays in use.
    write_text(f.home.data_dir() / "config.toml", "bubble_count = [\n");
    f.clock.advance(2s);
    f.frame();
    EXPECT_EQ(f.app->config.bubble_count, 3);
    auto valid = config::Config{};
    valid.bubble_count = 5;
    f.write_outside(valid);
    f.clock.advance(2s);
    f.frame();
    // The next valid write is loaded at the following check.
    EXPECT_EQ(f.app->config.bubble_count, 5);
}

TEST(Reload, AnUnsavedSliderChangeSurvivesAnOutsideChange) {
    AppFixture f;
    // The edited opacity differs from config_on_disk, so it counts as the user's own change.
    f.app->config.bubble_opacity = 0.4f;  // a drag still in progress
    auto outside = f.app->config_on_disk;
    outside.calendar_sources.push_back(
        config::ConfiguredCalendarSource{config::OAuthSource{"google", "a@example.com"}});
    f.write_outside(outside);
    f.clock.advance(2s);
    f.frame();
    EXPECT_EQ(f.app->config.calendar_sources.size(), 1u);
    // The outside source arrives while the unsaved opacity is kept.
    EXPECT_FLOAT_EQ(f.app->config.bubble_opacity, 0.4f);
}

// While config.toml does not load, the window says why above the page and writes nothing over
// the file; once it loads again, what the user changed meanwhile is made over the mended file.
TEST(Reload, AFileThatDoesNotLoadIsShownAndNeverSavedOver) {
    ScopedConfigHome home;
    ManualClock clock;
    set_kit_clock(&clock);
    const auto file = home.data_dir() / "config.toml";
    // bubble_count 0 is outside its range, so the load fails, and calendar_path is there to show
    // that the file's other content is kept later.
    const std::string broken = "bubble_count = 0\ncalendar_path = \"/keep.ics\"\n";
    write_text(file, broken);
    auto loaded = config::load();
    ASSERT_FALSE(loaded);
    StartupData data;  // as the entry makes it
    data.config_error = loaded.error().text();
    data.config_stamp = config::file_stamp();
    SettingsApp app(std::move(data), WindowCommands{}, clock);
    // A tall display lays out the whole page at once, so the Verbose option can be found without
    // scrolling.
    UiHarness ui(ImVec2(640, 4800));
    auto draw = [&] { app.update(); };
    ui.frame(draw, true);
    ASSERT_TRUE(ui.drawn("config error"));
    EXPECT_EQ(app.config_error, "configuration error: bubble_count 0 is out of range (1\u201330)");

    // A click, in frames of the whole window.
    ui.io().MousePos = ui.find("Verbose").centre();
    // A click takes three frames: move the pointer there, press, release.
    ui.frame(draw, true);
    ui.io().MouseDown[0] = true;
    ui.frame(draw, true);
    ui.io().MouseDown[0] = false;
    ui.frame(draw, true);
    EXPECT_EQ(app.config.display_mode, config::DisplayMode::Verbose);
    // The setting changed in memory, but the file is left exactly as it was.
    EXPECT_EQ(testing_support::read_text(file), broken);
    EXPECT_TRUE(ui.drawn("config error"));

    // After the next check loads the mended file, the change made meanwhile is written over it.
    // The file's count of 5 and its calendar path are kept.
    write_text(file, "bubble_count = 5\ncalendar_path = \"/keep.ics\"\n");
    clock.advance(2s);
    ui.frame(draw, true);
    EXPECT_FALSE(app.config_error);
    EXPECT_FALSE(ui.drawn("config error"));
    const auto mended = config::load().value();
    EXPECT_EQ(mended.display_mode, config::DisplayMode::Verbose);
    EXPECT_EQ(mended.bubble_count, 5);
    EXPECT_EQ(mended.calendar_path, "/keep.ics");
    set_kit_clock(nullptr);
}

TEST(Reload, StatusAndUpdateNoticeAreReRead) {
    AppFixture f;
    write_text(f.home.data_dir() / "status.json",
               "{\"" + source_status::status_key("ics:/tmp/a.ics") +
                   R"(": {"last_error": "boom", "last_error_at": null, "first_error_at": null}})");
    // The notice's version is read with spaces and the line end trimmed.
    write_text(f.home.data_dir() / "update.available", " 9.0.0 \n");
    f.clock.advance(2s);
    f.frame();
    const auto* status = source_status::find(f.app->source_statuses, "ics:/tmp/a.ics");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->last_error, "boom");
    EXPECT_EQ(f.app->update_notice, "9.0.0");
}

TEST(Reload, ReapplyCoversEveryKey) {
    // reapply_changes(base, edited, disk) takes edited's value where it differs from base, and
    // disk's value otherwise. Every key is set here so that a key left out of the merge would fail
    // the comparison.
    config::Config edited;
    edited.calendar_path = "/tmp/x.ics";
    edited.calendar_selection["google:a@b"] = {"primary"};
    edited.alert_minutes = {1};
    edited.bubble_count = 9;
    edited.bubble_lifetime_secs = 60;
    edited.bubble_opacity = 0.3f;
    edited.bubble_color = {1.0f, 0.0f, 0.0f};
    edited.bubble_radius = 50.0f;
    edited.bubble_shape = config::BubbleShape::Hexagon;
    edited.bubble_path = config::BubblePath::Wave;
    edited.alert_sound = config::AlertSound::Bell;
    edited.alert_sound_file = "/a.wav";
    edited.pop_sound = true;
    edited.pop_sound_kind = config::PopSoundKind::Bloop;
    edited.pop_sound_file = "/b.wav";
    edited.alert_sound_start = 1.0f;
    edited.alert_sound_secs = 2.0f;
    edited.pop_sound_start = 0.5f;
    edited.pop_sound_secs = 1.5f;
    edited.sound_volume = 0.9f;
    edited.bubble_speed = 1.5f;
    edited.display_mode = config::DisplayMode::Verbose;
    edited.server_url = "https://example.com";
    edited.autostart = true;
    edited.show_tray_title = false;
    edited.update_notices = true;
    edited.show_over_fullscreen = false;
    EXPECT_EQ(reapply_changes(config::Config{}, edited, config::Config{}), edited);
    // Unchanged keys take the file's value, and so does the source list, which changes only
    // entry by entry through its own edits.
    config::Config disk;
    disk.bubble_count = 6;
    disk.calendar_sources.push_back(config::ConfiguredCalendarSource{config::IcsSource{"/b.ics"}});
    config::Config only_autostart;
    only_autostart.autostart = true;
    only_autostart.calendar_sources.push_back(
        config::ConfiguredCalendarSource{config::IcsSource{"/a.ics"}});
    // Only autostart differs from base, so bubble_count comes from disk, and the source list comes
    // from disk even though the edited copy has its own.
    const auto merged = reapply_changes(config::Config{}, only_autostart, disk);
    EXPECT_EQ(merged.bubble_count, 6);
    EXPECT_TRUE(merged.autostart);
    EXPECT_EQ(merged.calendar_sources, disk.calendar_sources);
}

TEST(Frame, AsksForTheNextFrameWithin300Milliseconds) {
    AppFixture f;
    f.frame();
    const auto deadline = take_repaint_deadline();
    ASSERT_TRUE(deadline.has_value());
    // Each frame asks for another within 300 ms, so reload checks keep running.
    EXPECT_LE(*deadline - f.clock.monotonic(), 300ms);
}

// ---- Frames of an untouched window: the window's own frame pacing over whole pages on the
// manual clock, so the count is exact whatever the machine's speed.

struct FrameCount {
    // Frames that ran after the settle time, whether or not they produced a new picture.
    int drawn = 0;
    // Of those, the frames whose picture was new and presented.
    int shown = 0;
};

// Runs the frame loop with nobody touching the window for `settle` and then `span` of the
// clock, and counts the frames of `span`. Stops early when the loop would sleep until input.
FrameCount idle_frames(AppFixture& f, std::chrono::seconds settle, std::chrono::seconds span) {
    // Uses the window's own frame pacer, so the counts follow its real timing rules.
    platform::FramePacer pacer;
    const auto start = f.clock.monotonic();
    auto last = start;
    FrameCount count;
    while (true) {
        // No due time means the loop would sleep until input, so counting stops.
        const auto due = pacer.next_frame(last, false, platform::caret_blink_due());
        if (!due || *due - start >= settle + span) break;
        // The step is clamped at zero when the due time has already passed.
        const auto step = std::max<std::chrono::nanoseconds>(*due - f.clock.monotonic(), 0ns);
        f.clock.advance(step);
        // ImGui needs a positive DeltaTime, hence the floor of 1e-4 s.
        f.ui.io().DeltaTime = std::max(std::chrono::duration<float>(step).count(), 1e-4f);
        last = f.clock.monotonic();
        f.frame();
        // The pacer gets the frame's repaint deadline and draw data and reports whether the frame
        // was shown.
        const bool shown = pacer.finish_frame(take_repaint_deadline(), *ImGui::GetDrawData());
        // Frames in the settle time are run but not counted.
        if (last - start >= settle) {
            ++count.drawn;
            count.shown += shown ? 1 : 0;
        }
    }
    return count;
}

// Whether the named item lay (partly) inside the page's scroll area in the last frame.
bool in_view(const UiHarness& ui, std::string_view name) {
    // An item that was not drawn in the last frame is not in view.
    const auto item = ui.item(name);
    if (!item) return false;
    // The 24 px at the top and at the bottom are treated as outside the scroll area.
    return item->max.y > 24.0f && item->min.y < ImGui::GetIO().DisplaySize.y - 24.0f;
}

TEST(Frame, AnUntouchedWindowDrawsOnlyOnItsReloadTickUnlessThePreviewIsInView) {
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
        {"settings at Bubble look, update announced", View::settings, 0, "bubble look", false,
         true, false},
        {"help", View::help, 0, nullptr, false, false, false},
        {"help, pointer over", View::help, 0, nullptr, true, false, false},
        {"wizard step 0", View::setup, 0, nullptr, false, false, false},
        {"wizard step 1", View::setup, 1, nullptr, false, false, false},
        {"wizard step 2", View::setup, 2, nullptr, false, false, false},
        {"wizard step 3", View::setup, 3, nullptr, true, false, false},
        {"wizard step 4", View::setup, 4, nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        AppFixture f(c.view);
        // setup_step matters only for the setup view.
        f.app->setup_step = c.step;
        if (c.update_announced) {
            write_text(f.home.data_dir() / "update.available", "99.0.0\n");
            f.app->update_notice = std::string("99.0.0");
        }
        if (c.section) apply_view_request(*f.app, std::string("settings#") + c.section);
        // Puts the pointer inside the window without moving it afterwards.
        if (c.pointer_over) f.ui.io().MousePos = ImVec2(320.0f, 390.0f);

        // 2 s to settle, then 10 s counted.
        const FrameCount count = idle_frames(f, 2s, 10s);
        EXPECT_EQ(in_view(f.ui, "travel preview"), c.preview_in_view) << c.name;
        if (c.update_announced) {
            EXPECT_TRUE(f.ui.item("update badge")) << c.name;
            EXPECT_FALSE(in_view(f.ui, "update badge")) << c.name;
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

TEST(Frame, AFieldWithTheKeyboardDrawsWhenItsCaretBlinks) {
    AppFixture f;
    f.frame();
    // A click in the field gives it the keyboard.
    const auto field = f.ui.find("custom minutes").centre();
    f.ui.io().MousePos = field;
    f.ui.io().MouseDown[0] = true;
    f.frame();
    f.ui.io().MouseDown[0] = false;
    f.frame();
    ASSERT_TRUE(f.ui.io().WantTextInput);

    // Ten blinks of 1.2 s: the caret goes off and on twenty times, each change shown, with no
    // frames between the changes beyond the reload tick's.
    const FrameCount count = idle_frames(f, 2s, 12s);
    // 12 s of 1.2 s blinks is ten blinks, each turning the caret off and on: 20 changes.
    EXPECT_NEAR(count.shown, 20, 1);
    // 12 × (3 + 2) = 60: per second, the reload tick's three frames (1000 / 300 in integer
    // division) plus two for blinks.
    EXPECT_LE(count.drawn, 12 * (1000 / 300 + 2));
}

// ---- Where the window sees the pointer: the back-end's global state, unless the window's own
// motion events are newer.

TEST(Pointer, MotionEventsStandUntilTheGlobalStateMovesOnItsOwn) {
    using Point = platform::PointerTracker::Point;
    // One step before a frame: what came in, then what the global state said at the frame.
    struct Step {
        // The input that arrives before the frame.
        enum Kind { none, move, press, release, leave } kind;
        Point at;           // move: where
        std::optional<Point> global;
        std::optional<Point> seen;  // what the frame uses
    };
    const std::optional<Point> nowhere;
    const struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"without motion events the global state is all there is",
         {{Step::none, {}, Point{5, 5}, Point{5, 5}},
          {Step::none, {}, nowhere, nowhere},
          {Step::none, {}, Point{7, 8}, Point{7, 8}}}},
        // Injected input: the global state holds the press's place through the drag.
        {"a drag follows its motion events while the global state stays",
         {{Step::move, {100, 50}, Point{10, 10}, Point{100, 50}},
          {Step::press, {}, Point{100, 50}, Point{100, 50}},
          {Step::move, {120, 51}, Point{100, 50}, Point{120, 51}},
          {Step::none, {}, Point{100, 50}, Point{120, 51}},
          {Step::move, {160, 50}, Point{100, 50}, Point{160, 50}},
          {Step::none, {}, Point{100, 50}, Point{160, 50}},
          {Step::release, {}, Point{160, 50}, Point{160, 50}},
          {Step::none, {}, Point{160, 50}, Point{160, 50}}}},
        {"the global state wins once it moves without an event",
         {{Step::move, {30, 30}, Point{30, 30}, Point{30, 30}},
          {Step::none, {}, Point{30, 30}, Point{30, 30}},
          {Step::none, {}, Point{-40, 12}, Point{-40, 12}},
          {Step::none, {}, Point{-40, 12}, Point{-40, 12}},
          {Step::move, {2, 3}, Point{-40, 12}, Point{2, 3}}}},
        {"leaving without a button puts the pointer nowhere until it moves again",
         {{Step::move, {30, 30}, Point{1, 1}, Point{30, 30}},
          {Step::leave, {}, Point{1, 1}, nowhere},
          {Step::none, {}, Point{1, 1}, nowhere},
          {Step::move, {4, 9}, Point{1, 1}, Point{4, 9}}}},
        {"a drag that leaves the window keeps following",
         {{Step::move, {30, 30}, Point{30, 30}, Point{30, 30}},
          {Step::press, {}, Point{30, 30}, Point{30, 30}},
          {Step::leave, {}, Point{30, 30}, Point{30, 30}},
          {Step::move, {-25, 30}, Point{30, 30}, Point{-25, 30}},
          {Step::none, {}, Point{30, 30}, Point{-25, 30}},
          {Step::release, {}, Point{-25, 30}, Point{-25, 30}},
          {Step::leave, {}, Point{-25, 30}, nowhere}}},
    };
    for (const auto& c : cases) {
        // A fresh tracker for each case, so no position carries over between cases.
        platform::PointerTracker tracker;
        int n = 0;
        for (const auto& step : c.steps) {
            switch (step.kind) {
                case Step::none: break;
                case Step::move: tracker.moved(step.at); break;
                case Step::press: tracker.button(0, true); break;
                case Step::release: tracker.button(0, false); break;
                case Step::leave: tracker.left(); break;
            }
            // Each step feeds its input first, then asks what the frame sees given that frame's
            // global state; n numbers the frames in failure messages.
            EXPECT_EQ(tracker.frame(step.global), step.seen) << c.name << ", frame " << n;
            ++n;
        }
    }
}

TEST(StartFailure, SupervisedStartsOnlyWriteTheLine) {
    // The variable only has to exist; an empty value marks the start as supervised.
    testing_support::ScopedEnv supervised("WRENBELL_SETTINGS_SUPERVISED", "");
    testing::internal::CaptureStderr();
    report_start_failure("no GPU");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wrenbell-settings: could not start: no GPU\n");
    // The dialog text ends with the support address from the build settings.
    EXPECT_EQ(start_failure_text("no GPU"),
              std::string("The Settings window failed to start.\n\nno GPU\n\nPlease email this "
                          "message to ") + build_settings::support_email + ".");
}

TEST(StartFailure, APanicOffTheMainThreadIsOneLine) {
    std::string captured;
    // The panic is raised on another thread, and stderr is captured on that same thread.
    std::thread worker([&] {
        testing::internal::CaptureStderr();
        // With the optional first member empty, "<unknown>" appears after "panicked at".
        on_panic(logging::CrashInfo{std::nullopt, std::string("boom")});
        captured = testing::internal::GetCapturedStderr();
    });
    worker.join();
    EXPECT_EQ(captured, "wrenbell-settings: panicked at <unknown>:\nboom\n");
}

TEST(Page, EachViewAndWizardStepKeepsItsOwnScrollArea) {
    std::set<std::string> ids;
    // Settings, help, updates and two setup steps make five ids, which must all differ.
    for (View v : {View::settings, View::help, View::updates}) ids.insert(scroll_area_id(v, 0));
    ids.insert(scroll_area_id(View::setup, 0));
    ids.insert(scroll_area_id(View::setup, 1));
    EXPECT_EQ(ids.size(), 5u);
}

TEST(UpdateNotice, ReadsOnlyNewerVersions) {
    testing_support::TempDir dir;
    const update::Version running{0, 1, 22};
    const struct {
        std::optional<std::string> content;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},      {" 0.2.0 \n", "0.2.0"}, {"0.1.23", "0.1.23"},
        {"0.1.22\n", std::nullopt},        {"0.1.9", std::nullopt}, {"01.2.3", std::nullopt},
        {"1.2", std::nullopt},             {"v1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "update.available");
        if (c.content) write_text(dir / "update.available", *c.content);
        // Only a plain three-part version newer than 0.1.22 is read. 0.1.9 is older because the
        // parts compare as numbers (9 < 22), and a leading zero, two parts or a "v" prefix are
        // refused.
        EXPECT_EQ(updater::read_update_notice(dir.path(), running), c.expected)
            << c.content.value_or("(none)");
    }
    // Writing creates the missing folder and stores the version with a line end.
    ASSERT_TRUE(updater::write_update_notice(dir / "sub", std::string("1.0.0")));
    EXPECT_EQ(testing_support::read_text(dir / "sub" / "update.available"), "1.0.0\n");
    // No version removes the notice file.
    ASSERT_TRUE(updater::write_update_notice(dir / "sub", std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "update.available"));
}

}  // namespace
