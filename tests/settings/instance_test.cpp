/*
 * Covers the settings program's start-up decisions and its single-instance handoff. Argument
 * parsing turns --view and --section into a view and a forwarded request string, and first_view
 * combines that view with setup state and build options. The lock file decides whether a process
 * is the only instance; a second start writes the view request and then the focus file into the
 * data folder for the running instance to pick up. The last tests launch the real program as a
 * child process, checking that the data folder is private and that an unavailable renderer fails
 * quickly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/paths.hpp"
#include "settings/instance.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::write_text;
using Args = std::vector<std::string>;

// The last valid --view wins. Sections are trimmed, lower-cased and stripped of '#': "  Sounds#  "
// becomes "sounds". A section that is empty after that, or longer than 40 characters, is skipped;
// exactly 40 is accepted. The forwarded string puts the view first whatever the argument order,
// and an unknown view, or one with trailing space, gives nothing.
TEST(CommandLine, ViewAndSectionArguments) {
    const struct {
        Args args;
        std::optional<std::string> view;
        std::optional<std::string> forwarded;
    } cases[] = {
        {{"prog"}, std::nullopt, std::nullopt},
        {{"prog", "--view=help"}, "help", "help"},
        {{"prog", "--view=updates"}, "updates", "updates"},
        {{"prog", "--view=Settings", "--view=settings"}, "settings", "settings"},
        {{"prog", "--view=about", "--view=help "}, std::nullopt, std::nullopt},
        {{"prog", "--view=settings", "--section=  Sounds#  "}, "settings", "settings#sounds"},
        {{"prog", "--section=alerts", "--view=help"}, "help", "help#alerts"},
        // An empty or over-long section is skipped and the next one is tried.
        {{"prog", "--view=settings", "--section=  #  ", "--section=" + std::string(41, 'a'),
          "--section=Calendars"},
         "settings",
         "settings#calendars"},
        {{"prog", "--view=settings", "--section=" + std::string(40, 'b')},
         "settings",
         "settings#" + std::string(40, 'b')},
        {{"prog", "--view=settings", "--section="}, "settings", "settings"},
        // A section without a view is not forwarded.
        {{"prog", "--section=sounds"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The last argument labels a failing case.
        EXPECT_EQ(view_argument(c.args), c.view) << c.args.back();
        EXPECT_EQ(forwarded_request(c.args), c.forwarded) << c.args.back();
    }
}

// Help is always honoured. When the folder is known and has no setup.done, every other request
// goes to setup. Updates needs both finished setup and updates built in, and otherwise falls back
// to settings.
TEST(FirstView, ChoiceTable) {
    const struct {
        std::optional<std::string> arg;
        bool setup_done;
        bool folder_known;
        bool updates_in_build;
        View expected;
    } cases[] = {
        {"help", false, true, false, View::help},
        {"help", true, true, true, View::help},
        {std::nullopt, false, true, false, View::setup},
        {"settings", false, true, true, View::setup},
        {"updates", false, true, true, View::setup},
        {"updates", true, true, true, View::updates},
        {"updates", true, true, false, View::settings},
        {"settings", true, true, true, View::settings},
        {std::nullopt, true, true, false, View::settings},
        // Without a data folder there is no setup check.
        {std::nullopt, false, false, false, View::settings},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        if (c.setup_done) write_text(dir / "setup.done", "done\n");
        const auto folder = c.folder_known ? std::optional(dir.path()) : std::nullopt;
        EXPECT_EQ(first_view(c.arg, folder, c.updates_in_build), c.expected)
            << c.arg.value_or("-") << " " << c.setup_done << c.folder_known << c.updates_in_build;
    }
}

TEST(InstanceLock, SecondHolderIsToldItIsHeldElsewhere) {
    testing_support::TempDir dir;
    // The lock creates the missing "nested" folder. A second try, even within the same process,
    // reports HeldElsewhere. After the first lock is released, the lock can be taken again.
    auto first = instance::try_lock_file(dir / "nested", instance::lock_file_name);
    ASSERT_TRUE(std::holds_alternative<instance::Acquired>(first));
    auto second = instance::try_lock_file(dir / "nested", instance::lock_file_name);
    EXPECT_TRUE(std::holds_alternative<instance::HeldElsewhere>(second));
    std::get<instance::Acquired>(first).lock.release();
    auto third = instance::try_lock_file(dir / "nested", instance::lock_file_name);
    EXPECT_TRUE(std::holds_alternative<instance::Acquired>(third));
    // A folder that cannot be made is a failure, not "held".
    write_text(dir / "file", "x");
    // The path runs under a regular file, so the folder cannot be created; that must be Failed,
    // not HeldElsewhere.
    auto blocked = instance::try_lock_file(dir / "file" / "sub", instance::lock_file_name);
    EXPECT_TRUE(std::holds_alternative<instance::Failed>(blocked));
}

TEST(RequestFiles, ViewRequestIsTrimmedAndUsedUpFocusIsReadAsItStands) {
    ScopedConfigHome home;
    EXPECT_EQ(instance::take_view_request(), std::nullopt);
    // The request is written as "<name>.view" in the data folder. Taking it trims it and deletes
    // the file, and a file holding only whitespace gives nothing.
    ASSERT_TRUE(instance::write_request_file(home.data_dir(), "wrenbell-settings", " help#sounds\n"));
    EXPECT_EQ(instance::take_view_request(), "help#sounds");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell-settings.view"));
    write_text(home.data_dir() / "wrenbell-settings.view", "  \n");
    EXPECT_EQ(instance::take_view_request(), std::nullopt);

    EXPECT_EQ(instance::read_focus_request(), std::nullopt);
    write_text(home.data_dir() / "wrenbell-settings.focus", "12-34\n");
    // The focus text comes back untrimmed, trailing newline included.
    EXPECT_EQ(instance::read_focus_request(), "12-34\n");
}

TEST(RequestFiles, FocusText) {
    using namespace std::chrono;
    // The time is written as nanoseconds since the epoch (2 s becomes 2000000000), and times
    // before the epoch become 0.
    EXPECT_EQ(instance::focus_text(42, system_clock::time_point(seconds(2))), "42-2000000000");
    EXPECT_EQ(instance::focus_text(7, system_clock::time_point(seconds(-5))), "7-0");
}

// A second start while another process holds the lock forwards its request and ends with 0,
// opening no window (no display is needed).
TEST(Forwarding, SecondProcessWritesViewThenFocusAndExits) {
    ScopedConfigHome home;
    // DISPLAY is unset, so the child could not open a window. Because this process holds the lock,
    // the child must take the forwarding path.
    ScopedEnv no_display("DISPLAY", std::nullopt);
    auto held = instance::try_lock_file(home.data_dir(), instance::lock_file_name);
    ASSERT_TRUE(std::holds_alternative<instance::Acquired>(held));

    auto run = testing_support::run_process(
        {WRENBELL_SETTINGS_PROGRAM, "--section=  Sounds#  ", "--view=settings"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_text(home.data_dir() / "wrenbell-settings.view"), "settings#sounds");
    const auto focus = read_text(home.data_dir() / "wrenbell-settings.focus");
    EXPECT_NE(focus.find('-'), std::string::npos);

    // Without a view argument only the focus file changes.
    std::filesystem::remove(home.data_dir() / "wrenbell-settings.view");
    run = testing_support::run_process({WRENBELL_SETTINGS_PROGRAM, "--section=sounds"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell-settings.view"));
    // The focus text changes on every forward, so the running instance can tell a new request from
    // an old one.
    EXPECT_NE(read_text(home.data_dir() / "wrenbell-settings.focus"), focus);
}

// The first start makes the data folder, readable by its owner alone: it holds the settings,
// the sources' addresses and their errors.
TEST(FirstStart, MakesAPrivateDataFolder) {
    ScopedConfigHome home;
    ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
    // A back-end this system lacks ends the start right after the single-instance lock.
    ScopedEnv supervised("WRENBELL_SETTINGS_SUPERVISED", "1");
    ScopedEnv renderer("WRENBELL_RENDERER", "metal");
    // With umask 022, a plain mkdir would give 0755, so 0700 shows the program sets the mode
    // itself. The old mask is restored straight after the child ends.
    const mode_t saved = ::umask(022);
    const auto run = testing_support::run_process({WRENBELL_SETTINGS_PROGRAM, "--view=settings"});
    ::umask(saved);
    EXPECT_EQ(run.exit_code, 1);
    struct stat folder {};
    ASSERT_EQ(::stat(home.data_dir().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(Forwarding, UnavailableBackEndFailsAtOnce) {
    ScopedConfigHome home;
    ScopedEnv supervised("WRENBELL_SETTINGS_SUPERVISED", "1");
    // Each renderer name is set in turn for one child; both must give exit code 1 in under 3
    // seconds.
    for (const char* backend : {"dx12", "metal"}) {
        ScopedEnv renderer("WRENBELL_RENDERER", backend);
        const auto started = std::chrono::steady_clock::now();
        auto run = testing_support::run_process({WRENBELL_SETTINGS_PROGRAM, "--view=settings"});
        EXPECT_EQ(run.exit_code, 1) << backend;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
}

}  // namespace
