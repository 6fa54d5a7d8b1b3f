// The signed update manifest: fetching releases.json and its detached signature from the update
// host, checking the signature against the built-in keys before anything is parsed, checking the
// content in a fixed order, and listing the releases for one platform. Used by the tray program's
// update-notice thread and by the settings program's updates page; nothing here keeps state.
#pragma once

#include <spdlog/common.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "update/update.hpp"

namespace updater {

// Why a downloaded manifest is refused.
struct ManifestError {
    enum class Kind { Unreadable, NotSigned, NeedsNewerApp, OutOfDate, FromTheFuture, Invalid };
    Kind kind = Kind::Unreadable;
    std::string reason;  // Invalid only: a fixed text such as "bad floor"

    std::string text() const;
    friend bool operator==(const ManifestError&, const ManifestError&) = default;
};

// Every update failure of both programs, with the text shown to the user.
struct UpdateError {
    enum class Kind {
        Unavailable,
        Unreachable,
        ServerStatus,
        TooLarge,
        ManifestRejected,
        DigestMismatch,
        Cancelled,
        NoInstaller,
        BadInstallerName,
        PermissionRefused,
        InstallerProblem,
        SaveFailed,
    };
    Kind kind = Kind::Unavailable;
    std::uint16_t status = 0;  // ServerStatus
    ManifestError manifest{};  // ManifestRejected
    std::string detail;        // InstallerProblem, SaveFailed

    static UpdateError of(Kind kind) { return UpdateError{kind, 0, {}, {}}; }
    static UpdateError server_status(std::uint16_t status) {
        return UpdateError{Kind::ServerStatus, status, {}, {}};
    }
    static UpdateError rejected(ManifestError error) {
        return UpdateError{Kind::ManifestRejected, 0, std::move(error), {}};
    }

    std::string text() const;
    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The result of a successful fetch: the checked manifest, and both files exactly as downloaded
// (the settings program keeps copies of them).
struct VerifiedManifest {
    update::Manifest manifest;
    std::string manifest_bytes;
    std::string signature_text;
};

using VerifyingKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

// Download limits of the two files.
inline constexpr std::size_t kManifestLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kSignatureLimit = 4096;

// The built-in keys that decode as curve points, in table order. Empty means that this build has
// no updates: no update-notice thread, no updates page, and every fetch fails at once.
std::vector<VerifyingKey> verifying_keys();

// Tests replace the table of keys (hexadecimal texts, like the build settings); nothing restores
// the built-in table. Nothing outside tests calls this.
void set_test_key_table(std::optional<std::vector<std::string>> table);

// One GET without redirects: the body of a 200 answer of at most `limit` bytes, ServerStatus for
// any other status, TooLarge past the limit, Unreachable without an answer or when the body
// cannot be read. Transport failures are logged at `failure_level` (target wrenbell::updater):
// a background check passes debug so that it stays quiet while the computer is offline.
core::Result<std::string, UpdateError> http_get_limited(
    std::string_view url, std::size_t limit,
    spdlog::level::level_enum failure_level = spdlog::level::warn);

// The text of releases.json.sig: base32 (A-Z, 2-7, either case) with tabs, line ends, spaces and
// "-" ignored; exactly 103 symbols, which give the 64 bytes. Nothing for anything else.
std::optional<Signature> decode_signature(std::string_view text);

// Whether one of the keys, tried in order, signed the context text, a zero byte and `manifest`.
bool signed_by(std::string_view manifest, const Signature& signature,
               const std::vector<VerifyingKey>& keys);

// The content checks of a manifest read from verified bytes, in their fixed order.
core::Result<void, ManifestError> check_content(const update::Manifest& manifest, std::int64_t now);

// Everything after the two downloads: the signature before the JSON, then the content.
core::Result<VerifiedManifest, UpdateError> verify_manifest(std::string manifest_bytes,
                                                            std::string signature_text,
                                                            std::int64_t now,
                                                            const std::vector<VerifyingKey>& keys);

// Downloads and checks the manifest from the update host; `now` is Unix time in seconds.
core::Result<VerifiedManifest, UpdateError> fetch_manifest(
    std::int64_t now, spdlog::level::level_enum failure_level = spdlog::level::warn);

// The addresses of the two files on the update host.
std::string manifest_url();
std::string signature_url();

// Release notes for display: lines split at line feeds (a carriage return before one belongs to
// the line end), each cleaned and cut to 400 characters, joined again with line feeds.
std::string note_lines(std::string_view text);

enum class ReleaseRelation { Installed, Newer, Older };

// One release as the updates page and the notice thread see it.
struct ReleaseListing {
    std::string version;
    std::string date;
    std::string notes;
    std::optional<std::string> security_note;
    std::uint64_t download_size = 0;
    bool is_latest = false;
    bool withdrawn = false;
    bool installable = false;
    ReleaseRelation relation = ReleaseRelation::Older;
    friend bool operator==(const ReleaseListing&, const ReleaseListing&) = default;
};

// The releases from the floor up, newest first; withdrawn ones only when they are the running
// version. An unreadable floor gives none.
std::vector<ReleaseListing> available_releases(const update::Manifest& manifest,
                                               const update::Version& running,
                                               std::string_view platform);

// This build's platform key among a release's downloads.
std::string_view platform_key();

// True when the build carries at least one usable signing key.
bool updates_available_in_build();

// The version announced in `update.available` of the data folder, as "{}.{}.{}", when it is newer
// than the running version.
std::optional<std::string> read_update_notice();
std::optional<std::string> read_update_notice(const std::filesystem::path& folder,
                                              update::Version running);

// Writes "{version}\n" to `update.available` in the folder (created when missing), or removes the
// file for no version.
core::Result<void, std::error_code> write_update_notice(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& version);

}  // namespace updater
