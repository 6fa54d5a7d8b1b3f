#include "config/source_status.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/paths.hpp"
#include "core/rfc3339.hpp"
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

// Reads the document event by event so that what a tree would silently merge (a field given
// twice) or coerce is refused. Containers are counted, not recursed into, so deep nesting in an
// unknown field cannot exhaust the stack.
class StrictReader final : public nlohmann::json_sax<Json> {
public:
    StatusMap map;

    bool null() override { return scalar(std::nullopt, true); }
    bool boolean(bool) override { return scalar(std::nullopt, false); }
    bool number_integer(number_integer_t) override { return scalar(std::nullopt, false); }
    bool number_unsigned(number_unsigned_t) override { return scalar(std::nullopt, false); }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(std::nullopt, false);
    }
    bool string(string_t& value) override { return scalar(std::move(value), true); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open_container(Where::StatusObject); }
    bool start_array(std::size_t) override { return open_container(Where::StatusArray); }

    bool key(string_t& name) override {
        if (skip_depth_ > 0) return true;
        if (where_ == Where::Map) {
            key_ = std::move(name);
            return true;
        }
        if (where_ != Where::StatusObject) return false;
        const auto* found = std::find(std::begin(kFieldNames), std::end(kFieldNames), name);
        if (found == std::end(kFieldNames)) {
            skip_value_ = true;
            return true;
        }
        const int index = static_cast<int>(found - std::begin(kFieldNames));
        if (seen_ & (1u << index)) return false;
        seen_ |= 1u << index;
        field_ = index;
        return true;
    }

    bool end_object() override {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (where_ == Where::StatusObject) {
            map[key_] = std::move(status_);
            where_ = Where::Map;
            return true;
        }
        where_ = Where::Done;
        return true;
    }

    bool end_array() override {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (where_ != Where::StatusArray || count_ != 3) return false;
        map[key_] = std::move(status_);
        where_ = Where::Map;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool done() const { return where_ == Where::Done; }

private:
    enum class Where { Top, Map, StatusObject, StatusArray, Done };

    bool scalar(std::optional<std::string> value, bool text_or_null) {
        if (skip_depth_ > 0) return true;
        if (where_ == Where::StatusObject) {
            if (skip_value_) {
                skip_value_ = false;
                return true;
            }
            if (!text_or_null) return false;
            field(status_, field_) = std::move(value);
            return true;
        }
        if (where_ == Where::StatusArray) {
            if (!text_or_null || count_ >= 3) return false;
            field(status_, count_++) = std::move(value);
            return true;
        }
        return false;  // a bare value, or a source whose status is not an object or array
    }

    bool open_container(Where status_form) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        switch (where_) {
            case Where::Top:
                if (status_form != Where::StatusObject) return false;
                where_ = Where::Map;
                return true;
            case Where::Map:
                where_ = status_form;
                status_ = {};
                seen_ = 0;
                count_ = 0;
                return true;
            case Where::StatusObject:
                if (!skip_value_) return false;
                skip_value_ = false;
                skip_depth_ = 1;
                return true;
            default:
                return false;
        }
    }

    Where where_ = Where::Top;
    std::string key_;
    SourceStatus status_;
    unsigned seen_ = 0;
    int field_ = 0;
    int count_ = 0;
    bool skip_value_ = false;
    int skip_depth_ = 0;
};

// Read-modify-write cycles of this process take turns; the atomic write keeps other processes
// from ever reading half a file.
std::mutex& file_mutex() {
    static std::mutex* mutex = new std::mutex;  // never destroyed: watchers may write during exit
    return *mutex;
}

StatusMap read_map(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return {};
    auto map = parse(*text);
    return map ? std::move(*map) : StatusMap{};
}

void write_map(const std::filesystem::path& path, const StatusMap& map) {
    // Error texts may quote a calendar's address.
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

core::Result<StatusMap> parse(std::string_view text) {
    // The reader would skip a byte-order mark by itself; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return core::fail_text("status file starts with a BOM");
    StrictReader reader;
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || !reader.done()) return core::fail_text("status file is not readable");
    return std::move(reader.map);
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

void record(const config::SourceKey& key, std::optional<std::string> error,
            const core::Clock& clock) {
    const auto path = status_path();
    if (!path) return;
    std::lock_guard lock(file_mutex());
    auto map = read_map(*path);
    if (!error) {
        map.erase(key);
    } else {
        const auto now = core::rfc3339::format(clock.now());
        // A source that keeps failing keeps the time its failures began.
        std::string first = now;
        if (auto it = map.find(key); it != map.end() && it->second.last_error) {
            if (it->second.first_error_at) {
                first = *it->second.first_error_at;
            } else if (it->second.last_error_at) {
                first = *it->second.last_error_at;
            }
        }
        map[key] = SourceStatus{core::utf8::lossy(*error), now, std::move(first)};
    }
    write_map(*path, map);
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
    const auto before = map.size();
    std::erase_if(map, [&](const auto& entry) {
        return std::find(keys.begin(), keys.end(), entry.first) == keys.end();
    });
    if (map.size() < before) write_map(*path, map);
}

}  // namespace source_status
