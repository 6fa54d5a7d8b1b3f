// The Updates view: the "Software updates" card with the notice switch, the check, the offered
// version with "Update now", the list of all versions with their notes, and the download's
// progress; and the small notice card of the first-run wizard. The page takes the update workers'
// replies and starts them; nothing installs without a click here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/app.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

// What the card asked for in one frame; carried out after it is drawn.
struct UpdateRequests {
    bool toggle = false;
    bool check = false;
    bool cancel = false;
    std::optional<std::string> version;
};

// The body of the Updates view: takes one waiting reply, draws the card, carries out its requests.
void updates_page(SettingsApp& app, const Palette& palette);

// Takes at most one reply of the running worker without waiting.
void take_update_reply(SettingsApp& app);

// The card's content from the update state.
void show_updates_section(const SettingsApp& app, const Palette& palette, UpdateRequests& requests);
// "Tell me about new versions" with its switch; true when the switch was clicked.
bool update_notice_toggle(const Palette& palette, bool on);
// "All versions": one row, notice and notes fold per version.
void show_version_choices(const std::vector<updater::ReleaseListing>& versions, bool busy,
                          const Palette& palette, UpdateRequests& requests);
void version_row(const updater::ReleaseListing& version, bool busy, const Palette& palette,
                 UpdateRequests& requests);
void show_release_notes(const updater::ReleaseListing& version, const Palette& palette);

// The first newer, installable, not withdrawn version of the list.
const updater::ReleaseListing* update_candidate(
    const std::vector<updater::ReleaseListing>& versions);

// The wizard's card: "Tell me when a new version is out" with a switch showing `on`; sets
// `toggled` when the switch was clicked in this frame.
void update_notice_card(const Palette& palette, bool on, bool& toggled);

}  // namespace wrenbell_settings
