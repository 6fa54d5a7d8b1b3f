/*
 * Fetches, authenticates and interprets the release manifest. fetch_manifest loads the verifying
 * keys from the build table or a test table, then downloads the manifest and its base32 signature
 * with size limits and no redirects. verify_manifest checks an Ed25519 signature over a context
 * string, a zero byte and the exact manifest bytes before parsing anything, and check_content then
 * validates format, dates, versions and assets. available_releases turns a parsed manifest into
 * newest-first listings for display and for the background notice. The update.available file
 * passes a pending version to other readers, and ManifestError and UpdateError turn each failure
 * into user-facing text.
 */
#include "tray/updater.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "accounts/http_client.hpp"
#include "build_settings.hpp"
#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace updater {
namespace {

// Signing times up to one day past `now` are accepted, which allows for clock drift.
constexpr std::int64_t kDay = 86400;
constexpr std::size_t kSignatureSymbols = 103;
// Limits that check_content enforces per manifest and per entry; exceeding any of them makes the
// whole manifest invalid.
constexpr std::size_t kMaxVersions = 500;
constexpr std::size_t kMaxNotesBytes = 20000;
constexpr std::size_t kMaxDateBytes = 32;
constexpr std::size_t kMaxSecurityNoteBytes = 2000;
// Largest accepted asset size, 2^31 bytes; a size of 0 is rejected as well.
constexpr std::uint64_t kMaxAssetSize = 2147483648ULL;
// Character limits that clean_text applies to a listing's date and to each line of its notes.
constexpr std::size_t kDateChars = 40;
constexpr std::size_t kNoteLineChars = 400;

// When set, test_key_table replaces the build's key table in verifying_keys; the mutex guards both
// reading and setting it.
std::mutex key_table_mutex;
std::optional<std::vector<std::string>> test_key_table;

spdlog::logger& log() { return core::log::target("wrenbell::updater"); }

ManifestError invalid(std::string reason) {
    return ManifestError{ManifestError::Kind::Invalid, std::move(reason)};
}

ManifestError plain(ManifestError::Kind kind) { return ManifestError{kind, {}}; }

// Exactly 64 characters, each a digit or one of a-f, so upper-case hex fails.
bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The value of one base32 symbol (upper or lower case), or -1.
int base32_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// The hex must be consumed to its last character with nothing ignored, must fill exactly the key
// size, and must decode to a valid Ed25519 curve point; otherwise nothing is returned.
std::optional<VerifyingKey> decode_key(std::string_view hex) {
    VerifyingKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) !=
            0 ||
        length != key.size() || end != hex.data() + hex.size()) {
        return std::nullopt;
    }
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return std::nullopt;
    return key;
}

}  // namespace

std::string ManifestError::text() const {
    switch (kind) {
        case Kind::Unreadable:
            return "the update information could not be read";
        case Kind::NotSigned:
            return "the update information is not signed by us";
        case Kind::NeedsNewerApp:
            return "the update information needs a newer app";
        case Kind::OutOfDate:
            return "the update information is out of date";
        case Kind::FromTheFuture:
            return "the update information is dated in the future";
        case Kind::Invalid:
            return fmt::format("the update information is not valid ({})", reason);
    }
    // Reached only for a kind value outside the listed enumerators.
    return {};
}

std::string UpdateError::text() const {
    switch (kind) {
        case Kind::Unavailable:
            return "Updates are not available in this build.";
        case Kind::Unreachable:
            return "Could not reach the update server. Check your connection and try again.";
        case Kind::ServerStatus:
            return fmt::format("The update server returned an error ({}). Try again later.",
                               status);
        case Kind::TooLarge:
            return "The update was larger than expected.";
        case Kind::ManifestRejected:
            return fmt::format("Update check failed: {}.", manifest.text());
        case Kind::DigestMismatch:
            return "The downloaded file did not match what we published, so it was deleted. "
                   "Try again.";
        case Kind::Cancelled:
            return "The download was cancelled.";
        case Kind::NoInstaller:
            return "No installer is published for this computer. Use the download page.";
        case Kind::BadInstallerName:
            return "The installer has an unexpected file name.";
        case Kind::PermissionRefused:
            return "Permission to install was not granted.";
        case Kind::InstallerProblem:
            return fmt::format("The installer reported a problem: {}", detail);
        case Kind::SaveFailed:
            return fmt::format("Could not save the update ({}).", detail);
    }
    return {};
}

// The table is copied under the lock, so decoding runs without holding it. A failed sodium_init
// returns no keys, and entries that fail decode_key are skipped. An empty result therefore means
// no usable key, which fetch_manifest reports as Unavailable.
std::vector<VerifyingKey> verifying_keys() {
    std::vector<std::string> table;
    {
        std::lock_guard lock(key_table_mutex);
        if (test_key_table) {
            table = *test_key_table;
        } else {
            table.assign(std::begin(build_settings::update_keys),
                         std::end(build_settings::update_keys));
        }
    }
    if (sodium_init() < 0) return {};
    std::vector<VerifyingKey> keys;
    for (const auto& hex : table) {
        if (auto key = decode_key(hex)) keys.push_back(*key);
    }
    return keys;
}

void set_test_key_table(std::optional<std::vector<std::string>> table) {
    std::lock_guard lock(key_table_mutex);
    test_key_table = std::move(table);
}

// Maps the HTTP outcome onto UpdateError in a fixed order. A response other than 200, a Status
// failure, or a failure after a head other than 200 all become ServerStatus. An oversized body
// becomes TooLarge. Anything else is logged at failure_level and reported as Unreachable.
// Redirects are refused.
core::Result<std::string, UpdateError> http_get_limited(std::string_view url, std::size_t limit,
                                                        spdlog::level::level_enum failure_level) {
    http_client::Request request;
    request.url = std::string(url);
    request.redirects = http_client::Redirects::None;
    request.client_default_headers = true;
    request.body_limit = limit;
    auto response = http_client::perform(request);
    if (response) {
        if (response->status != 200) {
            return core::fail(
                UpdateError::server_status(static_cast<std::uint16_t>(response->status)));
        }
        return std::move(response->body);
    }
    const auto& failure = response.error();
    using FailureKind = http_client::Failure::Kind;
    if (failure.kind == FailureKind::Status) {
        return core::fail(UpdateError::server_status(failure.status));
    }
    // A body that fails after the head of an answer other than 200 still means that status.
    if (failure.answer_status != 0 && failure.answer_status != 200) {
        return core::fail(
            UpdateError::server_status(static_cast<std::uint16_t>(failure.answer_status)));
    }
    if (failure.kind == FailureKind::TooLarge)
        return core::fail(UpdateError::of(UpdateError::Kind::TooLarge));
    // A nonzero answer_status that reaches this point is 200, meaning the body broke off after a
    // good head. Zero means no answer head arrived, and the two log lines tell these cases apart.
    if (failure.answer_status == 200) {
        log().log(failure_level, "update request failed while reading: {}", failure.detail);
    } else {
        log().log(failure_level, "update request failed: {}", failure.detail);
    }
    return core::fail(UpdateError::of(UpdateError::Kind::Unreachable));
}

// Tabs, newlines, carriage returns, spaces and hyphens are skipped, so a grouped or wrapped
// signature still decodes. Any other non-base32 character, or a 104th symbol, fails at once.
std::optional<Signature> decode_signature(std::string_view text) {
    std::string symbols;
    symbols.reserve(kSignatureSymbols);
    for (const char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
        if (base32_value(c) < 0 || symbols.size() == kSignatureSymbols) return std::nullopt;
        symbols.push_back(c);
    }
    if (symbols.size() != kSignatureSymbols) return std::nullopt;
    Signature signature{};
    std::size_t out = 0;
    std::uint32_t buffer = 0;
    int bits = 0;
    // Each symbol adds 5 bits, and once 8 or more are buffered the top 8 are emitted as a byte.
    // For example, after two symbols there are 10 bits: one byte goes out and 2 bits remain. Older
    // bits shifted past 32 are discarded, which is harmless because only the 8 bits above the
    // remainder are read.
    for (const char c : symbols) {
        buffer = (buffer << 5) | static_cast<std::uint32_t>(base32_value(c));
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            signature[out++] = static_cast<unsigned char>((buffer >> bits) & 0xFF);
        }
    }
    // 103 symbols are 515 bits: 64 bytes and three spare bits, which are not looked at.
    return signature;
}

// The signed message is the build's signing context, a zero byte, and then the manifest bytes
// exactly as downloaded. It passes if any one key verifies the signature, and an empty key list
// gives false.
bool signed_by(std::string_view manifest, const Signature& signature,
               const std::vector<VerifyingKey>& keys) {
    if (sodium_init() < 0) return false;
    std::string message(build_settings::update_signing_context);
    message.push_back('\0');
    message.append(manifest);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    return std::any_of(keys.begin(), keys.end(), [&](const VerifyingKey& key) {
        return crypto_sign_ed25519_verify_detached(signature.data(), bytes, message.size(),
                                                   key.data()) == 0;
    });
}

// Checks run in order and stop at the first failure. A format other than 1 asks for a newer app,
// and the product, dates, floor, latest and version count are checked before any entry.
core::Result<void, ManifestError> check_content(const update::Manifest& manifest,
                                                std::int64_t now) {
    if (manifest.format != 1) return core::fail(plain(ManifestError::Kind::NeedsNewerApp));
    if (manifest.product != "WRNB") return core::fail(invalid("wrong product"));
    // An expiry equal to now still passes; only an expiry strictly before now is out of date.
    if (manifest.expires_at <= manifest.signed_at) {
        return core::fail(invalid("expiry is not after signing"));
    }
    if (manifest.expires_at < now) return core::fail(plain(ManifestError::Kind::OutOfDate));
    // now + kDay saturates at the largest int64 instead of overflowing. For example, now = 1000
    // accepts a signed_at up to 87,400.
    const std::int64_t ahead = now > std::numeric_limits<std::int64_t>::max() - kDay
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : now + kDay;
    if (manifest.signed_at > ahead) return core::fail(plain(ManifestError::Kind::FromTheFuture));
    const auto floor = update::parse_version(manifest.floor);
    if (!floor) return core::fail(invalid("bad floor"));
    const auto latest = update::parse_version(manifest.latest);
    if (!latest) return core::fail(invalid("bad latest"));
    if (manifest.versions.empty() || manifest.versions.size() > kMaxVersions) {
        return core::fail(invalid("bad number of versions"));
    }
    // Versions are compared after parsing, so two texts that parse to the same version count as
    // duplicates.
    std::set<update::Version> seen;
    bool latest_listed = false;
    for (const auto& entry : manifest.versions) {
        const auto version = update::parse_version(entry.version);
        if (!version) return core::fail(invalid("bad version"));
        if (!seen.insert(*version).second) return core::fail(invalid("duplicate version"));
        if (entry.state_format == 0) return core::fail(invalid("bad state format"));
        if (entry.notes.size() > kMaxNotesBytes || entry.date.size() > kMaxDateBytes ||
            (entry.security_note && entry.security_note->size() > kMaxSecurityNoteBytes)) {
            return core::fail(invalid("text too long"));
        }
        // Every asset of every entry, for any platform, needs an allowed URL, a lower-case SHA-256
        // hex digest and a size of 1 to 2^31 bytes.
        for (const auto& [platform, asset] : entry.assets) {
            if (!update::is_allowed_download_url(asset.url)) {
                return core::fail(invalid("download address not allowed"));
            }
            if (!is_lower_hex_digest(asset.sha256)) return core::fail(invalid("bad file hash"));
            if (asset.size == 0 || asset.size > kMaxAssetSize) {
                return core::fail(invalid("bad file size"));
            }
        }
        // The latest version must be listed and must not be withdrawn; after the loop it must also
        // not lie below the floor.
        if (*version == *latest) {
            if (entry.withdrawn) return core::fail(invalid("latest is withdrawn"));
            latest_listed = true;
        }
    }
    if (!latest_listed) return core::fail(invalid("latest is not listed"));
    if (*latest < *floor) return core::fail(invalid("latest is below the floor"));
    return {};
}

// The signature text must be valid UTF-8 and the manifest must not be empty. On success, the raw
// bytes and the signature text are kept next to the parsed manifest.
core::Result<VerifiedManifest, UpdateError> verify_manifest(std::string manifest_bytes,
                                                            std::string signature_text,
                                                            std::int64_t now,
                                                            const std::vector<VerifyingKey>& keys) {
    const auto rejected = [](ManifestError::Kind kind) {
        return core::fail(UpdateError::rejected(plain(kind)));
    };
    if (!core::utf8::is_valid(signature_text) || manifest_bytes.empty()) {
        return rejected(ManifestError::Kind::Unreadable);
    }
    const auto signature = decode_signature(signature_text);
    if (!signature) return rejected(ManifestError::Kind::Unreadable);
    // Nothing of an unsigned manifest is parsed.
    if (!signed_by(manifest_bytes, *signature, keys))
        return rejected(ManifestError::Kind::NotSigned);
    auto manifest = update::read_manifest(manifest_bytes);
    if (!manifest) return rejected(ManifestError::Kind::Unreadable);
    if (auto checked = check_content(*manifest, now); !checked) {
        return core::fail(UpdateError::rejected(std::move(checked.error())));
    }
    return VerifiedManifest{std::move(*manifest), std::move(manifest_bytes),
                            std::move(signature_text)};
}

std::string manifest_url() {
    return fmt::format("https://{}/releases.json", build_settings::update_host);
}

std::string signature_url() {
    return fmt::format("https://{}/releases.json.sig", build_settings::update_host);
}

// No request is made without a usable key. The manifest is downloaded before the signature, and
// either failure is returned as it stands.
core::Result<VerifiedManifest, UpdateError> fetch_manifest(
    std::int64_t now, spdlog::level::level_enum failure_level) {
    const auto keys = verifying_keys();
    if (keys.empty()) return core::fail(UpdateError::of(UpdateError::Kind::Unavailable));
    auto manifest = http_get_limited(manifest_url(), kManifestLimit, failure_level);
    if (!manifest) return core::fail(std::move(manifest.error()));
    auto signature = http_get_limited(signature_url(), kSignatureLimit, failure_level);
    if (!signature) return core::fail(std::move(signature.error()));
    return verify_manifest(std::move(*manifest), std::move(*signature), now, keys);
}

// Splits the text at '\n', drops a '\r' just before each '\n', passes each line through
// clean_text, and joins the results with '\n'. For example, "a\r\nb\n" gives two lines: a trailing
// newline adds no empty line, but "a\n\nb" keeps its empty middle line.
std::string note_lines(std::string_view text) {
    std::string out;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!first) out.push_back('\n');
        out += update::clean_text(line, kNoteLineChars);
        first = false;
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

// Returns nothing when the floor does not parse. An unparseable latest only leaves every is_latest
// false.
std::vector<ReleaseListing> available_releases(const update::Manifest& manifest,
                                               const update::Version& running,
                                               std::string_view platform) {
    const auto floor = update::parse_version(manifest.floor);
    if (!floor) return {};
    const auto latest = update::parse_version(manifest.latest);

    struct Selected {
        update::Version version;
        const update::VersionEntry* entry;
    };
    std::vector<Selected> selected;
    for (const auto& entry : manifest.versions) {
        const auto version = update::parse_version(entry.version);
        // Versions that do not parse or lie below the floor are left out. Withdrawn versions are
        // kept only when they are the one running, so the user still sees their own version.
        if (!version || *version < *floor) continue;
        if (entry.withdrawn && *version != running) continue;
        selected.push_back({*version, &entry});
    }
    // Sorted highest first; the stable sort keeps manifest order among equal versions.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Selected& a, const Selected& b) { return a.version > b.version; });

    std::vector<ReleaseListing> listings;
    listings.reserve(selected.size());
    for (const auto& [version, entry] : selected) {
        ReleaseListing listing;
        listing.version = version.text();
        listing.date = update::clean_text(entry->date, kDateChars);
        listing.notes = note_lines(entry->notes);
        if (entry->security_note) listing.security_note = note_lines(*entry->security_note);
        // download_size is 0 when this platform has no asset.
        const auto asset = entry->assets.find(std::string(platform));
        listing.download_size = asset == entry->assets.end() ? 0 : asset->second.size;
        listing.is_latest = latest && version == *latest;
        listing.withdrawn = entry->withdrawn;
        listing.relation = version == running  ? ReleaseRelation::Installed
                           : version > running ? ReleaseRelation::Newer
                                               : ReleaseRelation::Older;
        // Needs this platform's asset and any version other than the running one, so an older
        // version can also be installable.
        listing.installable =
            asset != entry->assets.end() && listing.relation != ReleaseRelation::Installed;
        listings.push_back(std::move(listing));
    }
    return listings;
}

std::string_view platform_key() { return build_settings::update_platform; }

// True only when at least one build key decodes and sodium_init succeeds.
bool updates_available_in_build() { return !verifying_keys().empty(); }

// Returns only a version that parses and is newer than the running one, rewritten through text().
// After upgrading to that version, the file is ignored.
std::optional<std::string> read_update_notice(const std::filesystem::path& folder,
                                              update::Version running) {
    auto text = tray::read_state_file(folder / "update.available");
    if (!text) return std::nullopt;
    auto version = update::parse_version(*text);
    if (!version || *version <= running) return std::nullopt;
    return version->text();
}

std::optional<std::string> read_update_notice() {
    auto folder = config::product_dir_checked();
    if (!folder) return std::nullopt;
    return read_update_notice(*folder, update::running_version());
}

// Without a version, the file is removed; std::filesystem::remove on a missing file sets no error.
// With a version, the folder is created with private permissions and the version is written
// atomically with a trailing newline.
core::Result<void, std::error_code> write_update_notice(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& version) {
    std::error_code ec;
    const auto path = folder / "update.available";
    if (!version) {
        std::filesystem::remove(path, ec);
        if (ec) return core::fail(ec);
        return {};
    }
    if (auto made = platform::create_private_directories(folder); !made) {
        return core::fail(made.error());
    }
    return platform::write_file_atomic(path, *version + "\n");
}

}  // namespace updater
