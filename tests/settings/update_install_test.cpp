// The installing half of the updater: the backup copy with its skip rules and pruning, the
// installer's file-name rule, and downloads from the stand-in update host, each failure with its
// kind and text and without a ".part" file left behind.
#include "settings/update_install.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <set>
#include <thread>

#include "build_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace {

namespace fs = std::filesystem;
using updater::UpdateError;
using Kind = UpdateError::Kind;

// Lists every entry under root as a path relative to root with forward slashes, and marks
// directories with a trailing "/". A whole copied tree can then be compared as one set, where any
// extra or missing entry fails the comparison.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(fs::relative(entry.path(), root).generic_string() +
                     (entry.is_directory() ? "/" : ""));
    }
    return names;
}

// Returns only the names directly inside folder, without going deeper, to see which backup entries
// pruning left behind.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The cases expect the last URL segment, with the query and fragment dropped, to be accepted only
// with a lower-case .deb, .rpm or .exe ending. They reject a bare extension, a leading dot, a
// space and a name past 100 characters. Worked: 96 'w's plus ".deb" makes 100 characters and
// passes, while 97 plus ".deb" makes 101 and fails.
TEST(InstallerFileName, Rule) {
    const std::string base = "https://" + std::string(build_settings::update_host) + "/download/";
    struct Case {
        std::string url;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {base + "wrenbell_0.1.23_amd64.deb", "wrenbell_0.1.23_amd64.deb"},
        {base + "wrenbell-0.1.23.x86_64.rpm?sig=1#top", "wrenbell-0.1.23.x86_64.rpm"},
        {base + "setup+1.exe", "setup+1.exe"},
        {base + "a.deb", "a.deb"},
        {base + ".deb", std::nullopt},
        {base + "wren bell.deb", std::nullopt},
        {base + "wrenbell.msi", std::nullopt},
        {base + ".hidden.deb", std::nullopt},
        {base + "wrenbell.DEB", std::nullopt},
        {base + std::string(96, 'w') + ".deb", std::string(96, 'w') + ".deb"},
        {base + std::string(97, 'w') + ".deb", std::nullopt},
        {base + "folder/", std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts the URL into any failure message so the failing case can be told apart.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(updater::installer_file_name(c.url), c.want);
    }
}

// Builds eight nested levels d1 to d8, each holding f.txt. Beside them go files the backup must
// leave out: the lock, the focus marker, "name.tmp.N" leftovers, dot-prefixed saves in progress,
// the updates and backups folders, and a directory symlink and a file symlink.
TEST(Backup, CopiesTheSettingsButNotWhatSkips) {
    testing_support::TempDir dir;
    const fs::path settings = dir / "wrenbell";
    fs::path deep = settings;
    for (int level = 1; level <= 8; ++level) {
        deep /= "d" + std::to_string(level);
        fs::create_directories(deep);
        testing_support::write_text(deep / "f.txt", "x");
    }
    testing_support::write_text(settings / "config.toml", "alert_minutes = [5]\n");
    testing_support::write_text(settings / "wrenbell.lock", "");
    testing_support::write_text(settings / "wrenbell-settings.focus", "1");
    testing_support::write_text(settings / "config.toml.tmp.123", "half");
    testing_support::write_text(settings / "d1" / "status.json.tmp.9", "half");
    // Our own saves in progress.
    testing_support::write_text(settings / ".config.toml.tmp-4242-0", "half");
    testing_support::write_text(settings / "d1" / ".status.json.tmp-4242-17", "half");
    testing_support::write_text(settings / "updates" / "old.deb", "old");
    testing_support::write_text(settings / "backups" / "0.1.21-5" / "config.toml", "old");
    fs::create_directory_symlink(dir.path(), settings / "link");
    fs::create_symlink(settings / "config.toml", settings / "d1" / "file-link");

    // The version label is cleaned for the folder name. "0.1.22 (beta)" at time 1000 becomes
    // "0.1.22beta-1000", so the space and parentheses are dropped.
    const auto backup = updater::backup_settings_folder(settings, "0.1.22 (beta)", 1000);
    ASSERT_TRUE(backup) << backup.error().message();
    EXPECT_EQ(*backup, settings / "backups" / "0.1.22beta-1000");
    std::set<std::string> want = {"config.toml"};
    std::string path;
    // Expects folders d1 to d7, with f.txt in d1 to d6, so nothing of d8 is copied.
    for (int level = 1; level <= 7; ++level) {
        path += "d" + std::to_string(level) + "/";
        want.insert(path);
        // The seventh level is made but nothing is copied into it.
        if (level < 7) want.insert(path + "f.txt");
    }
    // An exact set match, so any skipped name appearing in the copy fails the test.
    EXPECT_EQ(tree(*backup), want);
    EXPECT_EQ(testing_support::read_text(*backup / "config.toml"), "alert_minutes = [5]\n");
}

// Four older keyed backups exist. Afterwards only the new one and the two newest older ones
// remain, so both 0.1.19 folders are pruned.
TEST(Backup, KeepsTheNewestThreeAndAlwaysTheNewOne) {
    struct Case {
        std::string name;
        std::int64_t now;
        std::set<std::string> kept;
    };
    // In the second case the new backup's key of 50 is below every old key. It is still kept, and
    // the folders keyed 4000 and 3000 stay beside it.
    const std::vector<Case> cases = {
        {"clock runs forward", 5000, {"0.1.22-5000", "0.1.21-4000", "0.1.20-+3000"}},
        {"clock set back", 50, {"0.1.22-50", "0.1.21-4000", "0.1.20-+3000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const fs::path settings = dir / "wrenbell";
        const fs::path backups = settings / "backups";
        for (const char* old : {"0.1.19-1000", "0.1.19-2000", "0.1.20-+3000", "0.1.21-4000"}) {
            fs::create_directories(backups / old);
        }
        // These must survive pruning untouched because none counts as a backup: a folder without a
        // key, a key too large for 64 bits, a regular file named like a backup and a symlink to a
        // folder.
        fs::create_directories(backups / "notes");
        fs::create_directories(backups / "0.1.1-99999999999999999999");  // past 64 bits
        testing_support::write_text(backups / "0.1.18-9000", "a file named like a backup");
        fs::create_directory_symlink(backups / "0.1.21-4000", backups / "link-9999");
        testing_support::write_text(settings / "config.toml", "");

        const auto backup = updater::backup_settings_folder(settings, "0.1.22", c.now);
        ASSERT_TRUE(backup);
        EXPECT_TRUE(fs::exists(*backup / "config.toml"));
        std::set<std::string> want = c.kept;
        want.insert({"notes", "0.1.1-99999999999999999999", "0.1.18-9000", "link-9999"});
        EXPECT_EQ(names_in(backups), want);
    }
}

// The expected keys are the digits after the last '-', or the whole name when there is no '-',
// with one leading '+' allowed. Worked: "a-b-9" gives 9, and "x--1" gives 1 because the last dash
// is taken, not a minus sign.
TEST(Backup, ListsOnlyFoldersWithATimeKey) {
    testing_support::TempDir dir;
    for (const char* name : {"7", "+8", "a-b-9", "x-", "x-+", "x--1", "x-1a",
                             "x-9223372036854775807", "x-9223372036854775808"}) {
        fs::create_directories(dir / name);
    }
    auto listed = updater::list_backups(dir.path());
    ASSERT_TRUE(listed);
    std::map<std::string, std::int64_t> keys;
    for (const auto& b : *listed) keys[b.path.filename().string()] = b.time_key;
    // Left out: "x-" and "x-+" have no digits, "x-1a" ends in a letter, and
    // "x-9223372036854775808" is one past INT64_MAX.
    EXPECT_EQ(
        keys,
        (std::map<std::string, std::int64_t>{
            {"7", 7}, {"+8", 8}, {"a-b-9", 9}, {"x--1", 1}, {"x-9223372036854775807", INT64_MAX}}));
    // A folder that does not exist yields an error, not an empty list.
    EXPECT_FALSE(updater::list_backups(dir / "missing"));
}

// Each look at it moves it on by `step`: downloads that read it once per piece age quickly.
class SteppingClock final : public core::Clock {
  public:
    explicit SteppingClock(std::chrono::seconds step) : step_(step) {}
    // Wall time stays fixed, and only the monotonic reading moves.
    core::SystemTime now() const override { return core::SystemTime{}; }
    // Returns the epoch plus step times the number of reads so far. With a step of 1000 s, the
    // fourth read is already at 4000 s, past an hour. calls_ is mutable and atomic so this const
    // method can count reads made on the download thread.
    core::MonoTime monotonic() const override { return core::MonoTime{} + step_ * ++calls_; }

  private:
    std::chrono::seconds step_;
    mutable std::atomic<int> calls_{0};
};

class Download : public testing::Test {
  protected:
    void SetUp() override {
        if (sodium_init() < 0) FAIL();
        body_.resize(300'000);
        // Fills 300000 bytes with a varying pattern so that a body one byte short, or of other
        // content at the same length, hashes differently. The asset records that digest and the
        // exact size as what was published.
        for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 7 % 251);
        asset_ = {url("wrenbell_0.1.23_amd64.deb"), testing_support::sha256_hex(body_),
                  body_.size()};
    }

    static std::string url(const std::string& name) {
        return "https://" + std::string(build_settings::update_host) + "/download/" + name;
    }

    // Downloads into the temporary folder with the shared cancel flag and byte counter, which the
    // tests read or set from other threads.
    core::Result<fs::path, UpdateError> download(const update::Asset& asset,
                                                 const core::Clock& clock = core::system_clock()) {
        return updater::download_installer(asset.url, asset, dir_.path(), cancel_, downloaded_,
                                           clock);
    }

    // A missing updates folder counts as no leftovers.
    bool part_files_left() const {
        if (!fs::exists(dir_ / "updates")) return false;
        for (const auto& entry : fs::directory_iterator(dir_ / "updates")) {
            if (entry.path().extension() == ".part") return true;
        }
        return false;
    }

    testing_support::UpdateHost host_;
    testing_support::TempDir dir_;
    std::string body_;
    update::Asset asset_;
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> downloaded_{0};
};

// Each case serves its body and status at the same path, optionally changes the asset, and checks
// the result. After every case, successful or not, no ".part" file may remain.
TEST_F(Download, VerifiedFileOrTheRightFailure) {
    const std::string path = "/download/wrenbell_0.1.23_amd64.deb";
    struct Case {
        std::string name;
        std::string body;
        int status = 200;
        std::function<void(update::Asset&)> change;
        std::optional<UpdateError> want;
    };
    // A body one byte too long fails as TooLarge. One byte short reaches the end and fails on the
    // digest instead, as does a same-length body with other content. A 302 is reported by its
    // status, not followed.
    const std::vector<Case> cases = {
        {"verified", body_, 200, {}, std::nullopt},
        {"one byte more", body_ + "x", 200, {}, UpdateError::of(Kind::TooLarge)},
        {"one byte less", body_.substr(1), 200, {}, UpdateError::of(Kind::DigestMismatch)},
        {"another file of the size",
         std::string(body_.size(), 'x'),
         200,
         {},
         UpdateError::of(Kind::DigestMismatch)},
        {"not found", body_, 404, {}, UpdateError::server_status(404)},
        {"redirect", body_, 302, {}, UpdateError::server_status(302)},
        {"bad file name", body_, 200,
         [](update::Asset& a) { a.url = url("wrenbell_0.1.23_amd64.msi"); },
         UpdateError::of(Kind::BadInstallerName)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.serve_download(path, c.body, c.status);
        auto asset = asset_;
        if (c.change) c.change(asset);
        const auto got = download(asset);
        if (c.want) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.want) << got.error().text();
        } else {
            ASSERT_TRUE(got) << got.error().text();
            // On success the file lies under updates with the name from the URL, and the counter
            // equals the full body size.
            EXPECT_EQ(*got, dir_ / "updates" / "wrenbell_0.1.23_amd64.deb");
            EXPECT_EQ(testing_support::read_text(*got), body_);
            EXPECT_EQ(downloaded_.load(), body_.size());
        }
        EXPECT_FALSE(part_files_left());
    }
    // The redirect's target was never asked for.
    EXPECT_EQ(host_.requests_for("/moved"), 0);
    // Nothing of ours goes with the request: only the client's defaults.
    EXPECT_EQ(host_.headers_of_last(path),
              (std::vector<std::string>{"Accept: */*",
                                        "Host: " + std::string(build_settings::update_host)}));
    // The user-facing texts for these error kinds are pinned here as well.
    EXPECT_EQ(UpdateError::of(Kind::DigestMismatch).text(),
              "The downloaded file did not match what we published, so it was deleted. Try "
              "again.");
    EXPECT_EQ(UpdateError::of(Kind::BadInstallerName).text(),
              "The installer has an unexpected file name.");
}

TEST_F(Download, CancelStopsMidwayAndRemovesThePart) {
    host_.serve_download("/download/wrenbell_0.1.23_amd64.deb", body_);
    // The host stops sending after 100000 bytes, so the download hangs partway with its ".part"
    // file present.
    host_.hold_downloads_after(100'000);
    std::optional<core::Result<fs::path, UpdateError>> got;
    std::thread worker([&] { got.emplace(download(asset_)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s for the first counted bytes, so the cancel lands mid-download.
    while (downloaded_.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(downloaded_.load(), 0u);
    EXPECT_TRUE(part_files_left());
    cancel_ = true;
    // The worker is joined before the host releases the body, so it must return on the cancel flag
    // alone.
    worker.join();
    host_.release_downloads();
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error(), UpdateError::of(Kind::Cancelled));
    EXPECT_EQ(got->error().text(), "The download was cancelled.");
    // Fewer bytes than the body were counted, showing it stopped before the end.
    EXPECT_LT(downloaded_.load(), body_.size());
    EXPECT_FALSE(part_files_left());
}

// Every clock read is 1000 s later than the last, so the download passes an hour after a few
// reads. It ends as Unreachable and leaves no part file.
TEST_F(Download, AnHourIsTheLimit) {
    host_.serve_download("/download/wrenbell_0.1.23_amd64.deb", body_);
    const SteppingClock clock(std::chrono::seconds(1000));
    const auto got = download(asset_, clock);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), UpdateError::of(Kind::Unreachable));
    EXPECT_FALSE(part_files_left());
}

TEST(LaunchInstaller, OpenerFailureIsTheInstallersProblem) {
    testing_support::TempDir bin;
    // A script that exits with status 3 stands first on PATH for this test's scope.
    testing_support::write_text(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    // owner_all includes execute, so the script can be run.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    testing_support::ScopedEnv path("PATH", bin.path().string() + ":" + (old ? old : "/usr/bin"));
    const auto launched = updater::launch_installer(bin / "wrenbell_0.1.23_amd64.deb");
    ASSERT_FALSE(launched);
    // The failure text carries the opener's exit status.
    EXPECT_EQ(launched.error().text(),
              "The installer reported a problem: xdg-open found no program to open the address "
              "(exit status 3)");
}

}  // namespace
