/*
 * Reads and checks the pieces of the update manifest that both programs share: version texts
 * become three numbers, texts from the manifest lose control and invisible direction characters,
 * download addresses must name the update host, and the manifest JSON is read strictly into
 * Manifest, VersionEntry and Asset records. read_manifest gives parse_strict the may_repeat rule
 * for repeated keys, then walks the tree from the top down through take, which finds one required
 * field and converts it with a typed reader. A missing field or a wrong type at any depth drops
 * the whole manifest. running_version reads the build's version once and keeps it in a
 * function-local static.
 */
#include "update/update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "build_settings.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"

namespace update {
namespace {

using Json = nlohmann::json;

// Carriage return and the other C0 controls fall under the first test, so only tab and line feed
// survive below 0x20. DEL and the C1 range go too, as do the Arabic letter mark, the zero-width
// and direction marks, the embeddings, overrides and isolates, and the byte-order mark.
bool dropped_by_cleaning(char32_t c) {
    if (c <= 0x1F) return c != U'\t' && c != U'\n';
    if (c >= 0x7F && c <= 0x9F) return true;
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// ASCII-only lowering, so that comparing the host does not depend on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Readers of one value of the tree; nothing when the type or the range is wrong.

std::optional<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max) {
    // Non-negative JSON integers come out as unsigned and negative ones as signed. A number with a
    // fraction or exponent matches neither branch and is refused, so 1.0 is not read as 1.
    // Example: -1 passes the signed branch but fails n >= 0.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= max) return n;
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// An unsigned value above the int64 maximum, such as 9223372036854775808, is refused rather than
// wrapped to a negative time.
std::optional<std::int64_t> read_signed(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(n);
        }
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// A required field of an object; nothing when it is missing.
const Json* field(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// On failure `out` is left as it was. The static_cast cannot truncate for kU32, because the reader
// has already bounded the value at the uint32 maximum.
template <class T, class Read>
bool take(const Json& object, const char* name, T& out, Read read) {
    const Json* value = field(object, name);
    if (value == nullptr) return false;
    auto read_value = read(*value);
    if (!read_value) return false;
    out = static_cast<T>(*read_value);
    return true;
}

// These wrappers fix each reader's range so that take can call them with one argument.
const auto kString = [](const Json& v) { return read_string(v); };
const auto kU32 = [](const Json& v) {
    return read_unsigned(v, std::numeric_limits<std::uint32_t>::max());
};
const auto kU64 = [](const Json& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max());
};
const auto kI64 = [](const Json& v) { return read_signed(v); };

std::optional<Asset> read_asset(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Asset asset;
    if (!take(value, "url", asset.url, kString) || !take(value, "sha256", asset.sha256, kString) ||
        !take(value, "size", asset.size, kU64)) {
        return std::nullopt;
    }
    return asset;
}

std::optional<VersionEntry> read_entry(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    VersionEntry entry;
    if (!take(value, "version", entry.version, kString) ||
        !take(value, "date", entry.date, kString) ||
        !take(value, "state_format", entry.state_format, kU32) ||
        !take(value, "notes", entry.notes, kString)) {
        return std::nullopt;
    }
    // A missing "withdrawn" means false. A present one must be a JSON boolean, so null or 0 drops
    // the entry.
    if (const Json* withdrawn = field(value, "withdrawn")) {
        if (!withdrawn->is_boolean()) return std::nullopt;
        entry.withdrawn = withdrawn->get<bool>();
    }
    // For security_note, null counts the same as missing. Any other non-string drops the entry.
    if (const Json* note = field(value, "security_note"); note != nullptr && !note->is_null()) {
        if (!note->is_string()) return std::nullopt;
        entry.security_note = note->get<std::string>();
    }
    // "assets" is required and must be an object. An empty object is accepted and gives no assets.
    // One unreadable asset drops the entry, and with it the manifest.
    const Json* assets = field(value, "assets");
    if (assets == nullptr || !assets->is_object()) return std::nullopt;
    for (const auto& [platform, asset_value] : assets->items()) {
        auto asset = read_asset(asset_value);
        if (!asset) return std::nullopt;
        entry.assets.emplace(platform, std::move(*asset));
    }
    return entry;
}

// Only the keys this reader knows may not repeat in their own objects. The assets object is a map
// keyed by platform: a platform given twice keeps its last value.
bool may_repeat(const std::vector<std::string>& path, std::string_view key) {
    // `path` is compared as the keys from the top down to the object that holds `key`, with "[]"
    // for an array element. The function returns true when a repeat is allowed. Example: path
    // {"versions","[]","assets","win"} with key "url" is listed, so a second "url" there is
    // refused; an unknown key "extra" at the top may repeat.
    static constexpr std::string_view kTop[] = {"format",    "floor",      "latest",  "product",
                                                "signed_at", "expires_at", "versions"};
    static constexpr std::string_view kEntry[] = {
        "version", "date", "state_format", "withdrawn", "security_note", "notes", "assets"};
    static constexpr std::string_view kAsset[] = {"url", "sha256", "size"};
    const auto listed = [&](const auto& keys) {
        return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
    };
    const auto is = [&](std::initializer_list<std::string_view> want) {
        return std::equal(path.begin(), path.end(), want.begin(), want.end());
    };
    if (path.empty()) return !listed(kTop);
    if (is({"versions", "[]"})) return !listed(kEntry);
    if (is({"versions", "[]", "assets"})) return true;
    // path[3] is compared with itself, so this pattern matches an asset object under any platform
    // name.
    if (path.size() == 4 && is({"versions", "[]", "assets", path[3]})) return !listed(kAsset);
    return true;
}

}  // namespace

std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

Version running_version() {
    // The project's version is three plain numbers; a build whose version did not read would
    // offer every release as newer, so it reads as the highest instead.
    static const Version version =
        parse_version(build_settings::version).value_or(Version{~0u, ~0u, ~0u});
    return version;
}

std::optional<std::uint32_t> parse_version_part(std::string_view part) {
    // The nine-digit cap keeps value * 10 + digit within uint32: 999999999 fits, while ten digits
    // could pass 4294967295. "0" is accepted, but "07" is refused.
    if (part.empty() || part.size() > 9) return std::nullopt;
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::optional<Version> parse_version(std::string_view text) {
    std::uint32_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        const auto part = parse_version_part(text.substr(0, dot));
        if (!part) return std::nullopt;
        parts[i] = *part;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

std::string clean_text(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t copied = 0;
    for (const char32_t c : core::utf8::decode(text)) {
        // The limit is tested before each character and dropped characters are skipped before
        // counting. Limit 0 gives "". "a\rb" with limit 2 gives "ab": the carriage return is
        // skipped and 'b' becomes the second copied character.
        if (copied == limit) break;
        if (dropped_by_cleaning(c)) continue;
        core::utf8::append(out, c);
        ++copied;
    }
    return out;
}

bool is_allowed_download_url(std::string_view url) {
    return is_allowed_download_url(url, build_settings::update_host);
}

bool is_allowed_download_url(std::string_view url, std::string_view update_host) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // This rejects space, every control byte, DEL and backslash anywhere in the address,
        // before the scheme is looked at.
        if (byte <= 0x20 || byte == 0x5C || byte == 0x7F) return false;
    }
    constexpr std::string_view kScheme = "https://";
    if (!url.starts_with(kScheme)) return false;
    const std::string_view rest = url.substr(kScheme.size());
    // The host runs to the first "/", "?" or "#". A "user@" prefix or a ":port" suffix stays
    // inside it and then fails, either on the length test or on the plain-character test.
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // The equal-length test comes first so that update_host[i] stays in range in the loop below.
    if (host.empty() || host.size() != update_host.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!plain || ascii_lower(c) != ascii_lower(update_host[i])) return false;
    }
    return true;
}

std::optional<Manifest> read_manifest(std::string_view bytes) {
    const auto tree = core::json::parse_strict(bytes, may_repeat);
    if (!tree || !tree->is_object()) return std::nullopt;
    const Json& top = *tree;
    Manifest manifest;
    // The top-level fields are tried in this order, and the first failure returns nothing.
    if (!take(top, "format", manifest.format, kU32) ||
        !take(top, "product", manifest.product, kString) ||
        !take(top, "signed_at", manifest.signed_at, kI64) ||
        !take(top, "expires_at", manifest.expires_at, kI64) ||
        !take(top, "floor", manifest.floor, kString) ||
        !take(top, "latest", manifest.latest, kString)) {
        return std::nullopt;
    }
    const Json* versions = field(top, "versions");
    // "versions" must be an array, but it may be empty. One unreadable entry drops the whole
    // manifest.
    if (versions == nullptr || !versions->is_array()) return std::nullopt;
    manifest.versions.reserve(versions->size());
    for (const auto& value : *versions) {
        auto entry = read_entry(value);
        if (!entry) return std::nullopt;
        manifest.versions.push_back(std::move(*entry));
    }
    return manifest;
}

}  // namespace update
