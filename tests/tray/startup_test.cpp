/*
 * These tests cover the tray's startup work. They check moving a legacy calendar_path into
 * calendar_sources, in memory and on disk, and the key listed for each calendar source. They also
 * check deleting old files from the updates folder and removing temporaries whose writing process
 * has ended. ScopedConfigHome gives each test its own data folder, and TempDir gives scratch
 * folders. LogCapture with has_line and has_part checks the log.
 */
#include "tray/startup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "platform/process_info.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tray/logged.hpp"

namespace {

using tray_test::has_line;
using tray_test::has_part;

using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::ScopedConfigHome;
using testing_support::TempDir;
using testing_support::write_text;

// Wraps one ICS source, enabled unless stated otherwise, as a configured calendar source.
config::ConfiguredCalendarSource ics(std::string path, bool enabled = true) {
    return {config::IcsSource{std::move(path), enabled}};
}

TEST(LegacyCalendarPath, BecomesTheOnlySourceWhenThereAreNone) {
    config::Config config;
    config.calendar_path = "/home/me/work.ics";
    LogCapture log;
    // Migration happens only when a legacy path is set and there are no sources; it returns true
    // when it changed the config. The legacy path itself is kept.
    EXPECT_TRUE(tray::migrate_legacy_calendar_path(config));
    EXPECT_EQ(config.calendar_sources, std::vector{ics("/home/me/work.ics")});
    EXPECT_EQ(config.calendar_path, "/home/me/work.ics");
    EXPECT_TRUE(has_line(
        log, "info wrenbell::config migrating legacy calendar_path into calendar_sources"));

    // Once there are sources (or no legacy path), nothing changes.
    EXPECT_FALSE(tray::migrate_legacy_calendar_path(config));
    EXPECT_EQ(config.calendar_sources.size(), 1u);
    config::Config empty;
    EXPECT_FALSE(tray::migrate_legacy_calendar_path(empty));
    EXPECT_TRUE(empty.calendar_sources.empty());
}

TEST(LegacyCalendarPath, MigrationIsSavedOrKeptInMemoryWhenSavingFails) {
    {
        ScopedConfigHome home;
        config::Config config;
        config.calendar_path = "/home/me/work.ics";
        // Saved first, so the reload below shows what the migration wrote and not just the
        // defaults.
        ASSERT_TRUE(config::save(config));  // as the program loaded it
        LogCapture log;
        tray::migrate_and_save_legacy_calendar_path(config);
        auto reloaded = config::load();
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->calendar_sources, std::vector{ics("/home/me/work.ics")});
        EXPECT_EQ(reloaded->calendar_path, "/home/me/work.ics");
    }
    {
        ScopedConfigHome home;
        // A file in place of the data folder makes saving fail. The migrated sources stay in
        // memory and a warning is logged.
        write_text(home.data_dir(), "a file where the data folder belongs");
        config::Config config;
        config.calendar_path = "/home/me/work.ics";
        LogCapture log;
        tray::migrate_and_save_legacy_calendar_path(config);
        EXPECT_EQ(config.calendar_sources, std::vector{ics("/home/me/work.ics")});
        EXPECT_TRUE(has_part(log,
                             "warning wrenbell::config could not persist calendar_sources "
                             "migration: "));
    }
}

TEST(SourceKeys, CoverEverySourceEnabledOrNotInOrder) {
    config::Config config;
    config.calendar_sources = {ics("/a.ics", false),
                               {config::OAuthSource{"google", "me@example.org", true}},
                               ics("https://example.org/b.ics")};
    // Disabled sources are listed too, in config order. An ICS source's key is "ics:" plus its
    // path or URL, and the OAuth source's key is its provider and account joined by a colon.
    EXPECT_EQ(tray::configured_source_keys(config),
              (std::vector<config::SourceKey>{"ics:/a.ics", "google:me@example.org",
                                              "ics:https://example.org/b.ics"}));
}

void age(const std::filesystem::path& path, core::SystemTime now, std::chrono::seconds by) {
    // Sets the modification time to `now - by`, converted to the file clock; a negative `by` puts
    // it in the future.
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(now - by));
}

TEST(StaleDownloads, OnlyPlainFilesOlderThanAnHourGo) {
    TempDir product;
    const auto updates = product / "updates";
    const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::system_clock::now());
    // Only files strictly older than an hour go: 3601 s is deleted, while 3600 s and a future time
    // are kept.
    const std::vector<std::tuple<std::string, std::chrono::seconds, bool>> files = {
        {"old-installer", 3601s, false},
        {"exactly-an-hour", 3600s, true},
        {"recent", 3599s, true},
        {"from-the-future", -600s, true},
    };
    for (const auto& [name, by, kept] : files) {
        write_text(updates / name, "x");
        age(updates / name, now, by);
    }
    write_text(updates / "sub" / "inner", "x");
    age(updates / "sub" / "inner", now, 7200s);
    age(updates / "sub", now, 7200s);
    std::filesystem::create_symlink(updates / "old-installer", updates / "link");

    tray::delete_stale_downloads(product.path(), now);

    for (const auto& [name, by, kept] : files) {
        EXPECT_EQ(std::filesystem::exists(updates / name), kept) << name;
    }
    // Subfolders and their contents are left alone even when older than an hour.
    EXPECT_TRUE(std::filesystem::exists(updates / "sub" / "inner"));
    // The link itself stays although its target old-installer was deleted, so the link is not
    // followed or judged by its target.
    EXPECT_TRUE(std::filesystem::is_symlink(updates / "link"));
}

TEST(StaleDownloads, OnlyInsideTheCheckedDataFolder) {
    ScopedConfigHome home;
    const auto now = std::chrono::system_clock::now();
    const auto file = home.data_dir() / "updates" / "old";
    write_text(file, "x");
    age(file, now, 7200s);
    // This overload finds the updates folder inside the data folder itself.
    tray::delete_stale_downloads(now);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Temporaries of interrupted saves go once their writer is gone; a writer that still runs (the
// settings program saving right now) keeps its file, and files that only look alike stay.
TEST(StaleTemporaries, OnlyThoseOfProcessesThatEnded) {
    TempDir dir;
    struct Row {
        const char* name;
        bool kept;
    };
    // Only hidden names of the form ".<name>.tmp-<pid>-<count>", with digits in both places, are
    // removed. They are removed only when the pid's process is not running; in this test only 4002
    // is. A missing count or a non-numeric pid keeps the file.
    const Row rows[] = {
        {".config.toml.tmp-4001-0", false},   // writer gone
        {".status.json.tmp-4001-17", false},  // writer gone
        {".config.toml.tmp-4002-3", true},    // writer still running
        {"config.toml", true},
        {"config.toml.tmp-4001-0", true},     // not hidden: not one of ours
        {".config.toml.tmp-4001-", true},
        {".config.toml.tmp-x-1", true},
        {".tmp-4001-1", true},
    };
    for (const auto& row : rows) write_text(dir / row.name, "calendar_sources = []\n");
    std::filesystem::create_directory(dir / ".folder.tmp-4001-2");

    // The callback replaces the process check, so pid 4002 counts as running and 4001 does not.
    tray::delete_stale_temporaries(dir.path(), [](std::int64_t pid) { return pid == 4002; });
    for (const auto& row : rows) EXPECT_EQ(std::filesystem::exists(dir / row.name), row.kept) << row.name;
    EXPECT_TRUE(std::filesystem::exists(dir / ".folder.tmp-4001-2"));

    // The real check: this process runs; a process id beyond the system's range does not.
    EXPECT_TRUE(platform::process_exists(::getpid()));
    // 1 << 40 is beyond the system's range of process ids, so no process can have it.
    EXPECT_FALSE(platform::process_exists(std::int64_t{1} << 40));
    EXPECT_FALSE(platform::process_exists(0));
}

}  // namespace
