// The "Alerts" section: how many minutes before each event the reminders fire. Preset and custom
// pills, a field for a custom number of minutes, and one edit per frame applied after the card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace wrenbell_settings {

inline constexpr std::uint32_t alert_minutes_max = 1440;
inline constexpr std::size_t alert_times_max = 8;
inline constexpr std::uint32_t alert_presets[] = {60, 30, 15, 10, 5, 1};

// One pending edit of the alert times: add or remove `minutes`.
struct AlertTimeRequest {
    std::uint32_t minutes = 0;
    bool add = true;
};

// "45 min", "1 hour", "2 hours".
std::string alert_time_text(std::uint32_t minutes);
// "15 min and 5 min", "1 hour, 30 min and 15 min"; empty for an empty list.
std::string describe_alert_times(const std::vector<std::uint32_t>& minutes);

// A whole number of minutes typed into the field: trimmed, an optional "+", decimal digits that
// fit 32 bits.
std::optional<std::uint32_t> parse_alert_minutes(std::string_view text);

// The new list for a request, or the refusal to show. The list comes back sorted largest first
// without duplicates.
struct AlertTimeOutcome {
    std::vector<std::uint32_t> minutes;
    std::optional<std::string> error;
};
AlertTimeOutcome apply_alert_time_request(std::vector<std::uint32_t> minutes,
                                          AlertTimeRequest request);

// The chips of the snapshot: presets, then the custom values; may set the request.
void alert_time_chips(const Palette& palette, const std::vector<std::uint32_t>& snapshot,
                      std::optional<AlertTimeRequest>& request);
// The "Custom" row; may set the request, empty the field or set the error.
void custom_alert_time_row(SettingsApp& app, const Palette& palette,
                           const std::vector<std::uint32_t>& snapshot,
                           std::optional<AlertTimeRequest>& request);

// The whole section in its card; applies and saves the frame's edit after the card.
void alerts_section(SettingsApp& app, const Palette& palette);

}  // namespace wrenbell_settings
