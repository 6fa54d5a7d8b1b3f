/*
 * Turns what the user does to the tray program into actions. handle_tray_events drains every
 * queued menu event and matches each against the handle's item ids; a display-mode item goes
 * through switch_display_mode, which changes the mode in the settings, in the tray's recorded mode
 * and in config.toml. handle_card_click acts on the first window with a hit, opening a link or
 * playing the pop sound through the injected CommandActions, then pops that card's group.
 * sync_check_marks reads the recorded mode, so calling it after handle_tray_events shows a switch
 * made there.
 */
#include "overlay/tray_commands.hpp"

#include "calendar/joinlink.hpp"
#include "calendar/scheduler.hpp"
#include "calendar/tz.hpp"
#include "config/settings_change.hpp"
#include "core/log.hpp"

namespace overlay {
namespace {

spdlog::logger& tray_log() { return core::log::target("wrenbell::tray"); }
spdlog::logger& overlay_log() { return core::log::target("wrenbell::overlay"); }

// Switches the display mode: in memory, in the mode in force, and in config.toml. Only the
// file's display_mode changes, on the file as it is now, so that whatever the settings program
// or the user wrote since our last reload is kept. A file that does not load is left alone.
void switch_display_mode(config::Config& settings, config::DisplayMode mode) {
    settings.display_mode = mode;
    tray_log().info("tray: display mode changed to {}", mode.name());
    // store_display_mode only takes effect once setup has recorded a mode; before that only the
    // settings in memory and the file change.
    tray::store_display_mode(mode);

    config::Change change;
    change.keys = {"display_mode"};
    change.values.display_mode = mode;
    // A failed save is only logged: the mode in memory and in force stays switched, so the file
    // keeps the old mode.
    if (auto saved = config::save_change(change); !saved) {
        tray_log().warn("could not persist display mode change: {}", saved.error().text());
    }
}

}  // namespace

// The real actions: local_now turns the system clock's current time into local time through tz.
CommandActions CommandActions::system(std::function<void(std::string_view view)> open_settings) {
    return {
        .open_settings = std::move(open_settings),
        .open_join_link = [](std::string_view link) { return joinlink::open_join_link(link); },
        .play = [](std::optional<audio::SoundRequest> request) { audio::play(std::move(request)); },
        .local_now = [] { return tz::local_now(core::system_clock().now()); },
    };
}

namespace windows {

bool handle_tray_events(const tray::TrayHandle& handle, config::Config& settings,
                        const CommandActions& actions) {
    bool quit = false;
    // Loops until the queue is empty; a Quit does not break out, so later events of the same batch
    // still run before the caller sees true.
    while (auto event = platform::try_receive_tray_event()) {
        // An event that matches none of the five item ids is ignored.
        if (*event == handle.id(tray::QuitItem)) {
            tray_log().info("tray: Quit clicked");
            quit = true;
        } else if (*event == handle.id(tray::SettingsItem)) {
            tray_log().info("tray: Settings clicked");
            actions.open_settings("--view=settings");
        } else if (*event == handle.id(tray::HelpItem)) {
            tray_log().info("tray: Help clicked");
            actions.open_settings("--view=help");
        } else if (*event == handle.id(tray::ConciseItem)) {
            switch_display_mode(settings, config::DisplayMode::Concise);
        } else if (*event == handle.id(tray::VerboseItem)) {
            switch_display_mode(settings, config::DisplayMode::Verbose);
        }
    }
    return quit;
}

void sync_check_marks(tray::TrayHandle& handle) {
    const config::DisplayMode mode = tray::current_display_mode();
    const bool concise = mode == config::DisplayMode::Concise;
    const bool verbose = mode == config::DisplayMode::Verbose;
    if (handle.checked(tray::ConciseItem) != concise) handle.set_checked(tray::ConciseItem, concise);
    if (handle.checked(tray::VerboseItem) != verbose) handle.set_checked(tray::VerboseItem, verbose);
}

}  // namespace windows

void handle_card_click(std::vector<windows::OverlayWindow>& windows,
                       std::span<const std::optional<windows::CardHit>> hits,
                       const config::Config& settings, const CommandActions& actions) {
    // Stops at the shorter of the two lists, so a window without a hit entry is never looked at.
    for (std::size_t w = 0; w < windows.size() && w < hits.size(); ++w) {
        if (!hits[w]) continue;
        // at() throws std::out_of_range when the hit's index is outside the window's cards.
        const Card& card = windows[w].cards.at(hits[w]->index);
        // A return rather than a continue, so no later window's hit is looked at either.
        if (card.pop) return;  // already popping: a second click does nothing

        if (hits[w]->zone == windows::HitZone::Icon && card.link) {
            const std::string& link = *card.link;
            // These two link values open a view of the settings program instead of going to the
            // join-link opener.
            if (link == "wrenbell://settings") {
                overlay_log().info("welcome card clicked - opening settings");
                actions.open_settings("--view=settings");
            } else if (link == "wrenbell://updates") {
                overlay_log().info("update notice clicked - opening the Updates tab");
                actions.open_settings("--view=updates");
            } else {
                overlay_log().info("card clicked \u2014 opening join URL");
                // Only a link that opened is recorded in RECENTLY_JOINED, stamped with
                // actions.local_now().
                if (actions.open_join_link(link)) {
                    scheduler::RECENTLY_JOINED.record({link, actions.local_now()});
                }
            }
        } else {
            actions.play(audio::pop_request(settings));
        }
        // card refers into a cards vector that pop_group is handed, so the group is read out
        // before the call.
        const auto group = card.group;
        // pop_group gets the views of all windows, so the group's cards pop on every monitor, not
        // just the clicked one.
        pop_group(windows::card_windows(windows), group);
        return;
    }
}

}  // namespace overlay
