#include "config/source_status.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "config/logging.hpp"
#include "config/paths.hpp"
#include "core/rfc3339.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace source_status {
namespace {

using Json = nlohmann::json;

constexpr const char* kFieldNames[] = {"last_error", "last_error_at", "first_error_at"};

std::optional<std::string>& field(SourceStatus& status, int index) {
    switch (index) {
        case 0: return status.last_error;
        case 1: return status.last_error_at;
        default: return status.first_error_at;
    }
}

const std::optional<std::string>& field(const SourceStatus& status, int index) {
    return field(const_cast<SourceStatus&>(status), index);
}

// One source's status: an object of optional text fields (unknown fields skipped), or the array
// of exactly the three values.
std::optional<SourceStatus> status_from(const Json& value) {
    SourceStatus status;
    const auto assign = [&](int index, const Json& text) {
        if (text.is_string()) field(status, index) = text.get<std::string>();
        return text.is_string() || text.is_null();
    };
    if (value.is_object()) {
        for (int i = 0; i < 3; ++i) {
            const auto it = value.find(kFieldNames[i]);
            if (it != value.end() && !assign(i, *it)) return std::nullopt;
        }
        return status;
    }
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (!assign(i, value[static_cast<std::size_t>(i)])) return std::nullopt;
    }
    return status;
}

// Read-modify-write cycles of this process take turns; the atomic write keeps other processes
// from ever reading half a file.
std::mutex& file_mutex() {
    static std::mutex* mutex = new std::mutex;  // never destroyed: watchers may write during exit
    return *mutex;
}

constexpr std::string_view kIcsPrefix = "ics:";
constexpr std::size_t kDigestDigits = 32;

bool is_ics(std::string_view key) { return key.starts_with(kIcsPrefix); }

// "ics:" and the digest's digits: what status_key makes of an .ics source.
bool is_digest_key(std::string_view key) {
    if (!is_ics(key) || key.size() != kIcsPrefix.size() + kDigestDigits) return false;
    return std::all_of(key.begin() + kIcsPrefix.size(), key.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

StatusMap read_map(const std::filesystem::path& path) {
    auto text = config::read_data_file(path, config::settings_file_limit);
    if (!text) return {};
    auto map = parse(*text);
    return map ? std::move(*map) : StatusMap{};
}

// Entries of .ics sources under their address, from an earlier build, go with the next write.
// The file stays the user's alone: an account's error text may still name its address.
void write_map(const std::filesystem::path& path, StatusMap map) {
    std::erase_if(map, [](const auto& entry) {
        return is_ics(entry.first) && !is_digest_key(entry.first);
    });
    if (auto json = to_json(map)) {
        (void)platform::write_file_atomic(path, *json, platform::private_file_mode);
    }
}

}  // namespace

core::Result<std::filesystem::path> status_path() {
    auto folder = config::config_dir();
    if (!folder) return core::fail(folder.error());
    return *folder / "status.json";
}

std::string status_key(const config::SourceKey& key) {
    if (!is_ics(key)) return key;
    const std::string_view location = std::string_view(key).substr(kIcsPrefix.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(location.data()),
                       location.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(kIcsPrefix) + std::string(hex, kDigestDigits);
}

std::string redact_error(const config::SourceKey& key, std::string_view error) {
    if (!is_ics(key)) return core::utf8::lossy(error);
    const std::string_view location = std::string_view(key).substr(kIcsPrefix.size());
    // The watcher names the link it fetched, which differs from the configured text when that
    // has another scheme (webcal://) or letter case.
    const auto link = config::ics_link(location).value_or(std::string());
    return logging::redact_addresses(error, {location, link});
}

const SourceStatus* find(const StatusMap& map, const config::SourceKey& key) {
    const auto it = map.find(status_key(key));
    return it == map.end() ? nullptr : &it->second;
}

core::Result<StatusMap> parse(std::string_view text) {
    // A source named twice keeps its last status; only a field of a status named twice spoils
    // the file.
    const auto tree = core::json::parse_strict(
        text, [](const std::vector<std::string>& path, std::string_view key) {
            return path.size() != 1 ||
                   std::find(std::begin(kFieldNames), std::end(kFieldNames), key) ==
                       std::end(kFieldNames);
        });
    if (!tree || !tree->is_object()) return core::fail_text("status file is not readable");
    StatusMap map;
    for (const auto& [key, value] : tree->items()) {
        auto status = status_from(value);
        if (!status) return core::fail_text("status file is not readable");
        map[key] = std::move(*status);
    }
    return map;
}

core::Result<std::string> to_json(const StatusMap& map) {
    std::vector<const StatusMap::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });

    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto* entry : entries) {
        nlohmann::ordered_json status = nlohmann::ordered_json::object();
        for (int i = 0; i < 3; ++i) {
            const auto& value = field(entry->second, i);
            status[kFieldNames[i]] =
                value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
        }
        root[entry->first] = std::move(status);
    }
    try {
        return root.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return core::fail_text(std::string("could not serialise the status file: ") + e.what());
    }
}

void record(const config::SourceKey& source, std::optional<std::string> error,
            const core::Clock& clock) {
    const auto path = status_path();
    if (!path) return;
    const auto key = status_key(source);
    std::lock_guard lock(file_mutex());
    auto map = read_map(*path);
    const auto it = map.find(key);
    if (!error) {
        if (it == map.end()) return;  // nothing recorded, nothing to write
        map.erase(it);
    } else {
        const auto now = core::rfc3339::format(clock.now());
        // A source that keeps failing keeps the time its failures began.
        std::string first = now;
        if (it != map.end() && it->second.last_error) {
            if (it->second.first_error_at) {
                first = *it->second.first_error_at;
            } else if (it->second.last_error_at) {
                first = *it->second.last_error_at;
            }
        }
        SourceStatus status{redact_error(source, *error), now, std::move(first)};
        if (it != map.end() && it->second == status) return;
        map[key] = std::move(status);
    }
    write_map(*path, std::move(map));
}

StatusMap load_all() {
    const auto path = status_path();
    if (!path) return {};
    return read_map(*path);
}

void retain_sources(const std::vector<config::SourceKey>& keys) {
    const auto path = status_path();
    if (!path) return;
    std::lock_guard lock(file_mutex());
    auto map = read_map(*path);
    if (map.empty()) return;
    std::vector<std::string> kept;
    kept.reserve(keys.size());
    for (const auto& key : keys) kept.push_back(status_key(key));
    const auto before = map.size();
    std::erase_if(map, [&](const auto& entry) {
        return std::find(kept.begin(), kept.end(), entry.first) == kept.end();
    });
    if (map.size() < before) write_map(*path, std::move(map));
}

}  // namespace source_status
