/*
 * Runs the updates page's two background jobs. run_update_check fetches the manifest, retrying
 * once after a refusal, and turns it into the versions offered to this build. run_update_install
 * first checks that the asked-for version is offered and installable, then backs up the settings
 * folder, clears updates/, downloads and verifies the package, saves the manifest copies and opens
 * the package. Each job ends by passing its one reply to send, which also asks for a frame. Time
 * and sleeping come from the seams, so tests control both.
 */
#include "settings/update_worker.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "config/paths.hpp"
#include "settings/update_install.hpp"

namespace wrenbell_settings {
namespace {

using updater::UpdateError;

// The clock's time in whole seconds, clamped to 0 so that a clock before its epoch never yields a
// negative backup name or fetch time.
std::int64_t unix_seconds(const core::Clock& clock) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

void send(core::Sender<UpdateReply>& reply, UpdateReply message, const UpdateSeams& seams) {
    (void)reply.send(std::move(message));  // a page that went away no longer listens
    // The page only polls for the reply while drawing, so without a frame request the result would
    // wait for the next input event.
    if (seams.repaint) seams.repaint();
}

// The version must appear as installable in the list built from this manifest, the running version
// and this platform, so only a version the page could offer is installed.
core::Result<void, UpdateError> install(const std::string& version,
                                        const updater::VerifiedManifest& verified,
                                        std::atomic<std::uint64_t>& downloaded,
                                        const std::atomic<bool>& cancel, const UpdateSeams& seams) {
    const auto no_installer = [] {
        return core::fail(UpdateError::of(UpdateError::Kind::NoInstaller));
    };
    // A version text that does not parse is reported as NoInstaller, the same as one that is not
    // offered.
    const auto wanted = update::parse_version(version);
    if (!wanted) return no_installer();
    const auto running = update::running_version();
    const auto platform = updater::platform_key();
    const auto offered = updater::available_releases(verified.manifest, running, platform);
    const bool listed = std::any_of(offered.begin(), offered.end(), [&](const auto& listing) {
        return listing.installable && listing.version == version;
    });
    if (!listed) return no_installer();
    const update::Asset* asset = nullptr;
    // Entries are matched by parsed version, and the first match decides: the loop breaks even
    // when that entry has no asset for this platform.
    for (const auto& entry : verified.manifest.versions) {
        if (update::parse_version(entry.version) != wanted) continue;
        const auto found = entry.assets.find(std::string(platform));
        if (found != entry.assets.end()) asset = &found->second;
        break;
    }
    if (!asset) return no_installer();

    const auto folder = config::product_dir_checked();
    if (!folder) return core::fail(updater::install_error_from_io("unexpected settings folder"));
    // The backup is named after the version being replaced.
    if (auto backup =
            updater::backup_settings_folder(*folder, running.text(), unix_seconds(*seams.clock));
        !backup) {
        return core::fail(
            updater::install_error_from_io("settings backup failed: " + backup.error().message()));
    }
    std::error_code ignored;
    // Leftovers of earlier downloads are cleared; a failure here is ignored because the download
    // step reports its own errors.
    std::filesystem::remove_all(*folder / "updates", ignored);
    // The address is checked after the backup, so a refused address still leaves a new backup
    // behind.
    if (!update::is_allowed_download_url(asset->url)) {
        return core::fail(UpdateError::rejected(updater::ManifestError{
            updater::ManifestError::Kind::Invalid, "download address not allowed"}));
    }
    auto installer =
        updater::download_installer(asset->url, *asset, *folder, cancel, downloaded, *seams.clock);
    if (!installer) return core::fail(std::move(installer.error()));
    // The manifest copies are written only after the package passed its size and hash check.
    if (auto saved = updater::save_manifest_copy(*folder, verified); !saved) {
        return core::fail(updater::install_error_from_io(saved.error()));
    }
    // Success here means the package was opened, not that it was installed.
    return updater::launch_installer(*installer);
}

}  // namespace

void run_update_check(core::Sender<UpdateReply> reply, UpdateSeams seams) {
    // One timestamp serves both fetches, so the retry is judged at the same time as the first
    // attempt.
    const auto now = unix_seconds(*seams.clock);
    auto fetched = updater::fetch_manifest(now);
    // A refused manifest may be a publish caught half-way; one more look settles it.
    if (!fetched && fetched.error().kind == UpdateError::Kind::ManifestRejected) {
        seams.sleeper->sleep_for(std::chrono::seconds(2));
        fetched = updater::fetch_manifest(now);
    }
    // A placeholder: both branches below overwrite the outcome.
    CheckResult result{core::fail(UpdateError::of(UpdateError::Kind::Unavailable))};
    if (fetched) {
        // Held const behind a shared pointer, so the page and a later install worker share one
        // verified manifest.
        auto manifest = std::make_shared<const updater::VerifiedManifest>(std::move(*fetched));
        auto versions = updater::available_releases(manifest->manifest, update::running_version(),
                                                    updater::platform_key());
        result.outcome = CheckedVersions{std::move(manifest), std::move(versions)};
    } else {
        result.outcome = core::fail(std::move(fetched.error()));
    }
    send(reply, std::move(result), seams);
}

void run_update_install(core::Sender<UpdateReply> reply, std::string version,
                        std::shared_ptr<const updater::VerifiedManifest> manifest,
                        std::shared_ptr<std::atomic<std::uint64_t>> downloaded,
                        std::shared_ptr<std::atomic<bool>> cancel, UpdateSeams seams) {
    // The shared pointers keep the counter and flag alive for the whole install, whatever the page
    // does with its own copies.
    auto outcome = install(version, *manifest, *downloaded, *cancel, seams);
    send(reply, InstallResult{std::move(version), std::move(outcome)}, seams);
}

}  // namespace wrenbell_settings
