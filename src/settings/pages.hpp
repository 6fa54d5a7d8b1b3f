// The page router and the first-run wizard: what each view shows, in which order and with which
// gaps, the "Start at sign-in" card, the wizard's steps, its Next rule and what Finish writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

// The wizard's steps: 0 welcome, 1 Calendar, 2 Alerts, 3 Look and sound, 4 all set.
inline constexpr std::uint32_t last_setup_step = 4;

// The "Start at sign-in" card: a 16-point gap, then the card with its switch; a click saves.
void show_start_at_sign_in(SettingsApp& app, const Palette& palette);

// Whether the primary button of `step` may be clicked: everywhere but on the Calendar step
// without an enabled calendar source.
bool wizard_next_allowed(std::uint32_t step, bool has_enabled_source);
bool has_enabled_source(const config::Config& config);

// The alert sentence of the welcome step and of the last step, from the alert times.
std::string welcome_alert_sentence(const std::vector<std::uint32_t>& minutes);
std::string all_set_alert_sentence(const std::vector<std::uint32_t>& minutes);

// Leaves a step 0 to 3 forwards: leaving the Calendar step switches Start at sign-in on, once
// per window, unless it is on already.
void wizard_next(SettingsApp& app);
// Finish: writes `setup.done` and `getting-started.dismissed` in the data folder (one line on
// standard error for each that fails), starts the tray program when none runs, and shows the
// Settings page in any case.
void wizard_finish(SettingsApp& app);

// The maker's download page: the origin of the home page and "/download/".
std::string download_page_url();

}  // namespace wrenbell_settings
