/*
 * Backs up the settings folder, fetches and verifies an update's installer, keeps the signed
 * manifest and opens the installer. backup_settings_folder copies the folder into
 * backups/<version>-<seconds>, leaving out its own backups and updates folders, lock and focus
 * files, files being written and symbolic links, then prunes older copies by the time in their
 * names. download_installer streams the installer into updates/<name>.part under size, time and
 * cancel limits. It then checks the file's size and SHA-256 against the asset and only afterwards
 * renames it to its final name. save_manifest_copy and launch_installer are independent single
 * steps.
 */
#include "settings/update_install.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>

#include "accounts/http_client.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 65536;
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kStallLimit = std::chrono::seconds(60);
// The hour caps the download itself and is counted from the first bytes in the body sink.
constexpr auto kDownloadLimit = std::chrono::seconds(3600);

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

// The number after a name's last dash, with a leading '+' allowed: 2.1-1234 gives 1234. A name
// without a dash is read whole, and anything not all digits, or too large for 64 bits, gives
// nothing.
std::optional<std::int64_t> time_key(std::string_view name) {
    const auto dash = name.rfind('-');
    std::string_view digits = dash == std::string_view::npos ? name : name.substr(dash + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// At the top of the settings folder, the backups and updates folders are skipped so a backup never
// copies earlier backups or downloads into itself.
bool skipped_at_top(const std::string& name) {
    return name == "backups" || name == "updates" || name.ends_with(".lock") ||
           name.ends_with(".focus");
}

UpdateError of(UpdateError::Kind kind) { return UpdateError::of(kind); }

// The SHA-256 of the file in lower-case hexadecimal, read piece by piece; DigestMismatch as soon
// as it holds more than `size` bytes or ends at another size.
core::Result<std::string, UpdateError> verified_digest(const fs::path& file, std::uint64_t size) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return core::fail(install_error_from_io(std::error_code(errno, std::generic_category())));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> piece(kPiece);
    std::uint64_t count = 0;
    // read sets failbit on the last, short piece, so the loop ends after hashing it; only bad()
    // counts as a read error.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return core::fail(install_error_from_io("could not read the download back"));
        count += got;
        // Stops as soon as the count passes the expected size, without hashing the rest.
        if (count > size) return core::fail(of(UpdateError::Kind::DigestMismatch));
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                  got);
    }
    if (count != size) return core::fail(of(UpdateError::Kind::DigestMismatch));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    // The buffer holds two hex digits per digest byte plus the terminating NUL that sodium_bin2hex
    // writes.
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

}  // namespace

UpdateError install_error_from_io(std::string_view text) {
    UpdateError error = UpdateError::of(UpdateError::Kind::SaveFailed);
    error.detail = std::string(text);
    return error;
}

UpdateError install_error_from_io(const std::error_code& error) {
    return install_error_from_io(error.message());
}

core::Result<void, std::error_code> copy_dir_recursive(const fs::path& source,
                                                       const fs::path& target, int depth,
                                                       bool top_level) {
    // Folders at depth kBackupDepth and below are left out without an error; the top call is depth
    // 0.
    if (depth >= kBackupDepth) return {};
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return core::fail(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec);
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Only the top level skips these names; the same names deeper down are copied.
        if (top_level && skipped_at_top(name)) continue;
        // Files being written, by other programs (".tmp.") and by our own atomic writes, may be
        // half written.
        if (name.find(".tmp.") != std::string::npos || platform::atomic_write_owner(name)) {
            continue;
        }
        // symlink_status looks at a link itself, so links are skipped rather than followed out of
        // the folder.
        const auto status = entry.symlink_status(ec);
        if (ec) return core::fail(ec);
        if (fs::is_symlink(status)) continue;
        const fs::path to = target / name;
        if (fs::is_directory(status)) {
            fs::create_directories(to, ec);
            if (ec) return core::fail(ec);
            if (auto copied = copy_dir_recursive(entry.path(), to, depth + 1, false); !copied) {
                return copied;
            }
        } else if (fs::is_regular_file(status)) {
            // Existing files are replaced, so copying into a backup folder that already holds
            // files still succeeds.
            fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
            if (ec) return core::fail(ec);
        }
        // Sockets, pipes and devices hold no settings.
    }
    if (ec) return core::fail(ec);
    return {};
}

core::Result<std::vector<Backup>, std::error_code> list_backups(const fs::path& backups_folder) {
    std::error_code ec;
    fs::directory_iterator it(backups_folder, ec);
    if (ec) return core::fail(ec);
    std::vector<Backup> backups;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec);
        std::error_code status_error;
        const auto status = it->symlink_status(status_error);
        // Unreadable entries and anything that is not a real folder are passed over rather than
        // failing the listing.
        if (status_error || !fs::is_directory(status)) continue;
        if (auto key = time_key(it->path().filename().string())) {
            backups.push_back(Backup{*key, it->path()});
        }
    }
    if (ec) return core::fail(ec);
    return backups;
}

core::Result<fs::path, std::error_code> backup_settings_folder(const fs::path& settings_folder,
                                                               std::string_view version,
                                                               std::int64_t unix_seconds) {
    std::string kept;
    // Only dots, digits and ASCII letters are kept, so the time's dash stays the last one:
    // 1.2.0-beta+3 at time 1234 gives backups/1.2.0beta3-1234.
    std::copy_if(version.begin(), version.end(), std::back_inserter(kept), [](char c) {
        return c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
               (c >= 'a' && c <= 'z');
    });
    const fs::path backups = settings_folder / "backups";
    const fs::path backup = backups / (kept + "-" + std::to_string(unix_seconds));
    std::error_code ec;
    fs::create_directories(backup, ec);
    if (ec) return core::fail(ec);
    if (auto copied = copy_dir_recursive(settings_folder, backup, 0, true); !copied) {
        return core::fail(copied.error());
    }

    // Keep the newest by the time in their names, and always the one just made: a clock set back
    // gives it the smallest time of all, and the installation relies on it.
    if (auto listed = list_backups(backups)) {
        std::stable_sort(listed->begin(), listed->end(),
                         [](const Backup& a, const Backup& b) { return a.time_key > b.time_key; });
        // The new backup counts as the first one kept and is skipped wherever the sort put it, so
        // kKeptBackups - 1 others survive.
        std::size_t kept_count = 1;
        for (const auto& old : *listed) {
            if (old.path.filename() == backup.filename()) continue;
            if (kept_count < kKeptBackups) {
                ++kept_count;
                continue;
            }
            std::error_code ignored;
            // Removal errors are ignored, as is a failed listing, so pruning never makes the
            // backup fail.
            fs::remove_all(old.path, ignored);
        }
    }
    return backup;
}

std::optional<std::string> installer_file_name(std::string_view url) {
    // The query and fragment are cut off before the last path segment is taken: a URL ending in
    // /wb-2.1.deb?x=1 gives wb-2.1.deb.
    const auto end = url.find_first_of("?#");
    std::string_view path = url.substr(0, end);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A name must be 4 to 100 characters without a leading dot, which refuses hidden names.
    if (name.size() < 4 || name.size() > 100 || name.front() == '.') return std::nullopt;
    if (!std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
    if (!name.ends_with(".exe") && !name.ends_with(".dmg") && !name.ends_with(".deb") &&
        !name.ends_with(".rpm")) {
        return std::nullopt;
    }
    return std::string(name);
}

core::Result<fs::path, UpdateError> download_installer(std::string_view url,
                                                       const update::Asset& asset,
                                                       const fs::path& settings_folder,
                                                       const std::atomic<bool>& cancel,
                                                       std::atomic<std::uint64_t>& downloaded,
                                                       const core::Clock& clock) {
    const auto name = installer_file_name(url);
    if (!name) return core::fail(of(UpdateError::Kind::BadInstallerName));
    // Only https: the address rule checked it, and a redirect is never followed.
    if (!url.starts_with("https://")) return core::fail(of(UpdateError::Kind::Unreachable));
    const fs::path updates = settings_folder / "updates";
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec) return core::fail(install_error_from_io(ec));
    // Bytes go to <name>.part, so only a verified file ever carries the installer's name.
    const fs::path part = updates / (*name + ".part");
    const fs::path final_path = updates / *name;

    std::optional<platform::AppendFile> file;
    std::optional<UpdateError> stopped;
    core::MonoTime started{};
    std::uint64_t total = 0;
    // The part file is made once an answer of 200 has come, as the first bytes arrive.
    const auto open_part = [&]() -> bool {
        auto created = platform::AppendFile::create(part);
        if (!created) {
            stopped = install_error_from_io(created.error());
            return false;
        }
        file.emplace(std::move(*created));
        started = clock.monotonic();
        if (cancel.load()) {
            stopped = of(UpdateError::Kind::Cancelled);
            return false;
        }
        return true;
    };

    http_client::Request request;
    request.url = std::string(url);
    request.redirects = http_client::Redirects::None;
    request.client_default_headers = true;
    request.connect_timeout = kConnectLimit;
    request.stall_limit = kStallLimit;
    // A backstop only: the hour is counted from the first bytes, below.
    request.deadline = kDownloadLimit + kConnectLimit + kStallLimit;
    request.body_limit = static_cast<std::size_t>(asset.size);
    request.body_sink = [&](std::string_view bytes) {
        if (!file && !open_part()) return false;
        // More than an hour since the first bytes is reported as Unreachable.
        if (clock.monotonic() - started > kDownloadLimit) {
            stopped = of(UpdateError::Kind::Unreachable);
            return false;
        }
        total += bytes.size();
        // A body beyond the asset's size stops before the excess is written.
        if (total > asset.size) {
            stopped = of(UpdateError::Kind::TooLarge);
            return false;
        }
        if (auto written = file->write_all(bytes); !written) {
            stopped = install_error_from_io(written.error());
            return false;
        }
        downloaded.store(total);
        if (cancel.load()) {
            stopped = of(UpdateError::Kind::Cancelled);
            return false;
        }
        return true;
    };
    // Lets the client stop while it waits for bytes, when the sink gets no chance to check the
    // flag.
    request.stop_requested = [&] { return cancel.load(); };

    const auto fail = [&](UpdateError error) -> core::Result<fs::path, UpdateError> {
        file.reset();
        std::error_code ignored;
        fs::remove(part, ignored);
        return core::fail(std::move(error));
    };

    auto response = http_client::perform(request);
    // A reason set by the sink wins over the client's own account of why the transfer ended.
    if (stopped) return fail(*stopped);
    if (!response) {
        const auto& failure = response.error();
        using FailureKind = http_client::Failure::Kind;
        if (failure.kind == FailureKind::Status)
            return fail(UpdateError::server_status(failure.status));
        // A transfer that failed after an answer other than 200 is reported with that answer's
        // status.
        if (failure.answer_status != 0 && failure.answer_status != 200) {
            return fail(
                UpdateError::server_status(static_cast<std::uint16_t>(failure.answer_status)));
        }
        if (failure.kind == FailureKind::TooLarge) return fail(of(UpdateError::Kind::TooLarge));
        // The cancel flag stopped a transfer that was waiting for bytes.
        if (cancel.load()) return fail(of(UpdateError::Kind::Cancelled));
        return fail(of(UpdateError::Kind::Unreachable));
    }
    if (response->status != 200) {
        return fail(UpdateError::server_status(static_cast<std::uint16_t>(response->status)));
    }
    // An empty body never reached the sink, so the part file is made here, and a zero-size asset
    // is then hashed as empty.
    if (!file && !open_part()) return fail(*stopped);
    if (auto synced = file->sync(); !synced) return fail(install_error_from_io(synced.error()));
    file.reset();

    auto digest = verified_digest(part, asset.size);
    if (!digest) return fail(digest.error());
    // The digest must equal the asset's sha256 text exactly, as lower-case hex.
    if (*digest != asset.sha256) return fail(of(UpdateError::Kind::DigestMismatch));

    fs::rename(part, final_path, ec);
    // A part file that could not be renamed was verified; it stays for a look.
    if (ec) return core::fail(install_error_from_io(ec));
    return final_path;
}

core::Result<void, std::error_code> save_manifest_copy(const fs::path& settings_folder,
                                                       const VerifiedManifest& manifest) {
    const fs::path updates = settings_folder / "updates";
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec) return core::fail(ec);
    // The signature is written only after the manifest has been; each write is atomic on its own.
    if (auto written =
            platform::write_file_atomic(updates / "releases.json", manifest.manifest_bytes);
        !written) {
        return written;
    }
    return platform::write_file_atomic(updates / "releases.json.sig", manifest.signature_text);
}

core::Result<void, UpdateError> launch_installer(const fs::path& installer) {
    // The path is handed to platform::open_url, and its failure text becomes the detail of an
    // InstallerProblem.
    if (auto opened = platform::open_url(installer.string()); !opened) {
        UpdateError error = UpdateError::of(UpdateError::Kind::InstallerProblem);
        error.detail = opened.error().text();
        return core::fail(std::move(error));
    }
    return {};
}

}  // namespace updater
