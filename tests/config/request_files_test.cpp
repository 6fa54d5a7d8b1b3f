#include "config/request_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tray/logged.hpp"

namespace {

using tray_test::has_line;
using tray_test::has_part;

using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// Remembers every view the code under test asked the settings program to open.
struct OpenedViews {
    std::vector<std::string> views;
    tray::OpenSettings opener() {
        return [this](std::string_view view) { views.emplace_back(view); };
    }
};

const core::SystemTime kNow{std::chrono::seconds(1'700'000'000)};

struct RequestCase {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> taken;
    bool file_remains;
};

TEST(ViewRequest, TakesTrimmedTextOnceAndLeavesUnreadableFiles) {
    const std::vector<RequestCase> cases = {
        {"plain", "restart", "restart", false},
        {"blanks and line ends", "  restart\r\n", "restart", false},
        {"wide spaces", "\xC2\xA0settings@1\xE3\x80\x80", "settings@1", false},
        {"empty", "", std::nullopt, false},
        {"blank", " \n\t ", std::nullopt, false},
        {"not UTF-8", "re\xFFstart", std::nullopt, true},
        {"missing", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "wrenbell.view";
        if (c.content) write_text(file, *c.content);
        EXPECT_EQ(tray::take_view_request(dir.path(), "wrenbell"), c.taken) << c.name;
        EXPECT_EQ(std::filesystem::exists(file), c.file_remains) << c.name;
    }
}

TEST(ReopenRequest, AcceptsOnlyAFreshSettingsStamp) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"settings@1700000000", true},
        {"settings@1699999940", true},   // 60 s old
        {"settings@1699999939", false},  // 61 s old
        {"settings@1700000005", true},   // 5 s ahead
        {"settings@1700000006", false},  // 6 s ahead
        {"settings@+1700000000", true},
        {"settings@-1700000000", false},
        {"settings@++1700000000", false},
        {"settings@", false},
        {"settings@+", false},
        {"help@1700000000", false},
        {"Settings@1700000000", false},
        {"settings1700000000", false},
        {"settings@1700 000000", false},
        {"settings@1700000000.0", false},
        {"settings@18446744073709551615", false},
        {"settings@18446744073709551616", false},
    };
    for (const auto& [text, fresh] : cases) {
        EXPECT_EQ(tray::is_fresh_reopen_request(text, kNow), fresh) << text;
    }
}

TEST(StartRequests, DiscardRestartAndOpenSettingsForAFreshReopen) {
    ScopedConfigHome home;
    write_text(home.data_dir() / "wrenbell.view", "restart");
    write_text(home.data_dir() / "wrenbell-reopen.view", "  settings@1699999990\n");
    OpenedViews opened;
    tray::take_start_requests(kNow, opened.opener());
    EXPECT_EQ(opened.views, std::vector<std::string>{"--view=settings"});
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell.view"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell-reopen.view"));
}

TEST(StartRequests, StaleReopenIsRemovedWithoutOpening) {
    ScopedConfigHome home;
    write_text(home.data_dir() / "wrenbell-reopen.view", "settings@1699999939");
    OpenedViews opened;
    tray::take_start_requests(kNow, opened.opener());
    EXPECT_TRUE(opened.views.empty());
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell-reopen.view"));
}

struct FirstRunCase {
    const char* name;
    std::vector<std::string> existing_markers;
    std::size_t sources;
    std::vector<std::pair<std::string, std::string>> markers_after;  // name, content
    bool opens_settings;
};

TEST(FirstRun, WritesOneMarkerOnceAndOpensSettingsWithoutSources) {
    const std::vector<FirstRunCase> cases = {
        {"first start, no sources", {}, 0, {{"setup.started", "started\n"}}, true},
        {"first start with sources", {}, 2, {{"setup.done", "done\n"}}, false},
        {"sources added after a first start",
         {"setup.started"},
         1,
         {{"setup.started", "old"}},
         false},
        {"later start without sources", {"setup.done"}, 0, {{"setup.done", "old"}}, true},
    };
    for (const auto& c : cases) {
        ScopedConfigHome home;
        for (const auto& m : c.existing_markers) write_text(home.data_dir() / m, "old");
        OpenedViews opened;
        LogCapture log;
        tray::first_run_step(c.sources, opened.opener());

        std::vector<std::pair<std::string, std::string>> markers;
        for (const auto& entry : std::filesystem::directory_iterator(home.data_dir())) {
            markers.emplace_back(entry.path().filename(), read_text(entry.path()));
        }
        EXPECT_EQ(markers, c.markers_after) << c.name;
        EXPECT_EQ(opened.views, c.opens_settings ? std::vector<std::string>{"--view=settings"}
                                                 : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(
            has_line(log, "info wrenbell no calendar sources configured — opening settings window"),
            c.opens_settings)
            << c.name;
    }
}

TEST(InstanceLock, SecondHolderIsTurnedAwayUntilTheFirstLetsGo) {
    ScopedConfigHome home;
    OpenedViews opened;
    LogCapture log;

    auto first = tray::take_instance_lock(opened.opener());
    ASSERT_EQ(first.outcome, tray::LockOutcome::held);
    EXPECT_TRUE(first.lock.held());
    EXPECT_TRUE(opened.views.empty());

    // A second open of the file is a separate holder, as in a second process.
    auto second = tray::take_instance_lock(opened.opener());
    EXPECT_EQ(second.outcome, tray::LockOutcome::another_instance);
    EXPECT_FALSE(second.lock.held());
    EXPECT_EQ(opened.views, std::vector<std::string>{"--view=settings"});
    EXPECT_TRUE(has_line(log, "info wrenbell wrenbell is already running - opening settings"));

    first.lock.release();
    auto third = tray::take_instance_lock(opened.opener());
    EXPECT_EQ(third.outcome, tray::LockOutcome::held);
    EXPECT_EQ(opened.views.size(), 1u);
}

TEST(InstanceLock, OtherFailuresWarnAndGoOnWithoutALock) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        LogCapture log;
        OpenedViews opened;
        auto lock = tray::take_instance_lock(opened.opener());
        EXPECT_EQ(lock.outcome, tray::LockOutcome::unavailable);
        EXPECT_TRUE(has_line(log,
                             "warning wrenbell could not acquire single-instance lock: "
                             "configuration error: could not determine system config directory "
                             "- continuing"));
        EXPECT_TRUE(opened.views.empty());
    }
    {
        ScopedConfigHome home;
        write_text(home.data_dir(), "a file where the data folder belongs");
        LogCapture log;
        OpenedViews opened;
        auto lock = tray::take_instance_lock(opened.opener());
        EXPECT_EQ(lock.outcome, tray::LockOutcome::unavailable);
        EXPECT_TRUE(has_part(log, "could not acquire single-instance lock: "));
        EXPECT_TRUE(opened.views.empty());
    }
}

// The settings window's look at the lock: a tray program holding it runs; a lock anyone can take,
// or no data folder at all, means none does, and the look leaves neither lock nor folder behind.
TEST(InstanceProbe, HeldNotHeldAndNoFolder) {
    ScopedConfigHome home;
    OpenedViews opened;
    EXPECT_FALSE(tray::instance_running(home.data_dir() / "missing"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "missing"));

    auto tray_program = tray::take_instance_lock(opened.opener());
    ASSERT_EQ(tray_program.outcome, tray::LockOutcome::held);
    EXPECT_TRUE(tray::instance_running(home.data_dir()));
    EXPECT_TRUE(tray::instance_running(home.data_dir()));  // looking twice takes nothing away

    tray_program.lock.release();
    EXPECT_FALSE(tray::instance_running(home.data_dir()));
    // The look let go at once: a start right after it is the running instance.
    auto next = tray::take_instance_lock(opened.opener());
    EXPECT_EQ(next.outcome, tray::LockOutcome::held);
    EXPECT_TRUE(opened.views.empty());
}

// A window looking again and again, as fast as it can, while tray programs start: each start
// still becomes the running instance, never taking the look for another instance. Four threads
// look, as one window would but more often, so that starts meet looks on a busy machine too. The
// starts begin once a look was made and go on until many looks fell wholly among them, since a
// thread kept waiting could otherwise see a fixed number of starts end unwatched.
TEST(InstanceLock, AWindowLookingAtTheLockNeverTurnsAStartAway) {
    constexpr int least = 1000;  // of starts, and of looks among them
    ScopedConfigHome home;
    std::atomic<bool> stop{false};
    std::atomic<bool> looked{false};
    std::atomic<bool> starting{false};
    std::atomic<int> looks_among_starts{0};
    auto look = [&] {
        while (!stop) {
            const bool among = starting;
            (void)tray::instance_running(home.data_dir());
            if (among && starting) ++looks_among_starts;
            if (!looked.exchange(true)) looked.notify_all();
        }
    };
    std::vector<std::thread> windows;
    for (int i = 0; i < 4; ++i) windows.emplace_back(look);
    looked.wait(false);
    OpenedViews opened;
    int starts = 0;
    int held = 0;
    starting = true;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while ((starts < least || looks_among_starts < least) &&
           std::chrono::steady_clock::now() < give_up) {
        auto lock = tray::take_instance_lock(opened.opener());
        ++starts;
        if (lock.outcome == tray::LockOutcome::held) ++held;
    }
    starting = false;
    stop = true;
    for (auto& window : windows) window.join();
    EXPECT_GE(looks_among_starts.load(), least);
    EXPECT_EQ(held, starts);
    EXPECT_TRUE(opened.views.empty());
}

}  // namespace
