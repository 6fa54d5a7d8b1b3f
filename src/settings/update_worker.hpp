// The updates page's background work: the update check with its one retry, and the installation
// (backup, download, manifest copies, installer start). Each runs on a thread of its own, sends
// one reply over its channel and asks for a frame; it shares nothing with the page but the byte
// counter and the cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"
#include "tray/updater.hpp"

namespace wrenbell_settings {

// A successful check: the verified manifest and the versions it offers, newest first.
struct CheckedVersions {
    std::shared_ptr<const updater::VerifiedManifest> manifest;
    std::vector<updater::ReleaseListing> versions;
};

struct CheckResult {
    core::Result<CheckedVersions, updater::UpdateError> outcome;
};

struct InstallResult {
    std::string version;  // as asked for
    core::Result<void, updater::UpdateError> outcome;
};

// The one message a worker sends back.
using UpdateReply = std::variant<CheckResult, InstallResult>;

// What the workers take from around them; tests pass their own.
struct UpdateSeams {
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    // Asks the window for a frame; safe from any thread.
    std::function<void()> repaint;
};

// Fetches and checks the manifest, once more after 2 s when it was refused, and sends the versions
// it offers to this build.
void run_update_check(core::Sender<UpdateReply> reply, UpdateSeams seams);

// Installs `version` from the checked manifest: backs up the settings folder, downloads and
// verifies the package, keeps the manifest it came from, and opens the package.
void run_update_install(core::Sender<UpdateReply> reply, std::string version,
                        std::shared_ptr<const updater::VerifiedManifest> manifest,
                        std::shared_ptr<std::atomic<std::uint64_t>> downloaded,
                        std::shared_ptr<std::atomic<bool>> cancel, UpdateSeams seams);

}  // namespace wrenbell_settings
