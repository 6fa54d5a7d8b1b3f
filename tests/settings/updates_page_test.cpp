// The Updates view against the stand-in update host with test keys: the check and its states, the
// way from "Update now" through the download's progress to the opened package, cancelling, a
// failed download, the one retry of a refused manifest, and the wizard's notice card.
#include "settings/updates_page.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <thread>

#include "build_settings.hpp"
#include "config/paths.hpp"
#include "settings/harness/screenshot.hpp"
#include "settings/harness/ui_harness.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wrenbell_settings;
using settings_test::UiHarness;
using testing_support::read_text;
using testing_support::write_text;
using Json = nlohmann::ordered_json;

// Served under /download/ and set as the 0.1.23 linux-x64 asset in manifest().
constexpr const char* kPackage = "wrenbell_0.1.23_amd64.deb";
// Expected on the page once xdg-open has been run on the package.
constexpr const char* kOpened =
    "The package opened in your software installer. Wren Bell uses the new version after you "
    "install it and restart.";

// Records each requested pause instead of waiting, so retry delays are checked without real time
// passing.
struct RecordingSleeper final : core::Sleeper {
    void sleep_for(std::chrono::nanoseconds d) override { slept.push_back(d); }
    std::vector<std::chrono::nanoseconds> slept;
};

class UpdatesPage : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // Only the signer's public key verifies manifests during a test. TearDown clears this
        // again.
        updater::set_test_key_table(std::vector<std::string>{signer_.public_hex()});
        set_kit_clock(&clock_);
        const char* old = std::getenv("PATH");
        path_.emplace("PATH", bin_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
        // The fake xdg-open appends each argument on its own line to opened.txt, so a test can
        // read which files were opened and how many times.
        write_text(bin_ / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_file().string() + "'\n");
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);

        // Reads from the config home set up by home_, which is built before SetUp runs.
        auto loaded = config::load();
        ASSERT_TRUE(loaded);
        StartupData data;
        data.config = *loaded;
        data.config_stamp = config::file_stamp();
        data.view = View::updates;
        // Built here, after the config and clock are ready, starting on the Updates view.
        app_.emplace(std::move(data), WindowCommands{}, clock_);
        app_->update_seams.sleeper = &sleeper_;
        // Counts repaint requests so a test can check how many the page made.
        app_->update_seams.repaint = [this] { ++repaints_; };

        package_.resize(300'000);
        // 300000 bytes of a varying pattern, whose digest and size go into manifest().
        for (std::size_t i = 0; i < package_.size(); ++i) {
            package_[i] = static_cast<char>(i * 13 % 251);
        }
        host_.serve_download(std::string("/download/") + kPackage, package_);
    }

    void TearDown() override {
        // Releases held downloads first, so a worker blocked mid-body can finish before settle
        // waits for it. Then the clock and key table are reset for later tests.
        host_.release_downloads();
        settle();
        set_kit_clock(nullptr);
        updater::set_test_key_table(std::nullopt);
    }

    // Seconds since the epoch on the manual clock, used to date the manifest and to name the
    // expected backup folder.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch())
            .count();
    }

    // The sample manifest with 0.1.23 downloadable as the test's package.
    Json manifest(std::string_view latest = "0.1.23") const {
        // Dated 60 s before now. Only the 0.1.23 entry gets the package's URL, digest and size.
        auto json = testing_support::sample_manifest(now() - 60, latest);
        for (auto& entry : json["versions"]) {
            if (entry["version"] != "0.1.23") continue;
            entry["assets"]["linux-x64"] = {
                {"url",
                 "https://" + std::string(build_settings::update_host) + "/download/" + kPackage},
                {"sha256", testing_support::sha256_hex(package_)},
                {"size", package_.size()},
            };
        }
        return json;
    }

    void publish(const Json& json) {
        // Keeps the exact served bytes so the saved releases.json and its signature can be
        // compared against them.
        manifest_bytes_ = json.dump();
        host_.serve(manifest_bytes_, signer_.sign(manifest_bytes_));
    }

    UiHarness::Draw page() {
        // Draw callback that renders the Updates page from the app's current state.
        return [this] { updates_page(*app_, app_->palette()); };
    }

    // Frames until no worker runs (10 s at most).
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // update_channel holds a receiver while a worker runs, and each frame lets the page drain
        // it. The last frame draws the state the reply left.
        while (app_ && app_->update_channel && std::chrono::steady_clock::now() < deadline) {
            ui_.frame(page());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (app_) ui_.frame(page());
    }

    void wait_for_download_start() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls the progress counter without drawing, then draws one frame so the labels show the
        // started download.
        while (app_->download_progress->load() == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ui_.frame(page());
    }

    fs::path folder() const { return home_.data_dir(); }
    fs::path opened_file() const { return bin_ / "opened.txt"; }
    // A missing updates folder counts as no leftovers.
    bool part_files_left() const {
        if (!fs::exists(folder() / "updates")) return false;
        for (const auto& entry : fs::directory_iterator(folder() / "updates")) {
            if (entry.path().extension() == ".part") return true;
        }
        return false;
    }

    testing_support::ScopedConfigHome home_;
    testing_support::TempDir bin_;
    std::optional<testing_support::ScopedEnv> path_;
    testing_support::TestSigner signer_;
    testing_support::UpdateHost host_;
    testing_support::ManualClock clock_;
    RecordingSleeper sleeper_;
    UiHarness ui_{ImVec2(640, 1400)};
    // Optional so that it is built in SetUp once the config home and clock exist.
    std::optional<SettingsApp> app_;
    std::string package_;
    std::string manifest_bytes_;
    int repaints_ = 0;
};

TEST_F(UpdatesPage, CheckListUpdateProgressAndTheOpenedPackage) {
    publish(manifest());
    // A leftover temporary file that the backup must not copy.
    write_text(folder() / "config.toml.tmp.1", "half a file");
    ui_.frame(page());
    // Opening the view asks nothing of the host.
    EXPECT_EQ(host_.requests(), 0);
    EXPECT_TRUE(ui_.drawn("Check for updates"));

    ui_.click("Check for updates", page());
    // The worker may finish before this frame, so either the checking label or an empty channel is
    // accepted.
    EXPECT_TRUE(ui_.drawn("Checking for updates...") || !app_->update_channel);
    settle();
    EXPECT_EQ(repaints_, 1);
    EXPECT_TRUE(ui_.drawn("Check again"));
    EXPECT_TRUE(ui_.drawn("Version 0.1.23 is available"));
    EXPECT_FALSE(ui_.drawn("You have the latest version."));
    // The list starts closed under a candidate.
    EXPECT_TRUE(ui_.drawn("All versions"));
    EXPECT_FALSE(ui_.drawn("Go back to 0.1.20"));
    // The offered version is recorded with a trailing newline.
    EXPECT_EQ(read_text(folder() / "update.available"), "0.1.23\n");

    // Holding the body after 100000 bytes keeps the task in Installing long enough to check the
    // labels and the repeated clicks.
    host_.hold_downloads_after(100'000);
    ui_.click("Update now", page());
    wait_for_download_start();
    ASSERT_EQ(app_->update_task.kind, UpdateTask::Kind::Installing);
    const auto done = app_->download_progress->load();
    // Bytes done are shown in units of 1048576 bytes with one decimal. The 300000-byte total is
    // about 0.29, printed as 0.3.
    EXPECT_TRUE(ui_.drawn(fmt::format("Downloading version 0.1.23: {:.1f} of 0.3 MB",
                                      static_cast<double>(done) / 1048576.0)));
    EXPECT_TRUE(ui_.drawn("download progress"));
    EXPECT_TRUE(ui_.drawn("Cancel download"));
    // While it runs, a second click starts nothing.
    ui_.click("Update now", page());
    ui_.click("Check again", page());
    EXPECT_EQ(app_->update_task.kind, UpdateTask::Kind::Installing);

    host_.release_downloads();
    settle();
    EXPECT_EQ(app_->update_error, std::nullopt);
    EXPECT_TRUE(ui_.drawn(kOpened));
    // Nothing closes or reopens by itself here, so the page stays as it was.
    EXPECT_TRUE(ui_.drawn("Check again"));
    EXPECT_TRUE(ui_.drawn("Update now"));
    EXPECT_TRUE(ui_.drawn("All versions"));

    // The package went to the desktop's handler, verified, beside the manifest it came from.
    const fs::path package = folder() / "updates" / kPackage;
    // xdg-open received the package path exactly once.
    EXPECT_EQ(read_text(opened_file()), package.string() + "\n");
    EXPECT_EQ(read_text(package), package_);
    EXPECT_EQ(read_text(folder() / "updates" / "releases.json"), manifest_bytes_);
    EXPECT_EQ(read_text(folder() / "updates" / "releases.json.sig"), signer_.sign(manifest_bytes_));
    EXPECT_FALSE(part_files_left());
    // The settings were copied first, named after the version replaced.
    const fs::path backup = folder() / "backups" / ("0.1.22-" + std::to_string(now()));
    EXPECT_TRUE(fs::exists(backup / "config.toml"));
    EXPECT_FALSE(fs::exists(backup / "config.toml.tmp.1"));

    // The installer was closed unused: another click opens the package again.
    ui_.click("Update now", page());
    settle();
    EXPECT_EQ(app_->update_error, std::nullopt);
    EXPECT_TRUE(ui_.drawn(kOpened));
    // A second line shows the package was handed over again.
    EXPECT_EQ(read_text(opened_file()), package.string() + "\n" + package.string() + "\n");

    // A handler that does not start is the installer's problem, not a success.
    write_text(bin_ / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    ui_.click("Update now", page());
    settle();
    EXPECT_EQ(app_->update_error,
              "The installer reported a problem: xdg-open found no program to open the address "
              "(exit status 3)");
    EXPECT_FALSE(ui_.drawn(kOpened));
    // Update now stays on the page so the user can retry.
    EXPECT_TRUE(ui_.drawn("Update now"));
}

// The whole window during a download and after the package opened, as pictures: saved into
// $WRENBELL_SHOT_DIR when that is set, so that a person can look at them.
TEST_F(UpdatesPage, PicturesDuringADownloadAndAfter) {
    publish(manifest());
    UiHarness window(ImVec2(640, 780));
    window.click("Check for updates", page());
    // This single 10-second deadline bounds every wait in the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app_->update_channel && std::chrono::steady_clock::now() < deadline) {
        window.frame(page());
    }
    window.frame(page());
    host_.hold_downloads_after(100'000);
    window.click("Update now", page());
    while (app_->download_progress->load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The whole window around the page, as the frame loop draws it.
    for (int i = 0; i < 2; ++i) window.frame([&] { app_->update(); }, true);
    ASSERT_TRUE(window.drawn("Cancel download"));
    const char* shots = std::getenv("WRENBELL_SHOT_DIR");
    testing_support::TempDir scratch;
    // Without WRENBELL_SHOT_DIR the pictures go to a scratch folder that the test removes.
    const fs::path folder = shots ? fs::path(shots) : scratch.path();
    EXPECT_TRUE(settings_test::save_screenshot(folder / "updates-download.png"));
    // More than 1000 bytes shows a real image was written, not an empty file.
    EXPECT_GT(fs::file_size(folder / "updates-download.png"), 1000u);
    host_.release_downloads();
    while (app_->update_channel && std::chrono::steady_clock::now() < deadline) {
        window.frame(page());
    }
    for (int i = 0; i < 2; ++i) window.frame([&] { app_->update(); }, true);
    ASSERT_TRUE(window.drawn(kOpened));
    EXPECT_TRUE(settings_test::save_screenshot(folder / "updates-opened.png"));
    EXPECT_GT(fs::file_size(folder / "updates-opened.png"), 1000u);
}

TEST_F(UpdatesPage, CancelAndFailedDownloadsLeaveTheButtons) {
    publish(manifest());
    ui_.click("Check for updates", page());
    settle();

    host_.hold_downloads_after(100'000);
    ui_.click("Update now", page());
    wait_for_download_start();
    // The held download has its ".part" file on disk before the cancel.
    EXPECT_TRUE(part_files_left());
    ui_.click("Cancel download", page());
    settle();
    EXPECT_EQ(app_->update_error, "The download was cancelled.");
    EXPECT_TRUE(ui_.drawn("The download was cancelled."));
    EXPECT_TRUE(ui_.drawn("Update now"));
    EXPECT_FALSE(part_files_left());
    // Releases the held body so the later cases are served in full.
    host_.release_downloads();

    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string error;
    };
    // A 404 or 302 reports its status, a longer body the size, and a shorter one the digest.
    const std::vector<Case> cases = {
        {"not found", package_, 404, "The update server returned an error (404). Try again later."},
        {"redirect", package_, 302, "The update server returned an error (302). Try again later."},
        {"one byte more", package_ + "x", 200, "The update was larger than expected."},
        {"one byte less", package_.substr(1), 200,
         "The downloaded file did not match what we published, so it was deleted. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces what the host serves at the package path for this case.
        host_.serve_download(std::string("/download/") + kPackage, c.body, c.status);
        ui_.click("Update now", page());
        settle();
        EXPECT_EQ(app_->update_error, c.error);
        EXPECT_TRUE(ui_.drawn(c.error));
        EXPECT_TRUE(ui_.drawn("Update now"));
        EXPECT_FALSE(part_files_left());
    }
    // No cancelled or failed download ever reached xdg-open.
    EXPECT_FALSE(fs::exists(opened_file()));
}

TEST_F(UpdatesPage, CheckOutcomes) {
    // A failed check keeps the first label and shows why.
    ui_.click("Check for updates", page());
    settle();
    EXPECT_EQ(app_->update_error, "The update server returned an error (404). Try again later.");
    EXPECT_TRUE(ui_.drawn("Check for updates"));
    // The 404 led to no retry pause.
    EXPECT_TRUE(sleeper_.slept.empty());

    // Nothing newer: the list opens at first, and the marker goes.
    write_text(folder() / "update.available", "0.1.23\n");
    publish(manifest("0.1.22"));
    ui_.click("Check for updates", page());
    settle();
    EXPECT_EQ(app_->update_error, std::nullopt);
    EXPECT_TRUE(ui_.drawn("You have the latest version."));
    EXPECT_TRUE(ui_.drawn("Go back to 0.1.20"));
    EXPECT_FALSE(ui_.drawn("Update now"));
    EXPECT_FALSE(fs::exists(folder() / "update.available"));

    // A newer version without a package for this computer: not the latest, yet nothing to click.
    auto json = manifest();
    json["versions"][2]["assets"].erase("linux-x64");
    json["versions"][1]["withdrawn"] = true;  // the running version
    publish(json);
    ui_.click("Check again", page());
    settle();
    EXPECT_FALSE(ui_.drawn("You have the latest version."));
    EXPECT_FALSE(ui_.drawn("Update now"));
    EXPECT_FALSE(ui_.drawn("Update to 0.1.23"));
    // The running version's withdrawn flag shows its notice even though nothing can be installed.
    EXPECT_TRUE(ui_.drawn("This version was withdrawn. Install a newer one."));
}

TEST_F(UpdatesPage, ARefusedManifestIsFetchedOnceMore) {
    const std::string bytes = manifest().dump();
    // Signed by a fresh signer whose key is not in the test table, so verification refuses it.
    host_.serve(bytes, testing_support::TestSigner().sign(bytes));
    ui_.click("Check for updates", page());
    settle();
    EXPECT_EQ(app_->update_error,
              "Update check failed: the update information is not signed by us.");
    // One retry after a single 2 s pause. Four requests over two attempts means two requests per
    // attempt.
    EXPECT_EQ(sleeper_.slept, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)}));
    EXPECT_EQ(host_.requests(), 4);
}

TEST_F(UpdatesPage, OnlyAnOfferedPackageIsInstalled) {
    const std::string bytes = manifest().dump();
    // Verified directly with the test keys, so run_update_install gets a manifest without a check
    // having run.
    auto verified =
        updater::verify_manifest(bytes, signer_.sign(bytes), now(), updater::verifying_keys());
    ASSERT_TRUE(verified);
    const auto shared = std::make_shared<const updater::VerifiedManifest>(std::move(*verified));
    // Only the exact string "0.1.23" names the offered package. The running version, an
    // unpublished one, a zero-padded spelling and a "v"-prefixed spelling are all refused.
    for (const char* version : {"0.1.22", "0.1.99", "0.1.023", "v0.1.23"}) {
        SCOPED_TRACE(version);
        auto [sender, receiver] = core::make_channel<UpdateReply>();
        run_update_install(std::move(sender), version, shared,
                           std::make_shared<std::atomic<std::uint64_t>>(0),
                           std::make_shared<std::atomic<bool>>(false), app_->update_seams);
        // The reply is already waiting when the call returns, so run_update_install sent it before
        // returning.
        auto reply = receiver.try_receive();
        ASSERT_TRUE(reply);
        const auto& result = std::get<InstallResult>(*reply);
        EXPECT_EQ(result.version, version);
        ASSERT_FALSE(result.outcome);
        EXPECT_EQ(result.outcome.error().text(),
                  "No installer is published for this computer. Use the download page.");
    }
    // Nothing was touched on the way.
    EXPECT_FALSE(fs::exists(folder() / "backups"));
}

TEST_F(UpdatesPage, AWorkerThatEndsWithoutAReply) {
    auto [sender, receiver] = core::make_channel<UpdateReply>();
    // Gives the app a receiver as if a check were running.
    app_->update_channel.emplace(std::move(receiver));
    app_->update_task = UpdateTask{UpdateTask::Kind::Checking, {}};
    ui_.frame(page());
    EXPECT_EQ(app_->update_task.kind, UpdateTask::Kind::Checking);
    { auto gone = std::move(sender); }
    ui_.frame(page());
    ui_.frame(page());
    // Once the closed channel is seen, the task returns to Idle with an error and the first button
    // label.
    EXPECT_EQ(app_->update_task.kind, UpdateTask::Kind::Idle);
    EXPECT_TRUE(ui_.drawn("The update task ended unexpectedly. Try again."));
    EXPECT_TRUE(ui_.drawn("Check for updates"));
}

TEST_F(UpdatesPage, NoticeSwitchesSave) {
    const bool was = app_->config.update_notices;
    // A click flips the setting and saves it. The reload confirms the file changed, and the app's
    // stamp matches the file as written.
    ui_.click("update-notices", page());
    EXPECT_EQ(app_->config.update_notices, !was);
    EXPECT_EQ(config::load()->update_notices, !was);
    EXPECT_EQ(app_->config_stamp, config::file_stamp());

    bool on = true;
    // update_notice_card only reports the toggle, and the caller flips its own flag.
    const auto card = [&] {
        bool toggled = false;
        update_notice_card(app_->palette(), on, toggled);
        if (toggled) on = !on;
    };
    ui_.frame(card);
    ui_.click("update-notices", card);
    EXPECT_FALSE(on);
    EXPECT_TRUE(ui_.drawn("Tell me when a new version is out"));
}

}  // namespace
