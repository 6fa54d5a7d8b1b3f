/*
 * Reads, checks and writes the settings file. Reading parses TOML, visits the keys in file order
 * and hands each one to its reader from the fields table. It starts from a default Config, so
 * absent keys keep their defaults; correct then repairs the values it can, and check rejects the
 * first one out of range. Alongside the record, float_decimals keeps each float as the file wrote
 * it, so serialize_config can write an unchanged value back with the same digits. load writes a
 * default file when none exists, and save replaces the file atomically in private mode.
 */
#include "config/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace config {
namespace {

using calendar::CalendarError;
using toml_text::float_display;
using toml_text::float_value;
using toml_text::invalid_type;
using toml_text::string_value;

spdlog::logger& log() { return core::log::target("wrenbell::config"); }

// ---- Writing --------------------------------------------------------------------------------

// Two or more elements go one per line, each with a trailing comma; fewer stay on one line.
std::string array_value(const std::vector<std::string>& items) {
    // Example: {"1","5"} gives "[\n    1,\n    5,\n]", while {"1"} gives "[1]" and an empty list
    // gives "[]".
    if (items.size() < 2) return "[" + (items.empty() ? std::string() : items.front()) + "]";
    std::string text = "[\n";
    for (const auto& item : items) text += "    " + item + ",\n";
    return text + "]";
}

// Checks the path's native form as UTF-8, because it is written into TOML text.
bool valid_path(const std::filesystem::path& path) { return core::utf8::is_valid(path.native()); }

bool valid_optional_path(const std::optional<std::filesystem::path>& path) {
    return !path || valid_path(*path);
}

// ---- Reading --------------------------------------------------------------------------------

using Status = core::Result<void, ReadError>;

template <class T, class U>
Status assign(T& field, core::Result<U, ReadError> value) {
    // On failure the field is left untouched and the reader's error is passed up unchanged.
    if (!value) return core::fail(std::move(value.error()));
    field = std::move(*value);
    return {};
}

template <class T>
core::Result<T, ReadError> read_unsigned(const toml::node& node, std::string_view type_name) {
    const auto* integer = node.as_integer();
    if (!integer) return core::fail(invalid_type(node, type_name));
    const std::int64_t value = integer->get();
    // Negatives and values above T's maximum are refused rather than wrapped. Example:
    // bubble_count = 300 read as u8 fails with "invalid value: integer `300`, expected u8".
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
        return core::fail(ReadError::at(
            node, fmt::format("invalid value: integer `{}`, expected {}", value, type_name)));
    }
    return static_cast<T>(value);
}

// A TOML float or integer, to the nearest 32-bit float; nan and inf pass (load corrects them).
core::Result<float, ReadError> read_f32(const toml::node& node) {
    if (const auto* f = node.as_floating_point()) return toml_text::to_f32(f->get());
    // An integer is accepted as well, so "bubble_radius = 40" reads as 40.0.
    if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
    return core::fail(invalid_type(node, "f32"));
}

core::Result<std::filesystem::path, ReadError> read_path(const toml::node& node) {
    auto text = toml_text::read_string(node);
    if (!text) return core::fail(std::move(text.error()));
    return std::filesystem::path(std::move(*text));
}

// The tolerant enumerations: a name they do not know is their value 0.
template <class E>
core::Result<E, ReadError> read_tolerant(const toml::node& node) {
    const auto* text = node.as_string();
    if (!text) return core::fail(invalid_type(node, "a string"));
    // The enumeration's from_name decides what an unknown name becomes; a string never produces an
    // error here.
    return E::from_name(text->get());
}

core::Result<DisplayMode, ReadError> read_display_mode(const toml::node& node) {
    const auto* text = node.as_string();
    if (!text) return core::fail(ReadError::at(node, "wanted string or table"));
    auto mode = DisplayMode::from_name(text->get());
    // Unlike the tolerant enumerations, an unknown display mode is an error carrying from_name's
    // message.
    if (!mode) return core::fail(ReadError::at(node, mode.error()));
    return *mode;
}

core::Result<std::vector<std::uint32_t>, ReadError> read_alert_minutes(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return core::fail(invalid_type(node, "a sequence"));
    std::vector<std::uint32_t> minutes;
    for (const auto& element : *array) {
        auto value = read_unsigned<std::uint32_t>(element, "u32");
        // One bad element fails the whole list. Order and duplicates are kept as written; only
        // check limits the count and the range.
        if (!value) return core::fail(std::move(value.error()));
        minutes.push_back(*value);
    }
    return minutes;
}

// At least three numbers; any further ones are ignored.
core::Result<std::array<float, 3>, ReadError> read_color(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return core::fail(invalid_type(node, "an array of length 3"));
    if (array->size() < 3) {
        return core::fail(ReadError::at(
            node, fmt::format("invalid length {}, expected an array of length 3", array->size())));
    }
    std::array<float, 3> color{};
    for (std::size_t i = 0; i < 3; ++i) {
        // get(i) cannot be null here because the length was checked above; elements past the third
        // are never read.
        auto channel = read_f32(*array->get(i));
        if (!channel) return core::fail(std::move(channel.error()));
        color[i] = *channel;
    }
    return color;
}

core::Result<std::vector<ConfiguredCalendarSource>, ReadError> read_sources(
    const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return core::fail(invalid_type(node, "a sequence"));
    std::vector<ConfiguredCalendarSource> sources;
    for (const auto& element : *array) {
        auto source = ConfiguredCalendarSource::deserialize(element);
        if (!source) return core::fail(std::move(source.error()));
        sources.push_back(std::move(*source));
    }
    return sources;
}

core::Result<std::map<SourceKey, std::vector<std::string>>, ReadError> read_selection(
    const toml::node& node) {
    const auto* table = node.as_table();
    if (!table) return core::fail(invalid_type(node, "a map"));
    std::map<SourceKey, std::vector<std::string>> selection;
    for (const auto& [key, value] : *table) {
        const auto* array = value.as_array();
        if (!array) return core::fail(invalid_type(value, "a sequence"));
        // Each table key becomes a SourceKey, and its ids keep their file order.
        auto& ids = selection[std::string(key.str())];
        for (const auto& element : *array) {
            auto id = toml_text::read_string(element);
            if (!id) return core::fail(std::move(id.error()));
            ids.push_back(std::move(*id));
        }
    }
    return selection;
}

// One settings key together with the function that reads its node into the matching Config member.
struct Field {
    std::string_view name;
    Status (*read)(Config&, const toml::node&);
};

// Every key of the file and how its value is read.
constexpr Field fields[] = {
    {"calendar_path",
     [](Config& c, const toml::node& n) { return assign(c.calendar_path, read_path(n)); }},
    {"calendar_sources",
     [](Config& c, const toml::node& n) { return assign(c.calendar_sources, read_sources(n)); }},
    {"calendar_selection",
     [](Config& c, const toml::node& n) {
         return assign(c.calendar_selection, read_selection(n));
     }},
    {"alert_minutes",
     [](Config& c, const toml::node& n) { return assign(c.alert_minutes, read_alert_minutes(n)); }},
    {"bubble_count",
     [](Config& c, const toml::node& n) {
         // bubble_count is stored in 8 bits, so values above 255 fail here already; check narrows
         // the range further to 1–30.
         return assign(c.bubble_count, read_unsigned<std::uint8_t>(n, "u8"));
     }},
    {"bubble_lifetime_secs",
     [](Config& c, const toml::node& n) {
         return assign(c.bubble_lifetime_secs, read_unsigned<std::uint32_t>(n, "u32"));
     }},
    {"bubble_opacity",
     [](Config& c, const toml::node& n) { return assign(c.bubble_opacity, read_f32(n)); }},
    {"bubble_color",
     [](Config& c, const toml::node& n) { return assign(c.bubble_color, read_color(n)); }},
    {"bubble_radius",
     [](Config& c, const toml::node& n) { return assign(c.bubble_radius, read_f32(n)); }},
    {"bubble_shape",
     [](Config& c, const toml::node& n) {
         return assign(c.bubble_shape, read_tolerant<BubbleShape>(n));
     }},
    {"bubble_path",
     [](Config& c, const toml::node& n) {
         return assign(c.bubble_path, read_tolerant<BubblePath>(n));
     }},
    {"alert_sound",
     [](Config& c, const toml::node& n) {
         return assign(c.alert_sound, read_tolerant<AlertSound>(n));
     }},
    {"alert_sound_file",
     [](Config& c, const toml::node& n) { return assign(c.alert_sound_file, read_path(n)); }},
    {"pop_sound",
     [](Config& c, const toml::node& n) { return assign(c.pop_sound, toml_text::read_bool(n)); }},
    {"pop_sound_kind",
     [](Config& c, const toml::node& n) {
         return assign(c.pop_sound_kind, read_tolerant<PopSoundKind>(n));
     }},
    {"pop_sound_file",
     [](Config& c, const toml::node& n) { return assign(c.pop_sound_file, read_path(n)); }},
    {"alert_sound_start",
     [](Config& c, const toml::node& n) { return assign(c.alert_sound_start, read_f32(n)); }},
    {"alert_sound_secs",
     [](Config& c, const toml::node& n) { return assign(c.alert_sound_secs, read_f32(n)); }},
    {"pop_sound_start",
     [](Config& c, const toml::node& n) { return assign(c.pop_sound_start, read_f32(n)); }},
    {"pop_sound_secs",
     [](Config& c, const toml::node& n) { return assign(c.pop_sound_secs, read_f32(n)); }},
    {"sound_volume",
     [](Config& c, const toml::node& n) { return assign(c.sound_volume, read_f32(n)); }},
    {"bubble_speed",
     [](Config& c, const toml::node& n) { return assign(c.bubble_speed, read_f32(n)); }},
    {"display_mode",
     [](Config& c, const toml::node& n) { return assign(c.display_mode, read_display_mode(n)); }},
    {"server_url",
     [](Config& c, const toml::node& n) {
         return assign(c.server_url, toml_text::read_string(n));
     }},
    {"autostart",
     [](Config& c, const toml::node& n) { return assign(c.autostart, toml_text::read_bool(n)); }},
    {"show_tray_title",
     [](Config& c, const toml::node& n) {
         return assign(c.show_tray_title, toml_text::read_bool(n));
     }},
    {"update_notices",
     [](Config& c, const toml::node& n) {
         return assign(c.update_notices, toml_text::read_bool(n));
     }},
    {"show_over_fullscreen",
     [](Config& c, const toml::node& n) {
         return assign(c.show_over_fullscreen, toml_text::read_bool(n));
     }},
};

core::Result<Config, ReadError> read_record(const toml::table& document) {
    // toml++ keeps keys sorted; look at them in the order they stand in the file, so the first
    // fault reported is the first one a reader of the file meets.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : document) entries.emplace_back(&key, &node);
    // Orders the entries by the line and column where each key begins.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });

    // Starts from the defaults, so any key missing from the file keeps its default value.
    Config config;
    for (const auto& [key, node] : entries) {
        // Linear search of the table by exact, case-sensitive key name.
        const auto field = std::find_if(std::begin(fields), std::end(fields),
                                        [&](const Field& f) { return f.name == key->str(); });
        // A key that names no field is ignored, and is gone after the next save.
        if (field == std::end(fields)) continue;
        // The first key whose value fails ends the read; later keys are not examined.
        if (auto status = field->read(config, *node); !status) {
            return core::fail(std::move(status.error()));
        }
    }
    return config;
}

// The float keys other than bubble_color, whose channels are read on their own.
constexpr std::string_view float_keys[] = {
    "bubble_opacity",  "bubble_radius",  "alert_sound_start", "alert_sound_secs",
    "pop_sound_start", "pop_sound_secs", "sound_volume",      "bubble_speed",
};

// A float or an integer as a double. A missing node or any other type gives nothing, so such a key
// is simply not recorded.
std::optional<double> number_of(const toml::node* node) {
    if (!node) return std::nullopt;
    if (const auto* f = node->as_floating_point()) return f->get();
    if (const auto* i = node->as_integer()) return static_cast<double>(i->get());
    return std::nullopt;
}

// Records the number each float key holds in the file, before rounding to 32 bits, so
// serialize_config can tell whether a value is still what the file said. The colour's channels go
// under "bubble_color.0" to ".2", and only the first three are taken.
Decimals float_decimals(const toml::table& document) {
    Decimals decimals;
    for (const auto key : float_keys) {
        if (auto number = number_of(document.get(key))) decimals.emplace(key, *number);
    }
    if (const auto* colour = document.get_as<toml::array>("bubble_color")) {
        for (std::size_t i = 0; i < 3 && i < colour->size(); ++i) {
            if (auto number = number_of(colour->get(i))) {
                decimals.emplace(colour_channel_key(i), *number);
            }
        }
    }
    return decimals;
}

// ---- Load ------------------------------------------------------------------------------------

float clamp_or(float value, float if_nan, float low, float high) {
    // A NaN takes the given default; anything else, infinities included, is clamped. Example:
    // sound_volume = 3.0 becomes 1.0, and nan becomes 0.5.
    return std::isnan(value) ? if_nan : std::clamp(value, low, high);
}

void correct(Config& config) {
    config.sound_volume = clamp_or(config.sound_volume, 0.5f, 0.0f, 1.0f);
    config.bubble_speed = clamp_or(config.bubble_speed, 1.0f, 0.25f, 2.0f);
    // A length below the shortest selection (0.5 s) is what the trim editor stores for a file
    // shorter than that: the whole file. Raising it would only have the editor fit it back.
    auto length = [](float secs) {
        // Example: a length of 25 becomes 10, 0 or -1 becomes 0.5, and inf becomes 3.
        if (!std::isfinite(secs)) return 3.0f;
        return secs > 0.0f ? std::min(secs, 10.0f) : 0.5f;
    };
    // A negative or non-finite start becomes 0; a large start is left as it is.
    auto start = [](float secs) { return !std::isfinite(secs) || secs < 0.0f ? 0.0f : secs; };
    config.alert_sound_secs = length(config.alert_sound_secs);
    config.alert_sound_start = start(config.alert_sound_start);
    config.pop_sound_secs = length(config.pop_sound_secs);
    config.pop_sound_start = start(config.pop_sound_start);
    // An empty path counts as no file. This runs before the Custom checks below, so an empty path
    // with a Custom kind also falls back: the pop sound to Pop, the alert sound to Off.
    if (config.pop_sound_file && config.pop_sound_file->empty()) config.pop_sound_file.reset();
    if (config.pop_sound_kind == PopSoundKind::Custom && !config.pop_sound_file) {
        config.pop_sound_kind = PopSoundKind::Pop;
    }
    if (config.alert_sound_file && config.alert_sound_file->empty()) {
        config.alert_sound_file.reset();
    }
    if (config.alert_sound == AlertSound::Custom && !config.alert_sound_file) {
        config.alert_sound = AlertSound::Off;
    }
}

// NaN is in no range.
bool within(float value, float low, float high) { return value >= low && value <= high; }

// The first range that the record breaks, as its message.
std::optional<std::string> check(const Config& config) {
    // The checks run in a fixed order, and only the first broken range is reported. Values that
    // correct repairs are not checked again here.
    constexpr std::size_t max_alerts = 8;
    constexpr std::uint32_t max_minutes = 1440;
    constexpr unsigned max_bubbles = 30;
    if (config.alert_minutes.empty()) return "alert_minutes must contain at least one value";
    if (config.alert_minutes.size() > max_alerts) {
        return fmt::format("alert_minutes has {} values; at most {} are allowed",
                           config.alert_minutes.size(), max_alerts);
    }
    // Example: alert_minutes = [0] fails with "alert_minutes value 0 is out of range (1–1440)".
    for (const auto minutes : config.alert_minutes) {
        if (minutes < 1 || minutes > max_minutes) {
            return fmt::format("alert_minutes value {} is out of range (1\u2013{})", minutes,
                               max_minutes);
        }
    }
    if (config.bubble_count < 1 || config.bubble_count > max_bubbles) {
        return fmt::format("bubble_count {} is out of range (1\u2013{})",
                           unsigned{config.bubble_count}, max_bubbles);
    }
    if (config.bubble_lifetime_secs < 5 || config.bubble_lifetime_secs > 300) {
        return fmt::format("bubble_lifetime_secs {} is out of range (5\u2013300)",
                           config.bubble_lifetime_secs);
    }
    // within is false for NaN, so a NaN opacity, colour channel or radius, which correct leaves
    // alone, is rejected here.
    if (!within(config.bubble_opacity, 0.1f, 1.0f)) {
        return fmt::format("bubble_opacity {} is out of range (0.1\u20131.0)",
                           float_display(config.bubble_opacity));
    }
    if (!std::all_of(config.bubble_color.begin(), config.bubble_color.end(),
                     [](float channel) { return within(channel, 0.0f, 1.0f); })) {
        return "bubble_color channels must be in range 0.0\u20131.0";
    }
    if (!within(config.bubble_radius, 20.0f, 200.0f)) {
        return fmt::format("bubble_radius {} is out of range (20\u2013200)",
                           float_display(config.bubble_radius));
    }
    return std::nullopt;
}

core::Result<void, CalendarError> create_parent(const std::filesystem::path& path) {
    // A bare file name has no folder to make.
    if (!path.has_parent_path()) return {};
    // The settings hold calendar addresses with their credentials: a folder we make is private.
    if (auto made = platform::create_private_directories(path.parent_path()); !made) {
        return core::fail(CalendarError::io(made.error()));
    }
    return {};
}

enum class Missing { No, WroteDefaults };

// Writes the default file when none exists. The default appears whole or not at all, and a file
// that another program saved meanwhile is kept rather than overwritten with defaults.
core::Result<Missing, CalendarError> write_defaults_if_missing(const std::filesystem::path& path) {
    std::error_code ec;
    // The error-code form of status does not throw. A path that exists is not missing. A path
    // whose status fails for any reason other than absence returns that error.
    const auto status = std::filesystem::status(path, ec);
    if (status.type() != std::filesystem::file_type::not_found) {
        if (ec) return core::fail(CalendarError::io(ec));
        return Missing::No;
    }
    if (auto made = create_parent(path); !made) return core::fail(made.error());
    // The defaults come from a default-constructed Config.
    auto text = serialize_config(Config{});
    if (!text) {
        return core::fail(CalendarError::config("could not serialize defaults: " + text.error()));
    }
    if (auto written = platform::create_file_atomic(path, *text, platform::private_file_mode);
        !written) {
        // file_exists means the file appeared after the status check; load then reads that file
        // like any other.
        if (written.error() == std::errc::file_exists) return Missing::No;
        return core::fail(CalendarError::io(written.error()));
    }
    return Missing::WroteDefaults;
}

}  // namespace

std::string colour_channel_key(std::size_t channel) {
    // Example: channel 0 gives "bubble_color.0". float_decimals and serialize_config must both
    // take their keys from here so that they match.
    return "bubble_color." + std::to_string(channel);
}

core::Result<std::string, std::string> serialize_config(const Config& config,
                                                        const Decimals& decimals) {
    // Paths and the server URL are checked before any output is built.
    if (!valid_path(config.calendar_path) || !valid_optional_path(config.alert_sound_file) ||
        !valid_optional_path(config.pop_sound_file)) {
        return core::fail(std::string("path contains invalid UTF-8 characters"));
    }
    if (config.server_url && !core::utf8::is_valid(*config.server_url)) {
        return core::fail(std::string("text contains invalid UTF-8 characters"));
    }

    std::string out;
    auto line = [&](std::string_view key, std::string_view value) {
        out += fmt::format("{} = {}\n", key, value);
    };
    auto f32 = [&](std::string_view key, float value) {
        // Writes the number the file held when it still rounds to exactly this float, compared bit
        // for bit, and otherwise the float widened to double. Example: a file's 0.3 rounds to the
        // stored 0.3f, so 0.3 is written again; a changed value no longer matches and is written
        // from the float.
        const auto number = decimals.find(key);
        if (number != decimals.end() && std::isfinite(number->second) &&
            std::bit_cast<std::uint32_t>(toml_text::to_f32(number->second)) ==
                std::bit_cast<std::uint32_t>(value)) {
            return float_value(number->second);
        }
        return float_value(static_cast<double>(value));
    };

    line("calendar_path", string_value(config.calendar_path.native()));
    // An empty source list is written inline here; otherwise the sources follow at the end as
    // [[calendar_sources]] tables.
    if (config.calendar_sources.empty()) line("calendar_sources", "[]");
    std::vector<std::string> minutes;
    for (const auto m : config.alert_minutes) minutes.push_back(std::to_string(m));
    line("alert_minutes", array_value(minutes));
    line("bubble_count", std::to_string(config.bubble_count));
    line("bubble_lifetime_secs", std::to_string(config.bubble_lifetime_secs));
    line("bubble_opacity", f32("bubble_opacity", config.bubble_opacity));
    std::vector<std::string> channels;
    for (std::size_t i = 0; i < 3; ++i) {
        channels.push_back(f32(colour_channel_key(i), config.bubble_color[i]));
    }
    line("bubble_color", array_value(channels));
    line("bubble_radius", f32("bubble_radius", config.bubble_radius));
    line("bubble_shape", string_value(config.bubble_shape.name()));
    line("bubble_path", string_value(config.bubble_path.name()));
    line("alert_sound", string_value(config.alert_sound.name()));
    if (config.alert_sound_file) {
        line("alert_sound_file", string_value(config.alert_sound_file->native()));
    }
    line("pop_sound", config.pop_sound ? "true" : "false");
    line("pop_sound_kind", string_value(config.pop_sound_kind.name()));
    if (config.pop_sound_file)
        line("pop_sound_file", string_value(config.pop_sound_file->native()));
    line("alert_sound_start", f32("alert_sound_start", config.alert_sound_start));
    line("alert_sound_secs", f32("alert_sound_secs", config.alert_sound_secs));
    line("pop_sound_start", f32("pop_sound_start", config.pop_sound_start));
    line("pop_sound_secs", f32("pop_sound_secs", config.pop_sound_secs));
    line("sound_volume", f32("sound_volume", config.sound_volume));
    line("bubble_speed", f32("bubble_speed", config.bubble_speed));
    line("display_mode", string_value(config.display_mode.name()));
    if (config.server_url) line("server_url", string_value(*config.server_url));
    line("autostart", config.autostart ? "true" : "false");
    line("show_tray_title", config.show_tray_title ? "true" : "false");
    line("update_notices", config.update_notices ? "true" : "false");
    line("show_over_fullscreen", config.show_over_fullscreen ? "true" : "false");

    // Tables come after every plain key because, in TOML, a key written after a table header
    // belongs to that table.
    for (const auto& source : config.calendar_sources) {
        auto body = serialize_source(source);
        if (!body) return core::fail(std::move(body.error()));
        out += "\n[[calendar_sources]]\n" + *body;
    }
    if (!config.calendar_selection.empty()) {
        out += "\n[calendar_selection]\n";
        for (const auto& [key, ids] : config.calendar_selection) {
            std::vector<std::string> items;
            // The key and each of its ids are checked; one invalid string fails the whole
            // serialization.
            bool valid = core::utf8::is_valid(key);
            for (const auto& id : ids) {
                valid = valid && core::utf8::is_valid(id);
                items.push_back(string_value(id));
            }
            if (!valid) return core::fail(std::string("text contains invalid UTF-8 characters"));
            // The source key is written as a quoted string, so any characters in it stay a single
            // key.
            line(toml_text::basic_string(key), array_value(items));
        }
    }
    return out;
}

core::Result<Config, std::string> parse_config(std::string_view text, Decimals* decimals) {
    // A leading byte-order mark is skipped before parsing.
    text = core::utf8::skip_bom(text);
    auto document = toml_text::parse_document(text);
    if (!document) return core::fail(toml_text::error_text(text, document.error()));
    auto record = read_record(*document);
    if (!record) return core::fail(toml_text::error_text(text, record.error()));
    // decimals is filled only when the whole record was read, and only when the caller passed a
    // place for it.
    if (decimals) *decimals = float_decimals(*document);
    return std::move(*record);
}

core::Result<Config, CalendarError> load() {
    auto path = config_path();
    if (!path) return core::fail(path.error());

    auto missing = write_defaults_if_missing(*path);
    if (!missing) return core::fail(missing.error());
    // Freshly written defaults are returned as a default Config, without reading the file back.
    if (*missing == Missing::WroteDefaults) {
        log().info("no config found \u2014 wrote default settings");
        return Config{};
    }

    // Never waits on a FIFO in its place, and never reads without end.
    auto bytes = platform::read_regular_file(*path, settings_file_limit);
    if (!bytes) return core::fail(CalendarError::io(bytes.error()));
    auto file = read_config_text(*bytes);
    if (!file) return core::fail(std::move(file.error()));

    log().info("loaded config from {}", path->string());
    return std::move(file->config);
}

core::Result<ConfigFile, CalendarError> read_config_text(std::string_view bytes) {
    // Checked before parsing, so a file that is not UTF-8 gets this message rather than a parse
    // error.
    if (!core::utf8::is_valid(bytes)) {
        return core::fail(CalendarError::config("config.toml is not valid UTF-8 text"));
    }
    ConfigFile file;
    auto config = parse_config(bytes, &file.decimals);
    if (!config) return core::fail(CalendarError::config("TOML parse error: " + config.error()));
    // correct runs before check, so check sees the repaired values. The ranges check enforces are
    // not repaired, and a value outside them fails the load.
    correct(*config);
    if (auto fault = check(*config)) return core::fail(CalendarError::config(std::move(*fault)));
    file.config = std::move(*config);
    return file;
}

core::Result<void, CalendarError> save(const Config& config) {
    auto path = config_path();
    if (!path) return core::fail(path.error());
    // The private folder is made before serializing, so a serialization failure afterwards leaves
    // any existing file untouched.
    if (auto made = create_parent(*path); !made) return core::fail(made.error());

    auto text = serialize_config(config);
    if (!text)
        return core::fail(CalendarError::config("could not serialize config: " + text.error()));
    // Readers (the other program, the account watchers, the reload) must never see half a file:
    // a torn read would load defaults and switch watchers and start-at-sign-in off.
    if (auto written = platform::write_file_atomic(*path, *text, platform::private_file_mode);
        !written) {
        return core::fail(CalendarError::io(written.error()));
    }
    log().info("saved config to {}", path->string());
    return {};
}

}  // namespace config
