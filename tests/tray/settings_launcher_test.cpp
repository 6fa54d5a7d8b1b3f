/*
 * These tests cover the tray's settings launcher. They check the order in which graphics back-ends
 * are tried, the display names, and the exit and output report texts. They then run the supervisor
 * against a shell script written into a temporary folder: the script records each start in
 * calls.log and exits as `Actions` says for the back-end it was given. RunTimesClock fixes how
 * long each run seems to last, so runs that fall on either side of the long-run threshold need no
 * real waiting. Boxes records error boxes in place of showing them, and LogCapture with logged()
 * checks the log entries. Later tests use the system clock and a "go" file to keep the script
 * running while they check the supervisor thread and the waiting caller.
 */
#include "tray/settings_launcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tray/logged.hpp"

namespace {

using tray_test::has_line;
using tray_test::has_part;
using tray_test::logged;

using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;
using Kind = tray::GraphicsBackend::Kind;

// Builds a back-end list in the given order, so expected try lists read as a list of kinds.
std::vector<tray::GraphicsBackend> backends(std::initializer_list<Kind> kinds) {
    std::vector<tray::GraphicsBackend> out;
    for (Kind k : kinds) out.push_back(tray::GraphicsBackend{k});
    return out;
}

TEST(TryList, FollowsOverrideThenRendererVariableThenSavedAndDefaultOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> listed;
        bool renderer_set;
        std::optional<std::string> saved;
        std::vector<tray::GraphicsBackend> expected;
    };
    // The default order is this platform's: OpenGL, then Vulkan. DirectX 12 and Metal come only
    // from the list.
    ASSERT_EQ(tray::platform_backends(), backends({Kind::gl, Kind::vulkan}));
    // Listed names are trimmed and matched without regard to case, but only the known keys count:
    // "opengl" is not one, while "gl" is. A list with nothing known falls through to the renderer
    // check and then the default order. A listed list keeps duplicates and ignores both the saved
    // choice and the renderer variable. A saved name must match exactly, in lower case, and must
    // be on the platform; otherwise it is ignored.
    const std::vector<Row> rows = {
        {"nothing", {}, false, {}, backends({Kind::gl, Kind::vulkan})},
        {"listed with blanks, empty piece and unknown name",
         " Vulkan , DX12,, opengl",
         false,
         {},
         backends({Kind::vulkan, Kind::dx12})},
        {"listed duplicates kept", "gl,gl", false, "vulkan", backends({Kind::gl, Kind::gl})},
        {"listed metal", "metal", true, {}, backends({Kind::metal})},
        {"listed wins over renderer variable", "gl", true, {}, backends({Kind::gl})},
        {"nothing known listed, renderer set", "opengl", true, {}, backends({Kind::no_override})},
        {"nothing known listed, default order",
         "opengl",
         false,
         {},
         backends({Kind::gl, Kind::vulkan})},
        {"renderer set beats saved", {}, true, "gl", backends({Kind::no_override})},
        {"saved vulkan first", {}, false, "vulkan", backends({Kind::vulkan, Kind::gl})},
        {"saved gl first", {}, false, "gl", backends({Kind::gl, Kind::vulkan})},
        {"saved dx12 is not on this platform",
         {},
         false,
         "dx12",
         backends({Kind::gl, Kind::vulkan})},
        {"saved in capitals ignored", {}, false, "GL", backends({Kind::gl, Kind::vulkan})},
        {"saved metal ignored", {}, false, "metal", backends({Kind::gl, Kind::vulkan})},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tray::build_try_list(row.listed, row.renderer_set, row.saved,
                                       tray::platform_backends()),
                  row.expected)
            << row.name;
    }
    // A platform with all three puts the saved one first and keeps the rest in order.
    const auto all = backends({Kind::dx12, Kind::gl, Kind::vulkan});
    // The saved back-end moves to the front and the others keep their relative order: dx12, gl,
    // vulkan becomes vulkan, dx12, gl.
    EXPECT_EQ(tray::build_try_list({}, false, "vulkan", all),
              backends({Kind::vulkan, Kind::dx12, Kind::gl}));
    // A saved back-end that is already first leaves the list unchanged.
    EXPECT_EQ(tray::build_try_list({}, false, "dx12", all), all);
    // An empty platform list with nothing listed or saved still yields one no_override entry, not
    // an empty list.
    EXPECT_EQ(tray::build_try_list({}, false, {}, {}), backends({Kind::no_override}));
}

TEST(TryList, DisplayNames) {
    EXPECT_EQ(tray::GraphicsBackend{Kind::dx12}.display_name(), "DirectX 12");
    EXPECT_EQ(tray::GraphicsBackend{Kind::gl}.display_name(), "OpenGL");
    EXPECT_EQ(tray::GraphicsBackend{Kind::vulkan}.display_name(), "Vulkan");
    EXPECT_EQ(tray::GraphicsBackend{Kind::metal}.display_name(), "Metal");
    EXPECT_EQ(tray::GraphicsBackend{Kind::no_override}.display_name(), "default graphics");
    // A string that is not a known key, such as "opengl", gets the same fallback name as
    // no_override.
    EXPECT_EQ(tray::display_name("opengl"), "default graphics");
}

// Each report is built from an {exit code, signal} pair. With no signal, codes print in decimal,
// while negative codes print as their 32-bit unsigned value in hex: -1 becomes 0xffffffff. When a
// signal is present, the signal number is reported instead of the code.
TEST(Reports, ExitStatusText) {
    EXPECT_EQ(tray::exit_status_text({1, std::nullopt}), "exit code: 1");
    EXPECT_EQ(tray::exit_status_text({255, std::nullopt}), "exit code: 255");
    EXPECT_EQ(tray::exit_status_text({-1073741819, std::nullopt}), "exit code: 0xc0000005");
    EXPECT_EQ(tray::exit_status_text({-1, std::nullopt}), "exit code: 0xffffffff");
    EXPECT_EQ(tray::exit_status_text({0, 9}), "terminated by signal 9");
}

TEST(Reports, OutputTailKeepsLastSixNonEmptyLines) {
    // Each line is trimmed and blank lines are dropped. The remaining lines are joined with " | ",
    // keeping only the last six, so eight lines give 3 to 8. A byte that is not valid UTF-8 is
    // replaced by a three-byte sequence.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\n\n  \r\n", ""},
        {"one", "one"},
        {"  a  \r\nb\r\r\n\n c", "a | b | c"},  // only one CR before a LF goes
        {"1\n2\n3\n4\n5\n6\n7\n8\n", "3 | 4 | 5 | 6 | 7 | 8"},
        {"bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [bytes, tail] : cases) {
        EXPECT_EQ(tray::output_tail(bytes), tail) << ::testing::PrintToString(bytes);
    }
}

// Each start is timed by two readings of the monotonic clock; this clock makes the i-th run last
// runs[i], so long and short runs need no waiting.
class RunTimesClock final : public core::Clock {
  public:
    explicit RunTimesClock(std::vector<std::chrono::milliseconds> runs) : runs_(std::move(runs)) {}
    core::SystemTime now() const override { return {}; }
    // Even calls start a run and odd calls end it. Run r starts at (r+1) hours and ends runs_[r]
    // later. For {3s, 2s}, the calls return 1h, 1h+3s, 2h, 2h+2s. Runs past the end of the list
    // last 0 ms, and the hour spacing keeps each start after the previous end.
    core::MonoTime monotonic() const override {
        const std::size_t call = calls_++;
        const std::size_t run = call / 2;
        const core::MonoTime start = core::MonoTime{} + std::chrono::hours(run + 1);
        if (call % 2 == 0) return start;
        return start + (run < runs_.size() ? runs_[run] : 0ms);
    }

  private:
    std::vector<std::chrono::milliseconds> runs_;
    // Mutable because monotonic() is const but must count its calls.
    mutable std::size_t calls_ = 0;
};

using Actions = std::map<std::string, std::string>;  // back-end -> shell commands

// A stand-in settings program beside a stand-in tray program: it notes how it was started and
// then does what `actions` says for the back-end in WRENBELL_RENDERER ("unset" when there is none).
struct FakeInstall {
    TempDir dir;
    std::filesystem::path tray_program() const { return dir / "wrenbell"; }
    std::filesystem::path calls_log() const { return dir / "calls.log"; }

    // The script appends "<renderer> <supervised flag> <args>" to calls.log beside itself. It then
    // runs the matching action, and exits 0 for any other renderer. A start recorded as "gl 1
    // --view=settings" means WRENBELL_RENDERER was gl and WRENBELL_SETTINGS_SUPERVISED was 1. The
    // chmod makes the script executable so the supervisor can start it.
    explicit FakeInstall(const Actions& actions) {
        std::string script =
            "#!/bin/sh\n"
            "echo \"${WRENBELL_RENDERER-unset} ${WRENBELL_SETTINGS_SUPERVISED-unset} $*\""
            " >> \"$(dirname \"$0\")/calls.log\"\n"
            "case \"${WRENBELL_RENDERER-unset}\" in\n";
        for (const auto& [backend, action] : actions) {
            script += "  " + backend + ") " + action + " ;;\n";
        }
        script += "  *) exit 0 ;;\nesac\n";
        const auto settings = dir / "wrenbell-settings";
        write_text(settings, script);
        ::chmod(settings.c_str(), 0755);
    }

    // Returns an empty list when calls.log does not exist yet, because the stream fails and the
    // loop never runs.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(calls_log());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Builds the launch directly, so the try list is exactly `tries`; environment variables and
    // any saved choice play no part.
    tray::SettingsLaunch launch(std::vector<tray::GraphicsBackend> tries,
                                std::string view = "--view=settings") const {
        return {dir / "wrenbell-settings", {std::move(view)}, std::move(tries)};
    }
};

struct Boxes {
    std::vector<std::pair<std::string, std::string>> shown;
    // The hooks hold `this` and a pointer to `clock`, so both must outlive the supervisor run that
    // uses them.
    tray::SupervisorHooks hooks(const core::Clock& clock) {
        tray::SupervisorHooks h;
        h.clock = &clock;
        h.show_error_box = [this](const std::string& caption, const std::string& text) {
            shown.emplace_back(caption, text);
        };
        return h;
    }
};

TEST(Supervisor, QuickFailuresOfEveryBackendEndInOneMessageBox) {
    ScopedConfigHome home;
    FakeInstall install(Actions{
        {"dx12", "for i in 1 2 3 4 5 6 7 8 9 10; do echo \"dx12 line $i\" >&2; done; exit 1"},
        {"gl", "exit 1"},
        {"vulkan", "printf 'no device\\r\\n\\n  giving up  \\n' >&2; exit 2"},
    });
    // All three runs last less than 15 s, so each failure counts as a start failure and the next
    // back-end is tried.
    RunTimesClock clock({3s, 2s, 14900ms});
    Boxes boxes;
    LogCapture log;
    tray::run_settings_supervisor(install.launch(backends({Kind::dx12, Kind::gl, Kind::vulkan})),
                                  boxes.hooks(clock));

    EXPECT_EQ(install.calls(),
              (std::vector<std::string>{"dx12 1 --view=settings", "gl 1 --view=settings",
                                        "vulkan 1 --view=settings"}));
    // Each failure is named by the back-end's display name, in try order. Dx12's ten lines are cut
    // to the last six, gl had no output so its exit code stands in, and vulkan's output loses its
    // CR, its blank line and its spaces.
    const std::string failures =
        "DirectX 12: dx12 line 5 | dx12 line 6 | dx12 line 7 | dx12 line 8 | dx12 line 9 | "
        "dx12 line 10\n"
        "OpenGL: exit code: 1\n"
        "Vulkan: no device | giving up";
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, "Wren Bell Settings could not start");
    EXPECT_EQ(boxes.shown[0].second, tray::failure_box_text(failures));
    EXPECT_NE(boxes.shown[0].second.find("Details:\n" + failures + "\n\n"), std::string::npos);
    // Only the first start logs "launched", and it names the first back-end's key.
    EXPECT_TRUE(
        has_line(log, "info wrenbell::tray tray: launched settings window (graphics: dx12)"));
    EXPECT_TRUE(has_line(log,
                         "warning wrenbell::tray wrenbell-settings failed to start with OpenGL: "
                         "exit code: 1"));
    EXPECT_TRUE(
        has_line(log, "warning wrenbell::tray wrenbell-settings output: no device | giving up"));
    EXPECT_TRUE(has_line(log,
                         "error wrenbell::tray wrenbell-settings could not start with any "
                         "graphics backend:\n" +
                             failures));
    // No run lasted long enough, so no back-end is saved for next time.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings-backend"));
}

TEST(Supervisor, BackendThatRanLongIsRememberedAndTriedFirstNextTime) {
    ScopedConfigHome home;
    ScopedEnv listed("WRENBELL_SETTINGS_BACKENDS", std::nullopt);
    ScopedEnv renderer(tray::renderer_backend_variable, std::nullopt);
    FakeInstall install(Actions{{"gl", "echo 'no OpenGL here' >&2; exit 1"}, {"vulkan", "exit 0"}});
    // OpenGL fails after 1 s and falls back; Vulkan then runs for 15 s, which is long enough to be
    // saved.
    RunTimesClock clock({1s, 15s});
    Boxes boxes;
    LogCapture log;
    auto launch = tray::prepare_settings_launch("--view=help", install.tray_program());
    ASSERT_TRUE(launch);
    // The settings program is looked for in the same folder as the tray program.
    EXPECT_EQ(launch->program, install.dir / "wrenbell-settings");
    EXPECT_EQ(launch->args, std::vector<std::string>{"--view=help"});
    tray::run_settings_supervisor(std::move(*launch), boxes.hooks(clock));

    EXPECT_EQ(install.calls(),
              (std::vector<std::string>{"gl 1 --view=help", "vulkan 1 --view=help"}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(read_text(home.data_dir() / "settings-backend"), "vulkan");

    auto next = tray::prepare_settings_launch("--view=settings", install.tray_program());
    ASSERT_TRUE(next);
    // The saved vulkan now leads, and the rest of the platform order follows it.
    EXPECT_EQ(next->tries, backends({Kind::vulkan, Kind::gl}));
}

TEST(Supervisor, OutcomeDependsOnExitAndWhetherTheRunWasLong) {
    struct Row {
        const char* name;
        std::string action;  // of the first back-end, OpenGL; Vulkan always succeeds
        std::chrono::milliseconds run;
        std::size_t starts;
        bool remembered;
        std::string log_line;  // expected among the lines; empty for none in particular
    };
    // The threshold lies between 14.9 s and 15 s. A clean exit saves the back-end only from 15 s
    // on. A quick failure or quick kill moves on to Vulkan, whose 30 s run is then saved. A
    // failure after 20 s is an abnormal exit: there is no fallback and nothing is saved.
    const std::vector<Row> rows = {
        {"clean exit after 14.9 s", "exit 0", 14900ms, 1, false, ""},
        {"clean exit after 15 s", "exit 0", 15s, 1, true, ""},
        {"failure after 14.9 s is a start failure", "exit 1", 14900ms, 2, true,
         "warning wrenbell::tray wrenbell-settings failed to start with OpenGL: exit code: 1"},
        {"failure after 20 s is an abnormal exit", "echo late crash >&2; exit 3", 20s, 1, false,
         "warning wrenbell::tray wrenbell-settings exited abnormally after 20s: exit code: 3"},
        {"killed quickly", "kill -9 $$", 2s, 2, true,
         "warning wrenbell::tray wrenbell-settings failed to start with OpenGL: "
         "terminated by signal 9"},
    };
    for (const auto& row : rows) {
        ScopedConfigHome home;
        FakeInstall install(Actions{{"gl", row.action}, {"vulkan", "exit 0"}});
        RunTimesClock clock({row.run, 30s});
        Boxes boxes;
        LogCapture log;
        tray::run_settings_supervisor(install.launch(backends({Kind::gl, Kind::vulkan})),
                                      boxes.hooks(clock));
        EXPECT_EQ(install.calls().size(), row.starts) << row.name;
        EXPECT_EQ(std::filesystem::exists(home.data_dir() / "settings-backend"), row.remembered)
            << row.name;
        if (!row.log_line.empty()) {
            EXPECT_TRUE(has_line(log, row.log_line)) << row.name;
        }
        EXPECT_TRUE(boxes.shown.empty()) << row.name;
    }
}

TEST(Supervisor, RendererChoiceOfTheUserIsLeftAloneAndFailureShowsNoBox) {
    ScopedConfigHome home;
    // A renderer set by the user makes the try list a single no_override, even though the list
    // variable is set; "opengl" is not a known key anyway.
    ScopedEnv renderer(tray::renderer_backend_variable, "users-choice");
    ScopedEnv supervised("WRENBELL_SETTINGS_SUPERVISED", std::nullopt);
    ScopedEnv listed("WRENBELL_SETTINGS_BACKENDS", "opengl");
    FakeInstall install(Actions{{"users-choice", "echo 'window failed' >&2; exit 1"}});
    RunTimesClock clock({1s});
    Boxes boxes;
    LogCapture log;
    auto launch = tray::prepare_settings_launch("--view=updates", install.tray_program());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->tries, backends({Kind::no_override}));
    tray::run_settings_supervisor(std::move(*launch), boxes.hooks(clock));

    // The supervised variable stays unset here, and the renderer reaches the script untouched.
    EXPECT_EQ(install.calls(), std::vector<std::string>{"users-choice unset --view=updates"});
    // With no back-end to fall back to, even a 1 s failure is logged as an abnormal exit rather
    // than a start failure. The launch line names no graphics back-end.
    EXPECT_EQ(logged(log),
              (std::vector<std::string>{
                  "info wrenbell::tray tray: launched settings window",
                  "warning wrenbell::tray wrenbell-settings output: window failed",
                  "warning wrenbell::tray wrenbell-settings exited abnormally after 1s: "
                  "exit code: 1"}));
    EXPECT_TRUE(boxes.shown.empty());
}

// A settings program that cannot be started (a broken installation) ends the tries at once, and
// the box says why: otherwise a second start would end with nothing on the screen.
TEST(Supervisor, MissingProgramEndsAtOnceWithTheBox) {
    ScopedConfigHome home;
    TempDir empty;
    RunTimesClock clock({});
    Boxes boxes;
    LogCapture log;
    const auto program = empty / "wrenbell-settings";
    // The program does not exist, so the first launch fails with the system error. Gl is never
    // tried, one warning is logged, and the box text names the path and the error.
    tray::run_settings_supervisor({program, {"--view=settings"}, backends({Kind::dx12, Kind::gl})},
                                  boxes.hooks(clock));
    EXPECT_EQ(logged(log),
              std::vector<std::string>{"warning wrenbell::tray failed to launch "
                                       "wrenbell-settings: No such file or directory"});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, "Wren Bell Settings could not start");
    EXPECT_EQ(boxes.shown[0].second,
              tray::failure_box_text("could not start " + program.string() +
                                     ": No such file or directory"));
}

TEST(Supervisor, UnwritableDataFolderOnlyWarns) {
    ScopedConfigHome home;
    // A file in place of the data folder makes saving the 60 s run's back-end fail. The supervisor
    // only warns, and the check matches the prefix because the error text after it varies.
    write_text(home.data_dir(), "a file where the data folder belongs");
    FakeInstall install(Actions{{"gl", "exit 0"}});
    RunTimesClock clock({60s});
    Boxes boxes;
    LogCapture log;
    tray::run_settings_supervisor(install.launch(backends({Kind::gl})), boxes.hooks(clock));
    EXPECT_TRUE(has_part(log,
                         "warning wrenbell::tray could not save the settings graphics "
                         "backend: "));
}

TEST(Supervisor, ChattyOutputIsCappedToItsLastLines) {
    ScopedConfigHome home;
    // Writes 300000 bytes with no newline, then two short lines. The box must show the two last
    // lines right after "OpenGL: ", so the long line is not part of the reported tail.
    FakeInstall install(Actions{{"gl",
                                 "head -c 300000 /dev/zero | tr '\\0' 'x' >&2; "
                                 "printf '\\nnext to last\\nlast\\n' >&2; exit 1"}});
    RunTimesClock clock({1s});
    Boxes boxes;
    tray::run_settings_supervisor(install.launch(backends({Kind::gl})), boxes.hooks(clock));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].second.find("OpenGL: next to last | last\n"), std::string::npos);
}

// The thread's name as the system shows it, for any thread of this process named so.
bool thread_named(const std::string& name) {
    // Reads each thread's name from /proc/self/task/<id>/comm, so this check works only on Linux.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) return true;
    }
    return false;
}

// Whether no "settings-supervisor" thread is left, within a few seconds.
bool supervisor_gone() {
    // Polls up to 500 times, 10 ms apart, so it waits about 5 s at most. The name is the 15-byte
    // form the system keeps.
    for (int i = 0; i < 500 && thread_named("settings-superv"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return !thread_named("settings-superv");
}

// A stand-in that runs until the test lets it go, writing to its standard error meanwhile.
constexpr const char* runs_until_go =
    "while [ ! -e \"$(dirname \"$0\")/go\" ]; do echo still here >&2; sleep 0.05; done; exit 0";

// The waiting caller (a second start of the tray program) sees the settings program's whole run:
// a quick failure falls back to the next back-end, and the call returns only once the window is
// closed. The supervisor is its own thread all the while.
TEST(Supervisor, WaitingCallerReturnsOnlyOnceTheSupervisorHasEnded) {
    ScopedConfigHome home;
    FakeInstall install(
        Actions{{"gl", "echo 'no OpenGL here' >&2; exit 1"}, {"vulkan", runs_until_go}});
    Boxes boxes;
    LogCapture log;
    std::atomic<bool> returned = false;
    // supervise_settings_until_done blocks for the whole run, so it is called from its own thread
    // while the test watches.
    std::thread caller([&] {
        tray::supervise_settings_until_done(install.launch(backends({Kind::gl, Kind::vulkan})),
                                            boxes.hooks(core::system_clock()));
        returned = true;
    });
    // Waits up to about 5 s for the gl failure and the Vulkan start to appear in calls.log.
    for (int i = 0; i < 500 && install.calls().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(install.calls(),
              (std::vector<std::string>{"gl 1 --view=settings", "vulkan 1 --view=settings"}));
    // The Vulkan script keeps looping during this pause, so the caller must still be blocked.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned) << "returned while the settings program runs";
    EXPECT_TRUE(thread_named("settings-superv"));  // the system keeps 15 bytes of a name

    // Creating "go" ends the script's loop with exit 0, which ends the supervisor and releases the
    // caller.
    write_text(install.dir / "go", "");
    caller.join();
    EXPECT_TRUE(returned);
    // The thread lets the caller go as its last step, and is gone a moment later.
    EXPECT_TRUE(supervisor_gone());
    EXPECT_TRUE(has_line(log,
                         "warning wrenbell::tray wrenbell-settings failed to start with OpenGL: "
                         "exit code: 1"));
    EXPECT_TRUE(boxes.shown.empty());
}

// When every back-end fails, the waiting caller shows the box itself, on its own thread: no
// toolkit loop runs in such a process for a box queued from the supervisor's thread.
TEST(Supervisor, WaitingCallerShowsTheBoxOnItsOwnThread) {
    ScopedConfigHome home;
    FakeInstall install(Actions{{"gl", "exit 1"}, {"vulkan", "exit 2"}});
    std::vector<std::thread::id> shown_on;
    // These hooks set only the box callback, so the test can record which thread the box is shown
    // on.
    tray::SupervisorHooks hooks;
    hooks.show_error_box = [&](const std::string& caption, const std::string& text) {
        shown_on.push_back(std::this_thread::get_id());
        EXPECT_EQ(caption, "Wren Bell Settings could not start");
        EXPECT_NE(text.find("OpenGL: exit code: 1\nVulkan: exit code: 2"), std::string::npos);
    };
    LogCapture log;
    tray::supervise_settings_until_done(install.launch(backends({Kind::gl, Kind::vulkan})), hooks);
    // The box must be shown exactly once, on the thread that called supervise_settings_until_done.
    EXPECT_EQ(shown_on, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// A run ends with the settings program, not with the last holder of its standard error: a child
// it left running (a sign-in's browser, say) keeps neither a second start nor the fallback to the
// next back-end waiting. What the program wrote is still reported.
TEST(Supervisor, ARunEndsWithTheSettingsProgramWhateverItsChildrenHold) {
    // Starts `sleep 20` in the background with the script's standard error, then records its pid
    // in "children". The output pipe therefore stays open about 20 s after the script exits. The 5
    // s limit below shows the run ends when the script does.
    const auto leaves_child = [](const std::string& then) {
        return "sleep 20 >&2 & echo $! >> \"$(dirname \"$0\")/children\"; " + then;
    };
    ScopedConfigHome home;
    FakeInstall install(Actions{{"gl", leaves_child("echo 'no OpenGL here' >&2; exit 1")},
                                {"vulkan", leaves_child("sleep 0.3; exit 0")}});
    Boxes boxes;
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    tray::supervise_settings_until_done(install.launch(backends({Kind::gl, Kind::vulkan})),
                                        boxes.hooks(core::system_clock()));
    const auto took = std::chrono::steady_clock::now() - started;
    std::istringstream children(read_text(install.dir / "children"));
    // Kills the leftover sleeps so they do not outlive the test.
    for (int pid = 0; children >> pid;) ::kill(pid, SIGKILL);

    EXPECT_LT(took, 5s);
    EXPECT_EQ(install.calls(),
              (std::vector<std::string>{"gl 1 --view=settings", "vulkan 1 --view=settings"}));
    EXPECT_TRUE(
        has_line(log, "warning wrenbell::tray wrenbell-settings output: no OpenGL here"));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(Supervisor, OtherCallersReturnAtOnce) {
    ScopedConfigHome home;
    FakeInstall install(Actions{{"gl", runs_until_go}});
    Boxes boxes;
    LogCapture log;
    const auto before = std::chrono::steady_clock::now();
    // Starts the supervisor in the background; the call must return within 2 s although the script
    // keeps running.
    tray::start_settings_supervisor(install.launch(backends({Kind::gl})),
                                    boxes.hooks(core::system_clock()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    for (int i = 0; i < 500 && install.calls().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(install.calls(), std::vector<std::string>{"gl 1 --view=settings"});
    EXPECT_TRUE(thread_named("settings-superv"));

    // Let the stand-in end, and the supervisor with it, before the folder goes.
    write_text(install.dir / "go", "");
    EXPECT_TRUE(supervisor_gone());
}

TEST(Launcher, NoOwnFolderMeansNothingStarts) {
    LogCapture log;
    EXPECT_FALSE(tray::prepare_settings_launch("--view=settings", std::nullopt));
    // With no path, or a path with no parent folder, there is no folder to look in: nothing is
    // prepared and one warning is logged per call.
    EXPECT_FALSE(
        tray::prepare_settings_launch("--view=settings", std::filesystem::path("wrenbell")));
    EXPECT_EQ(
        logged(log),
        (std::vector<std::string>{
            "warning wrenbell::tray could not locate wrenbell-settings binary next to wrenbell",
            "warning wrenbell::tray could not locate wrenbell-settings binary next to "
            "wrenbell"}));
}

}  // namespace
