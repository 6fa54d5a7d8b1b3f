// The real tray program on a (virtual) display, in folders of its own: test reminders, a meeting
// from a calendar file, configuration reloads, the restart request, a second instance, and the
// tray icon's menu in a tray host.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "config/logging.hpp"
#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "platform/autostart.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace {

using namespace std::chrono_literals;
using gui_support::Child;
using gui_support::log_tail;
using gui_support::Program;
using gui_support::ProgramHome;
using gui_support::Screenshot;
using gui_support::wait_for_log;
using gui_support::wait_until;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kOverlayUp = "overlay covers";

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ProgramOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
        auto size = gui_support::screen_size();
        ASSERT_TRUE(size) << "the size of the screen cannot be read";
        width_ = size->first;
        height_ = size->second;
    }

    std::optional<Screenshot> shot() {
        std::string error;
        auto taken = gui_support::take_screenshot(width_, height_, error);
        EXPECT_TRUE(taken) << error;
        return taken;
    }

    // Pixels that differ from `before` by more than a little in any channel.
    static int changed_pixels(const Screenshot& before, const Screenshot& after) {
        int count = 0;
        for (std::size_t i = 0; i + 2 < after.rgb.size() && i + 2 < before.rgb.size(); i += 3) {
            const int d = std::abs(after.rgb[i] - before.rgb[i]) +
                          std::abs(after.rgb[i + 1] - before.rgb[i + 1]) +
                          std::abs(after.rgb[i + 2] - before.rgb[i + 2]);
            if (d > 12) ++count;
        }
        return count;
    }

    // Pixels with a colour: the cards' tinted fill and rim. The empty screen has none: it is
    // black until the compositor first paints it, and then grey.
    static int tinted_pixels(const Screenshot& s) {
        int count = 0;
        for (std::size_t i = 0; i + 2 < s.rgb.size(); i += 3) {
            const auto [lo, hi] = std::minmax({s.rgb[i], s.rgb[i + 1], s.rgb[i + 2]});
            if (hi - lo > 10) ++count;
        }
        return count;
    }

    // Three cards of the default size cover some 25,000 pixels each; the first frames of their
    // fade-in show less.
    static constexpr int kSomeCard = 500;
    static constexpr int kAllCards = 40000;

    config::Config settings_with(const std::filesystem::path& calendar) {
        config::Config settings;
        settings.calendar_sources = {{config::IcsSource{calendar.string(), true}}};
        return settings;
    }

    // A calendar with nothing in the next days, so that no reminder comes while a test looks.
    std::filesystem::path quiet_calendar(const ProgramHome& home) {
        const auto path = home.root() / "quiet.ics";
        home.write_file(path, gui_support::one_meeting_calendar(
                                  std::chrono::system_clock::now() + std::chrono::days(3), 30min,
                                  "Later", "https://meet.example.com/later"));
        return path;
    }

    int width_ = 0;
    int height_ = 0;
};

// Both test switches show a reminder at once, without a calendar and beside no other instance.
TEST_F(ProgramOnDisplay, TestSwitchesShowBubblesAtOnce) {
    for (const char* option : {"--test-notification", "--test-welcome"}) {
        SCOPED_TRACE(option);
        ProgramHome home;
        const auto start = Clock::now();
        Program program(home, {option});
        ASSERT_TRUE(program.started()) << program.error();

        std::optional<long long> logged_ms;
        std::optional<long long> shown_ms;
        int tinted = 0;
        wait_until(
            [&] {
                if (!logged_ms && home.log_count("test mode \u2014 spawned cards on") > 0) {
                    logged_ms = ms_since(start);
                }
                const auto now_ms = ms_since(start);
                if (auto s = shot()) {
                    tinted = tinted_pixels(*s);
                    if (!shown_ms && tinted > kSomeCard) shown_ms = now_ms;
                }
                return logged_ms && tinted > kAllCards;
            },
            8s, 0ms);
        ASSERT_TRUE(logged_ms) << log_tail(home);
        ASSERT_TRUE(shown_ms) << "no bubble on the screen\n" << log_tail(home);
        EXPECT_GT(tinted, kAllCards) << "too few card pixels";
        EXPECT_EQ(home.log_count("test mode \u2014 spawned cards on 1 monitor(s)"), 1)
            << log_tail(home);
        // The start line, and the loop's first update: the empty list of the source "test".
        EXPECT_EQ(home.log_count("test mode \u2014 spawning test notifications immediately"), 1)
            << log_tail(home);
        EXPECT_TRUE(wait_for_log(home, "calendar update (***): 0 events", 2s)) << log_tail(home);
        // The reminder runs the same loop as a normal start: it goes on after its cards.
        EXPECT_TRUE(program.running()) << log_tail(home);
        // A test run takes no lock and starts no watcher.
        EXPECT_EQ(home.log_count("starting overlay"), 0);
        EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell.lock"));

        std::cout << option << ": log line after " << *logged_ms << " ms, first bubble on the "
                  << "screen seen by " << *shown_ms << " ms\n";
        RecordProperty(std::string(option + 2) + "_log_ms", static_cast<int>(*logged_ms));
        RecordProperty(std::string(option + 2) + "_screen_ms", static_cast<int>(*shown_ms));

        program.stop();
        // The bubbles go with the program.
        EXPECT_TRUE(wait_until(
            [&] {
                auto s = shot();
                return s && tinted_pixels(*s) == 0;
            },
            3s, 50ms));
    }
}

// The Debian package as a user would get it: its control data, and the programs unpacked into a
// throw-away root (no installation into the system) showing the test reminder, and writing a
// start-at-sign-in entry that names the unpacked program rather than the build folder.
TEST_F(ProgramOnDisplay, PackageUnpackedIntoAThrowAwayRootRuns) {
    testing_support::TempDir work;
    const auto made = testing_support::run_process(
        {WRENBELL_CPACK_COMMAND, "--config", std::string(WRENBELL_BUILD_DIR) + "/CPackConfig.cmake",
         "-B", (work / "out").string()},
        120s);
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const std::string name = std::string("wrenbell_") + WRENBELL_VERSION + "_amd64.deb";
    const auto package = work / "out" / name;
    ASSERT_TRUE(std::filesystem::exists(package)) << made.out;
    // The name passes the rule for downloaded installers: plain characters, ends in .deb.
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789+-._"),
              std::string::npos);

    const auto field = [&](const char* key) {
        auto out = testing_support::run_process({"dpkg-deb", "--field", package.string(), key}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(field("Package"), "wrenbell");
    EXPECT_EQ(field("Version"), WRENBELL_VERSION);
    EXPECT_EQ(field("Architecture"), "amd64");
    // Computed from the libraries the programs link, not listed by hand.
    const auto depends = field("Depends");
    for (const char* library : {"libc6", "libgtk-3-0", "libcurl4", "libsodium23"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }

    // Installing it runs nothing of ours: no maintainer script stops or restarts the programs.
    const auto control = work / "control";
    ASSERT_EQ(
        testing_support::run_process({"dpkg-deb", "--control", package.string(), control.string()})
            .exit_code,
        0);
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
        EXPECT_FALSE(std::filesystem::exists(control / script)) << script;
    }

    const auto root = work / "root";
    const auto unpacked =
        testing_support::run_process({"dpkg", "-x", package.string(), root.string()});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out;
    const auto program_path = root / "usr/bin/wrenbell";
    ASSERT_TRUE(std::filesystem::exists(program_path));
    EXPECT_TRUE(std::filesystem::exists(root / "usr/share/applications/wrenbell.desktop"));

    {
        SCOPED_TRACE("--test-notification");
        ProgramHome home;
        Program program(home, {"--test-notification"}, program_path);
        ASSERT_TRUE(program.started()) << program.error();
        int tinted = 0;
        EXPECT_TRUE(wait_until(
            [&] {
                auto s = shot();
                tinted = s ? tinted_pixels(*s) : 0;
                return home.log_count("test mode \u2014 spawned cards on") > 0 &&
                       tinted > kAllCards;
            },
            8s, 0ms))
            << tinted << " card pixels\n"
            << log_tail(home);
        EXPECT_TRUE(program.running()) << log_tail(home);
        program.stop();
    }
    {
        SCOPED_TRACE("start at sign-in");
        ProgramHome home;
        auto settings = settings_with(quiet_calendar(home));
        settings.autostart = true;
        home.write_config(settings);
        Program program(home, {}, program_path);
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_TRUE(wait_for_log(home, kOverlayUp, 10s)) << log_tail(home);
        const auto entry = platform::autostart::entry_path(home.root() / "config");
        EXPECT_NE(testing_support::read_text(entry).find(
                      "\nExec=" + platform::autostart::command_for(program_path) + "\n"),
                  std::string::npos)
            << testing_support::read_text(entry);
        program.stop();
    }
}

// A meeting a little under 5 minutes ahead: the first scheduler pass, 30 s after the start,
// finds both the 15- and the 5-minute alerts passed and rings the 5-minute one only, once.
TEST_F(ProgramOnDisplay, MeetingFromACalendarFileRingsAfterTheFirstSchedulerPass) {
    ProgramHome home;
    const auto calendar = home.root() / "team.ics";
    home.write_file(calendar, gui_support::one_meeting_calendar(
                                  std::chrono::system_clock::now() + 270s, 30min,
                                  "Design review", "https://meet.example.com/abc-defg-hij"));
    auto settings = settings_with(calendar);
    settings.alert_minutes = {15, 5};
    home.write_config(settings);

    const auto start = Clock::now();
    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for_log(home, "calendar update (ics:<redacted>): 1 events", 10s))
        << log_tail(home);

    const std::string fired = "threshold fired: 5 min \u2014 spawning 3 cards per monitor";
    ASSERT_TRUE(wait_for_log(home, fired, 45s)) << log_tail(home);
    const auto fired_ms = ms_since(start);
    EXPECT_GE(fired_ms, 29'000) << "the first pass comes 30 s after the loop starts";
    std::cout << "threshold fired " << fired_ms << " ms after the start\n";

    // Its bubbles are on the screen once they have faded in.
    std::this_thread::sleep_for(1500ms);
    auto with_cards = shot();
    ASSERT_TRUE(with_cards);
    EXPECT_GT(tinted_pixels(*with_cards), kAllCards);

    // The next pass, 30 s later, finds nothing new to ring.
    const auto second_pass = start + 62s;
    std::this_thread::sleep_until(second_pass);
    ASSERT_TRUE(program.running()) << log_tail(home);
    EXPECT_EQ(home.log_count("threshold fired:"), 1) << log_tail(home);
}

// Disabling the source in config.toml stops its watcher at the next check (every 5 s);
// enabling it again starts a new one.
TEST_F(ProgramOnDisplay, EditingTheSettingsFileStopsAndStartsWatchers) {
    ProgramHome home;
    auto settings = settings_with(quiet_calendar(home));
    home.write_config(settings);
    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    // The loop has taken the file's stamp by the time it says the overlay is up: every change
    // after that is one it sees.
    ASSERT_TRUE(wait_for_log(home, kOverlayUp, 10s)) << log_tail(home);

    struct Step {
        bool enabled;
        std::string line;
    };
    const std::vector<Step> steps{
        {false, "calendar source removed or disabled, stopping watcher: ics:<redacted>"},
        {true, "calendar source added or enabled, spawning watcher: ics:<redacted>"},
    };
    int reloads = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        std::get<config::IcsSource>(settings.calendar_sources[0].source).enabled = step.enabled;
        const auto written = Clock::now();
        home.write_config(settings);
        ++reloads;
        ASSERT_TRUE(wait_for_log(home, step.line, 7s)) << log_tail(home);
        const auto took = ms_since(written);
        EXPECT_LE(took, 6'500);
        std::cout << (step.enabled ? "enabled" : "disabled") << " source handled after " << took
                  << " ms\n";
        EXPECT_EQ(home.log_count("config.toml changed on disk \u2014 reloading"), reloads);
    }
    // The new watcher reads the file again.
    EXPECT_TRUE(wait_for_log(home, "calendar update (ics:<redacted>)", 5s, 2)) << log_tail(home);
    EXPECT_TRUE(program.running());
}

TEST_F(ProgramOnDisplay, RestartRequestEndsTheProgramCleanly) {
    ProgramHome home;
    home.write_config(settings_with(quiet_calendar(home)));
    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for_log(home, kOverlayUp, 10s)) << log_tail(home);

    home.write_file(home.data_dir() / "wrenbell.view", "restart\n");
    const auto status = program.wait_for_exit(4s);
    ASSERT_TRUE(status) << "still running\n" << log_tail(home);
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "wrenbell.view"));

    const std::string log = home.log();
    const auto restart = log.find("wrenbell::tray: restart requested after an update");
    const auto quit = log.find("quit requested from tray \u2014 shutting down");
    const auto down = log.find("wrenbell shutting down");
    ASSERT_NE(restart, std::string::npos) << log;
    ASSERT_NE(quit, std::string::npos) << log;
    ASSERT_NE(down, std::string::npos) << log;
    EXPECT_LT(restart, quit);
    EXPECT_LT(quit, down);
}

// A start on a settings file with a broken line ends with the line quoted in the log, without
// the password of the calendar link on it.
TEST_F(ProgramOnDisplay, ABrokenSettingsLineIsLoggedWithoutItsLinksPassword) {
    ProgramHome home;
    home.write_file(home.config_file(),
                    "[[calendar_sources]]\nkind = \"Ics\"\n"
                    "path_or_url = \"webcal://ada:Pw9secret@cal.example.com/team.ics\" x\n");
    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    EXPECT_EQ(program.wait_for_exit(5s), 1) << log_tail(home);
    EXPECT_EQ(home.log_count("failed to load config: "), 1) << log_tail(home);
    EXPECT_EQ(home.log_count("3 | path_or_url = \"webcal://cal.example.com/<redacted>\" x"), 1)
        << log_tail(home);
    EXPECT_EQ(home.log().find("Pw9secret"), std::string::npos) << log_tail(home);
}

// The visible window of the settings launcher's message box, by its title.
std::optional<std::string> message_box() {
    const auto found = testing_support::run_process(
        {"xdotool", "search", "--onlyvisible", "--name", "^Wren Bell Settings could not start$"});
    std::istringstream ids(found.out);
    std::string id;
    if (found.exit_code != 0 || !(ids >> id)) return std::nullopt;
    return id;
}

// Closes the message box with its default button; true once it has gone.
bool close_message_box() {
    const auto box = message_box();
    if (!box) return false;
    if (testing_support::run_process({"xdotool", "windowfocus", "--sync", *box}).exit_code != 0 ||
        testing_support::run_process({"xdotool", "key", "Return"}).exit_code != 0) {
        return false;
    }
    return wait_until([] { return !message_box(); }, 3s, 50ms);
}

// A second start while one runs asks for the settings window and ends with status 0. The
// program runs from a folder of its own, so no settings program is beside it: the attempt to
// start one fails, says so in the log, and tells the person in the message box, which the second
// start waits on.
TEST_F(ProgramOnDisplay, SecondInstanceAsksForTheSettingsWindowAndEnds) {
    ProgramHome home;
    home.write_config(settings_with(quiet_calendar(home)));
    const auto copy = home.root() / "bin" / "wrenbell";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(Program::default_path(), copy);

    Program first(home, {}, copy);
    ASSERT_TRUE(first.started()) << first.error();
    ASSERT_TRUE(wait_for_log(home, "starting overlay", 10s)) << log_tail(home);

    Program second(home, {}, copy);
    ASSERT_TRUE(second.started()) << second.error();
    ASSERT_TRUE(wait_until([] { return message_box().has_value(); }, 10s, 50ms))
        << "no message box\n" << log_tail(home);
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(close_message_box());
    const auto status = second.wait_for_exit(5s);
    ASSERT_TRUE(status) << "the second instance is still running\n" << log_tail(home);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(home.log_count("wrenbell is already running - opening settings"), 1)
        << log_tail(home);
    EXPECT_EQ(home.log_count("failed to launch wrenbell-settings:"), 1) << log_tail(home);
    // Only the first got as far as the overlay, and it keeps running.
    EXPECT_EQ(home.log_count("starting overlay"), 1);
    EXPECT_TRUE(first.running()) << log_tail(home);
}

// The update check of the running program: the stand-in update host offers a newer release, and
// an update card floats over the screen soon after the (shortened) first wait. The thread writes
// its state files and nothing to the log.
TEST_F(ProgramOnDisplay, NewerReleaseOnTheUpdateHostShowsAnUpdateCard) {
    ProgramHome home;
    auto settings = settings_with(quiet_calendar(home));
    settings.update_notices = true;
    home.write_config(settings);

    const testing_support::TestSigner signer;
    testing_support::UpdateHost host;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string manifest = testing_support::sample_manifest(now - 60, "0.1.23").dump();
    host.serve(manifest, signer.sign(manifest));

    auto env = home.environment();
    env.push_back("WRENBELL_TEST_UPDATE_PORT=" + std::to_string(host.https_port()));
    env.push_back("WRENBELL_TEST_CA_FILE=" + testing_support::LoopbackServer::ca_file().string());
    env.push_back("WRENBELL_TEST_UPDATE_KEY=" + signer.public_hex());
    // The update check and the watcher run before the display opens: the environment must be
    // settled by then.
    const auto changes = home.root() / "environment-changes.txt";
    gui_support::add_environment_audit(env, changes);
    Child program({WRENBELL_UPDATE_TEST_PROGRAM}, env, home.root() / "program.out");
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for_log(home, kOverlayUp, 10s)) << log_tail(home);

    const auto notified = home.data_dir() / "update.notified";
    const auto start = Clock::now();
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(notified); }, 10s))
        << log_tail(home);
    std::cout << "update announced " << ms_since(start) << " ms after the overlay came up\n";
    EXPECT_EQ(testing_support::read_text(notified), "0.1.23\n");
    EXPECT_EQ(testing_support::read_text(home.data_dir() / "update.available"), "0.1.23\n");
    EXPECT_EQ(host.requests(), 2);

    int tinted = 0;
    std::optional<Screenshot> with_card;
    EXPECT_TRUE(wait_until(
        [&] {
            with_card = shot();
            tinted = with_card ? tinted_pixels(*with_card) : 0;
            return tinted > kAllCards;
        },
        5s, 50ms))
        << "too few card pixels: " << tinted << "\n"
        << log_tail(home);
    if (const char* folder = std::getenv("WRENBELL_TEST_SCREENSHOTS"); folder && with_card) {
        std::ofstream out(std::filesystem::path(folder) / "update-card.ppm", std::ios::binary);
        out << "P6\n" << with_card->width << " " << with_card->height << "\n255\n";
        out.write(reinterpret_cast<const char*>(with_card->rgb.data()),
                  static_cast<std::streamsize>(with_card->rgb.size()));
    }
    EXPECT_EQ(home.log_count("wrenbell::update"), 0) << log_tail(home);
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(std::filesystem::exists(changes)) << testing_support::read_text(changes);
}

// A first start without calendar sources opens the settings program on its wizard: where the
// settings page has its header on the page's background, the wizard has its intro card.
TEST_F(ProgramOnDisplay, FirstStartWithoutCalendarsOpensTheSettingsWizard) {
    ProgramHome home;
    home.write_config(config::Config{});
    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    std::string id;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto found = testing_support::run_process(
                {"xdotool", "search", "--onlyvisible", "--name", "^Wren Bell - Settings$"});
            std::istringstream ids(found.out);
            return found.exit_code == 0 && static_cast<bool>(ids >> id);
        },
        15s, 100ms))
        << "no settings window\n" << log_tail(home);
    const auto pid = testing_support::run_process({"xdotool", "getwindowpid", id});
    struct StopWindow {
        int pid;
        ~StopWindow() {
            if (pid > 0) ::kill(pid, SIGTERM);
        }
    } stop{pid.exit_code == 0 ? std::atoi(pid.out.c_str()) : 0};
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "setup.started"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "setup.done"));

    const auto geometry = testing_support::run_process({"xdotool", "getwindowgeometry", "--shell", id});
    int x = -1;
    int y = -1;
    std::istringstream lines(geometry.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("X=")) x = std::atoi(line.c_str() + 2);
        if (line.starts_with("Y=")) y = std::atoi(line.c_str() + 2);
    }
    ASSERT_TRUE(x >= 0 && y >= 0) << geometry.out;
    // The intro card's fill in the dark or the light look.
    auto is_intro_fill = [](std::array<int, 3> c) {
        auto near = [&](int r, int g, int b) {
            return std::abs(c[0] - r) + std::abs(c[1] - g) + std::abs(c[2] - b) < 12;
        };
        return near(0x2E, 0x46, 0x70) || near(0xCB, 0xDB, 0xF4);
    };
    std::array<int, 3> seen{};
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = shot();
            if (s) seen = s->at(x + 320, y + 40);
            return s && is_intro_fill(seen);
        },
        5s, 200ms))
        << "colour " << seen[0] << "," << seen[1] << "," << seen[2];
}

// The settings launcher of the running program, with a stand-in `wrenbell-settings` beside a copy
// of the program. Without calendar sources every start opens the settings window.
class SettingsLauncher : public ProgramOnDisplay {
protected:
    void SetUp() override {
        ProgramOnDisplay::SetUp();
        if (IsSkipped()) return;
        program_ = home_.root() / "bin" / "wrenbell";
        std::filesystem::create_directories(program_.parent_path());
        std::filesystem::copy_file(Program::default_path(), program_);
        home_.write_config(config::Config{});
    }

    // The stand-in records each start (its back-end and arguments), then runs `behaviour`, a
    // piece of script that may use $WRENBELL_RENDERER.
    void stand_in(const std::string& behaviour) {
        const auto path = program_.parent_path() / "wrenbell-settings";
        home_.write_file(path, "#!/bin/sh\n"
                               "printf '%s %s %s\\n' \"${WRENBELL_RENDERER:-none}\" "
                               "\"${WRENBELL_SETTINGS_SUPERVISED:-0}\" \"$*\" >> '" +
                                   starts_file().string() + "'\n" + behaviour + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::filesystem::path starts_file() const { return home_.root() / "settings-starts.txt"; }
    std::string starts() const { return testing_support::read_text(starts_file()); }

    ProgramHome home_;
    std::filesystem::path program_;
};

// Every back-end fails at once: each failure is logged with the last six lines the stand-in
// wrote, then the message box lists them all, and the program runs on.
TEST_F(SettingsLauncher, QuickFailuresOfEveryBackEndEndInTheMessageBox) {
    stand_in("for n in 1 2 3 4 5 6 7 8; do echo \"$WRENBELL_RENDERER line $n\" >&2; done\nexit 3");
    Program program(home_, {}, program_);
    ASSERT_TRUE(program.started()) << program.error();

    ASSERT_TRUE(wait_until([] { return message_box().has_value(); }, 10s, 50ms))
        << "no message box\n" << log_tail(home_);
    EXPECT_EQ(starts(), "gl 1 --view=settings\nvulkan 1 --view=settings\n");
    for (const char* name : {"OpenGL", "Vulkan"}) {
        EXPECT_EQ(home_.log_count(std::string("wrenbell-settings failed to start with ") + name +
                                  ": exit code: 3"),
                  1)
            << log_tail(home_);
    }
    EXPECT_EQ(home_.log_count("wrenbell-settings output: gl line 3 | gl line 4 | gl line 5 | "
                              "gl line 6 | gl line 7 | gl line 8"),
              1)
        << log_tail(home_);
    EXPECT_EQ(home_.log_count("wrenbell-settings could not start with any graphics backend:"), 1);
    EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "settings-backend"));

    // The box is modal to nothing: the program keeps running, and closes it on OK.
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(close_message_box()) << "the box stayed open";
    EXPECT_TRUE(program.running());
}

// A back-end with which the settings program ran for a while and ended well is remembered, and
// the next start tries it first. The list in WRENBELL_SETTINGS_BACKENDS is not involved.
TEST_F(SettingsLauncher, BackEndOfALongGoodRunIsTriedFirstNextTime) {
    stand_in("[ \"$WRENBELL_RENDERER\" = vulkan ] || exit 1\nsleep 15.5");
    {
        Program program(home_, {}, program_);
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_TRUE(wait_until(
            [&] { return std::filesystem::exists(home_.data_dir() / "settings-backend"); }, 20s,
            100ms))
            << log_tail(home_);
        EXPECT_EQ(testing_support::read_text(home_.data_dir() / "settings-backend"), "vulkan");
        EXPECT_EQ(home_.log_count("wrenbell-settings failed to start with OpenGL: exit code: 1"), 1)
            << log_tail(home_);
        EXPECT_EQ(home_.log_count("tray: launched settings window (graphics: vulkan)"), 1);
        EXPECT_EQ(home_.log_count("could not start with any graphics backend"), 0);
        EXPECT_FALSE(message_box());
    }
    EXPECT_EQ(starts(), "gl 1 --view=settings\nvulkan 1 --view=settings\n");

    testing_support::write_text(starts_file(), "");
    stand_in("exit 0");
    Program again(home_, {}, program_);
    ASSERT_TRUE(again.started()) << again.error();
    ASSERT_TRUE(wait_until([&] { return !starts().empty(); }, 10s)) << log_tail(home_);
    EXPECT_EQ(starts(), "vulkan 1 --view=settings\n");
}

// Lines of config.toml that differ between two texts, as "-old" and "+new".
std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const auto a = lines(before);
    const auto b = lines(after);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "";
        const std::string y = i < b.size() ? b[i] : "";
        if (x != y) {
            out.push_back("-" + x);
            out.push_back("+" + y);
        }
    }
    return out;
}

// The tray icon in an XEmbed tray host: a click opens the menu, which the keyboard drives.
class TrayMenu : public ProgramOnDisplay {
protected:
    void SetUp() override {
        ProgramOnDisplay::SetUp();
        if (IsSkipped()) return;
        if (!testing_support::program_on_path("trayer")) GTEST_SKIP() << "trayer is not installed";
    }

    // The tray host's window, once it is up, as its geometry on the screen.
    std::optional<std::array<int, 4>> tray_geometry() {
        const auto id = gui_support::find_visible_window({"--class", "trayer"});
        if (!id) return std::nullopt;
        return gui_support::window_geometry(*id);
    }

    // Starts the tray host along the top edge, at the right, as wide as its icons, and gives its
    // geometry while it is still empty.
    std::optional<std::array<int, 4>> start_tray_host(const ProgramHome& home) {
        trayer_ = std::make_unique<Child>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "32", "--transparent", "false",
                                     "--tint", "0x303030", "--SetDockType", "true",
                                     "--SetPartialStrut", "false", "--expand", "false"},
            home.environment(), home.root() / "trayer.out");
        EXPECT_TRUE(trayer_->started()) << trayer_->error();
        if (!trayer_->started() ||
            !wait_until([&] { return tray_geometry().has_value(); }, 5s, 50ms)) {
            return std::nullopt;
        }
        return tray_geometry();
    }

    // Waits until the program's icon is in the host (the host grows by it) and the host has come
    // to rest, and gives the icon's centre: the icon fills the host's newest space at its right
    // end. A host aligned to the right grows and then moves, so one reading may be half of that.
    std::optional<std::array<int, 2>> wait_for_icon(const std::array<int, 4>& empty_tray) {
        std::optional<std::array<int, 4>> last;
        int same = 0;
        if (!wait_until(
                [&] {
                    auto g = tray_geometry();
                    if (!g || g->at(2) <= empty_tray[2]) {
                        same = 0;
                        return false;
                    }
                    same = g == last ? same + 1 : 0;
                    last = g;
                    return same >= 3;
                },
                8s, 100ms)) {
            return std::nullopt;
        }
        const auto& tray = *last;
        return std::array<int, 2>{tray[0] + tray[2] - tray[3] / 2, tray[1] + tray[3] / 2};
    }

    // What the programs and the tray host printed, for failure messages.
    static std::string outputs(const ProgramHome& home) {
        std::string out;
        for (const auto& entry : std::filesystem::directory_iterator(home.root())) {
            if (entry.path().extension() != ".out") continue;
            out += "--- " + entry.path().filename().string() + "\n" +
                   testing_support::read_text(entry.path());
        }
        return out;
    }

    // Clicks the icon and waits for the menu: a large change of the screen.
    bool open_menu(int x, int y, std::optional<Screenshot>& menu_shot) {
        // A click that lands while the tray host is still settling the new icon can be lost on a
        // busy machine; a person would click again, and so does the test, a few times at most.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A pointer already at the spot would never report the move that the click waits for.
            if (!gui_support::move_pointer_to(x - 50, y + 300)) return false;
            auto before = shot();
            if (!before || !gui_support::click_at(x, y)) return false;
            if (wait_until(
                    [&] {
                        menu_shot = shot();
                        return menu_shot && changed_pixels(*before, *menu_shot) > 5000;
                    },
                    3s, 50ms)) {
                return true;
            }
        }
        return false;
    }

    static bool keys(const std::vector<std::string>& names) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
        argv.insert(argv.end(), names.begin(), names.end());
        return testing_support::run_process(argv).exit_code == 0;
    }

    std::unique_ptr<Child> trayer_;
};

TEST_F(TrayMenu, VerboseModeChangesOnlyTheDisplayModeAndQuitEndsTheProgram) {
    ProgramHome home;
    auto settings = settings_with(quiet_calendar(home));
    settings.display_mode = config::DisplayMode::Concise;
    home.write_config(settings);
    const std::string before = testing_support::read_text(home.config_file());

    const auto empty_tray = start_tray_host(home);
    ASSERT_TRUE(empty_tray) << "no tray host window";

    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for_log(home, kOverlayUp, 10s)) << log_tail(home);
    const auto icon = wait_for_icon(*empty_tray);
    ASSERT_TRUE(icon) << "the icon did not appear in the tray\n" << log_tail(home);
    EXPECT_EQ(home.log_count("no notification area"), 0) << log_tail(home);
    const int icon_x = (*icon)[0];
    const int icon_y = (*icon)[1];

    std::optional<Screenshot> first_menu;
    ASSERT_TRUE(open_menu(icon_x, icon_y, first_menu)) << "no menu opened\n"
        << log_tail(home) << outputs(home);
    ASSERT_TRUE(keys({"Down", "Down", "Return"}));
    ASSERT_TRUE(wait_for_log(home, "tray: display mode changed to verbose", 3s)) << log_tail(home);
    ASSERT_TRUE(wait_until(
        [&] { return testing_support::read_text(home.config_file()) != before; }, 3s));
    const auto diff = changed_lines(before, testing_support::read_text(home.config_file()));
    EXPECT_EQ(diff, (std::vector<std::string>{"-display_mode = \"concise\"",
                                              "+display_mode = \"verbose\""}));

    // Opened again, the menu shows the check mark on the other item.
    std::this_thread::sleep_for(500ms);
    std::optional<Screenshot> second_menu;
    ASSERT_TRUE(open_menu(icon_x, icon_y, second_menu)) << "no menu opened\n"
        << log_tail(home) << outputs(home);
    EXPECT_GT(changed_pixels(*first_menu, *second_menu), 20) << "the check mark did not move";

    ASSERT_TRUE(keys({"Down", "Down", "Down", "Down", "Down", "Return"}));
    const auto status = program.wait_for_exit(5s);
    ASSERT_TRUE(status) << "still running after Quit\n" << log_tail(home);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(home.log_count("tray: Quit clicked"), 1) << log_tail(home);
    EXPECT_EQ(home.log_count("quit requested from tray \u2014 shutting down"), 1);
    // The watcher threads still running at the end take nothing down with them.
    for (const auto& entry : std::filesystem::directory_iterator(home.data_dir())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("crash-")) << entry.path();
    }
    // The reminder settings saved by the menu survive the quit unchanged.
    EXPECT_NE(testing_support::read_text(home.config_file()).find("display_mode = \"verbose\""),
              std::string::npos);
}

// "Settings..." in the menu opens the real settings program through the launcher: OpenGL, the
// first back-end tried here, opens the window at once, and after a long good run it is
// remembered.
TEST_F(TrayMenu, SettingsOpensTheSettingsWindowAndItsBackEndIsRemembered) {
    ProgramHome home;
    home.write_config(settings_with(quiet_calendar(home)));
    home.write_file(home.data_dir() / "setup.done", "done\n");
    const auto empty_tray = start_tray_host(home);
    ASSERT_TRUE(empty_tray) << "no tray host window";

    Program program(home, {});
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for_log(home, kOverlayUp, 10s)) << log_tail(home);
    const auto icon = wait_for_icon(*empty_tray);
    ASSERT_TRUE(icon) << log_tail(home);
    std::optional<Screenshot> menu;
    ASSERT_TRUE(open_menu((*icon)[0], (*icon)[1], menu)) << "no menu opened\n"
        << log_tail(home) << outputs(home);
    ASSERT_TRUE(keys({"Down", "Down", "Down", "Return"}));

    auto window_pid = []() -> std::optional<int> {
        const auto id = gui_support::find_visible_window({"--name", "^Wren Bell - Settings$"});
        if (!id) return std::nullopt;
        const auto pid = testing_support::run_process({"xdotool", "getwindowpid", *id});
        if (pid.exit_code != 0) return std::nullopt;
        return std::atoi(pid.out.c_str());
    };
    std::optional<int> pid;
    ASSERT_TRUE(wait_until([&] { return (pid = window_pid()).has_value(); }, 15s, 100ms))
        << "no settings window\n" << log_tail(home);
    EXPECT_EQ(home.log_count("wrenbell-settings failed to start with"), 0) << log_tail(home);
    EXPECT_EQ(home.log_count("tray: launched settings window (graphics: gl)"), 1) << log_tail(home);

    // A run of 15 s or more that ends well makes OpenGL the first choice of later starts.
    std::this_thread::sleep_for(15500ms);
    ASSERT_GT(*pid, 0);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(wait_until(
        [&] { return std::filesystem::exists(home.data_dir() / "settings-backend"); }, 5s, 100ms))
        << log_tail(home);
    EXPECT_EQ(testing_support::read_text(home.data_dir() / "settings-backend"), "gl");
}

}  // namespace
