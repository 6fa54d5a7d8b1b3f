// The settings record of both programs and the text of config.toml.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/event.hpp"
#include "config/enums.hpp"
#include "config/sources.hpp"
#include "core/result.hpp"

namespace config {

// Every user setting; the field order is the key order of config.toml. Value-initialised, it is
// the record of defaults.
struct Config {
    std::filesystem::path calendar_path;
    std::vector<ConfiguredCalendarSource> calendar_sources;
    std::map<SourceKey, std::vector<std::string>> calendar_selection;  // byte order of keys
    std::vector<std::uint32_t> alert_minutes{15, 5};
    std::uint8_t bubble_count = 3;
    std::uint32_t bubble_lifetime_secs = 25;
    float bubble_opacity = 0.7f;
    std::array<float, 3> bubble_color{0.231f, 0.51f, 0.965f};
    float bubble_radius = 80.0f;
    BubbleShape bubble_shape;
    BubblePath bubble_path;
    AlertSound alert_sound;
    std::optional<std::filesystem::path> alert_sound_file;
    bool pop_sound = false;
    PopSoundKind pop_sound_kind;
    std::optional<std::filesystem::path> pop_sound_file;
    float alert_sound_start = 0.0f;
    float alert_sound_secs = 3.0f;
    float pop_sound_start = 0.0f;
    float pop_sound_secs = 3.0f;
    float sound_volume = 0.5f;
    float bubble_speed = 1.0f;
    DisplayMode display_mode;
    std::optional<std::string> server_url;
    bool autostart = false;
    bool show_tray_title = true;
    bool update_notices = false;
    bool show_over_fullscreen = true;

    friend bool operator==(const Config&, const Config&) = default;
};

// The numbers a file gave its float settings, by key ("bubble_color.1" for a channel). A float
// is held in 32 bits, and its plain text is that of the widened double (0.7 reads back as
// 0.699999988079071); a number kept here is written instead as long as it still reads back as the
// setting's value, so a value nobody changed keeps its text and one set to 0.7 is written 0.7.
using Decimals = std::map<std::string, double, std::less<>>;

// The key of one channel of bubble_color in Decimals.
std::string colour_channel_key(std::size_t channel);

// config.toml as read: the record and the numbers of its floats.
struct ConfigFile {
    Config config;
    Decimals decimals;
};

// The whole text of config.toml for the record, or "path contains invalid UTF-8 characters".
core::Result<std::string, std::string> serialize_config(const Config& config,
                                                        const Decimals& decimals = {});

// Reads config.toml text into a record; the error is the TOML reader's full text. The numbers of
// the float settings go to `decimals` when given.
core::Result<Config, std::string> parse_config(std::string_view text, Decimals* decimals = nullptr);

// The text of config.toml read, corrected and checked as `load` does it.
core::Result<ConfigFile, calendar::CalendarError> read_config_text(std::string_view bytes);

// Loads, corrects and checks config.toml; a missing file is written with the defaults.
core::Result<Config, calendar::CalendarError> load();

// Replaces config.toml with the record's text, atomically. It writes the whole record whatever
// the file holds now; our programs change the file through `save_change` (settings_change.hpp),
// which keeps what other writers put there.
core::Result<void, calendar::CalendarError> save(const Config& config);

}  // namespace config
