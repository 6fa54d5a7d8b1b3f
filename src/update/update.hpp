// The rules every update decision rests on, shared by both programs: version texts and their
// order, cleaning of texts taken from the manifest, which download addresses may be used, and the
// manifest's records with their strict reading.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// A release number. Ordered by major, then minor, then patch.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    friend auto operator<=>(const Version&, const Version&) = default;
    // The three numbers in decimal joined by ".", which is the one text that reads as this version.
    std::string text() const;
};

// The version of this build.
Version running_version();

// One part: 1 to 9 ASCII digits, no leading zero unless the part is "0".
std::optional<std::uint32_t> parse_version_part(std::string_view part);

// Exactly three parts separated by "."; nothing else (no white space, sign, prefix or suffix).
std::optional<Version> parse_version(std::string_view text);

// The text without control characters (tab and line feed stay) and without invisible direction
// and format marks, cut after `limit` characters (Unicode scalar values). Dropped characters do
// not count towards the limit; the cut adds no mark.
std::string clean_text(std::string_view text, std::size_t limit);

// True only for "https://" (lower case) followed by the update host (letters in any case) and
// nothing but an optional path, query or fragment: no user information, no port, only ASCII
// letters, digits, "-" and "." in the host, and no control character, space or backslash anywhere.
bool is_allowed_download_url(std::string_view url);
// The same against another host.
bool is_allowed_download_url(std::string_view url, std::string_view update_host);

// One downloadable file of a release.
struct Asset {
    std::string url;
    std::string sha256;  // as written; the checks want 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    friend bool operator==(const Asset&, const Asset&) = default;
};

// One published release, as written in the manifest.
struct VersionEntry {
    std::string version;
    std::string date;
    std::uint32_t state_format = 0;
    bool withdrawn = false;
    std::optional<std::string> security_note;
    std::string notes;
    std::map<std::string, Asset> assets;  // by platform key, in byte order of the key
    friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};

// The update manifest as written. Its content rules are checked by the updater.
struct Manifest {
    std::uint32_t format = 0;
    std::string product;
    std::int64_t signed_at = 0;
    std::int64_t expires_at = 0;
    std::string floor;
    std::string latest;
    std::vector<VersionEntry> versions;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads the manifest's JSON strictly: one object without a byte-order mark, every required key
// present once with its type, integers written as integers within their range. Keys it does not
// know are ignored at every level. Nothing when any of that fails.
std::optional<Manifest> read_manifest(std::string_view bytes);

}  // namespace update
