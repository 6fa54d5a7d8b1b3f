// Odd things where the programs' own files belong in the data folder: a FIFO (which a plain open
// waits on for ever), a folder, a file far larger than any of ours. Each program starts, and its
// loops go on, reading such a file as absent with one warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gui/program.hpp"
#include "gui/screen.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using gui_support::Child;
using gui_support::ProgramHome;
using gui_support::wait_for_log;
using gui_support::wait_until;

enum class Kind { fifo, folder, oversized };

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::fifo:
            return "FIFO";
        case Kind::folder:
            return "folder";
        case Kind::oversized:
            return "oversized file";
    }
    return "";
}

void put(const std::filesystem::path& path, Kind kind) {
    std::filesystem::remove_all(path);
    switch (kind) {
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Kind::folder:
            std::filesystem::create_directories(path / "inside");
            break;
        case Kind::oversized: {
            // 64 MiB that take no room: past every cap, and a long read where none is capped.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0) << path;
            ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
            ::close(fd);
            break;
        }
    }
}

constexpr Kind kKinds[] = {Kind::fifo, Kind::folder, Kind::oversized};

// A good config.toml in place of whatever is there.
void mend(const ProgramHome& home, const config::Config& settings) {
    if (!std::filesystem::is_regular_file(home.config_file())) {
        std::filesystem::remove_all(home.config_file());
    }
    home.write_config(settings);
}

config::Config with_calendars(const ProgramHome& home) {
    const auto quiet = home.root() / "quiet.ics";
    home.write_file(quiet, gui_support::one_meeting_calendar(
                               std::chrono::system_clock::now() + std::chrono::days(3), 30min,
                               "Later", "https://meet.example.com/later"));
    config::Config settings;
    // The missing one makes its watcher record a problem in status.json.
    settings.calendar_sources = {{config::IcsSource{quiet.string(), true}},
                                 {config::IcsSource{(home.root() / "missing.ics").string(), true}}};
    return settings;
}

class DataFolderFiles : public testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
    }
};

// The tray program: its lock, its request files and the status store at start and in its loop,
// config.toml in its reload, and its log.
TEST_F(DataFolderFiles, TheTrayProgramStartsAndCarriesOn) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(name_of(kind));
        ProgramHome home;
        auto settings = with_calendars(home);
        home.write_config(settings);
        for (const char* file : {"status.json", "wrenbell.lock", "wrenbell.view",
                                 "wrenbell-reopen.view", "settings-backend"}) {
            put(home.data_dir() / file, kind);
        }
        gui_support::Program program(home, {});
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_TRUE(wait_for_log(home, "overlay covers", 10s)) << gui_support::log_tail(home);
        // The restart request is looked for every second: one warning, however often.
        ASSERT_TRUE(wait_for_log(home, "ignoring wrenbell.view in the data folder", 3s))
            << gui_support::log_tail(home);

        // A settings file that cannot be read is refused by the reload, and a good one after it
        // is taken: the loop goes on. (The loop has taken the file's stamp by the time it says the
        // overlay is up, so the broken file is a change and not the state it starts from.)
        put(home.config_file(), kind);
        EXPECT_TRUE(wait_for_log(home, "config.toml changed but failed to reload", 7s))
            << gui_support::log_tail(home);
        settings.bubble_count = 4;
        mend(home, settings);
        EXPECT_TRUE(wait_for_log(home, "config.toml changed on disk \u2014 reloading", 7s))
            << gui_support::log_tail(home);
        EXPECT_TRUE(program.running());
        EXPECT_EQ(home.log_count("ignoring wrenbell.view in the data folder"), 1);
        program.stop();
    }
}

// A start on a settings file that cannot be read ends at once with its reason; a log that cannot
// be opened is replaced by standard error.
TEST_F(DataFolderFiles, TheTrayProgramsStartNeverWaitsOnItsSettingsOrItsLog) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(name_of(kind));
        {
            ProgramHome home;
            put(home.config_file(), kind);
            gui_support::Program program(home, {});
            ASSERT_TRUE(program.started()) << program.error();
            EXPECT_EQ(program.wait_for_exit(5s), 1) << gui_support::log_tail(home);
            EXPECT_TRUE(wait_for_log(home, "failed to load config", 1s))
                << gui_support::log_tail(home);
        }
        // An oversized log is moved aside to wrenbell.log.old, as every large log is.
        if (kind != Kind::oversized) {
            ProgramHome home;
            home.write_config(with_calendars(home));
            put(home.log_file(), kind);
            const auto out = home.root() / "tray.out";
            Child program({gui_support::Program::default_path().string()}, home.environment(), out);
            ASSERT_TRUE(program.started()) << program.error();
            EXPECT_TRUE(wait_until(
                [&] {
                    return testing_support::read_text(out).find("overlay covers") !=
                           std::string::npos;
                },
                10s, 50ms))
                << testing_support::read_text(out);
            EXPECT_NE(testing_support::read_text(out).find("could not open wrenbell.log"),
                      std::string::npos);
        }
    }
}

// The settings program: its lock, the request and focus files, the status store and the update
// notice at start and in every frame or reload, and config.toml (the note above the page comes
// and goes with it).
TEST_F(DataFolderFiles, TheSettingsProgramStartsAndCarriesOn) {
    const auto screen = gui_support::screen_size();
    ASSERT_TRUE(screen);
    // Pixels of the note's warning colour (the dark theme's) on the screen.
    auto note_pixels = [&] {
        std::string error;
        auto shot = gui_support::take_screenshot(screen->first, screen->second, error);
        if (!shot) return -1;
        int count = 0;
        for (int y = 0; y < shot->height; ++y) {
            for (int x = 0; x < shot->width; ++x) {
                const auto c = shot->at(x, y);
                if (std::abs(c[0] - 0xF5) + std::abs(c[1] - 0xB0) + std::abs(c[2] - 0x4A) < 60) {
                    ++count;
                }
            }
        }
        return count;
    };
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(name_of(kind));
        ProgramHome home;
        home.write_file(home.data_dir() / "setup.done", "done\n");
        for (const char* file :
             {"config.toml", "status.json", "wrenbell-settings.lock", "wrenbell-settings.view",
              "wrenbell-settings.focus", "update.available"}) {
            put(home.data_dir() / file, kind);
        }
        auto env = home.environment();
        env.push_back("WRENBELL_SETTINGS_SUPERVISED=1");
        const auto out = home.root() / "settings.out";
        Child program({WRENBELL_SETTINGS_PROGRAM}, env, out);
        ASSERT_TRUE(program.started()) << program.error();
        // A start takes seconds on a loaded machine; the waits end as soon as the note shows.
        EXPECT_TRUE(wait_until([&] { return note_pixels() > 400; }, 30s, 100ms))
            << testing_support::read_text(out);

        // The 2-second reload reads the mended file, and then the broken one again.
        mend(home, config::Config{});
        EXPECT_TRUE(wait_until([&] { return note_pixels() == 0; }, 10s, 100ms));
        put(home.config_file(), kind);
        EXPECT_TRUE(wait_until([&] { return note_pixels() > 400; }, 10s, 100ms));
        EXPECT_TRUE(program.running()) << testing_support::read_text(out);
        const auto said = testing_support::read_text(out);
        for (const char* file : {"wrenbell-settings.focus", "update.available"}) {
            const std::string line = std::string("ignoring ") + file + " in the data folder";
            EXPECT_NE(said.find(line), std::string::npos) << said;
            EXPECT_EQ(said.find(line), said.rfind(line)) << "more than once: " << said;
        }
        program.stop();
        EXPECT_TRUE(program.wait_for_exit(5s));
    }
}

}  // namespace
