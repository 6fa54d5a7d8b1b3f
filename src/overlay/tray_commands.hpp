// What the user does to the tray program: choosing a tray menu item and clicking a card.
// Main thread only; both handlers decide and start things, and never wait.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/audio.hpp"
#include "calendar/event.hpp"
#include "config/config.hpp"
#include "overlay/render.hpp"
#include "overlay/tray_menu.hpp"
#include "overlay/windows.hpp"

namespace overlay {

// The things a command starts. The defaults are the real ones; tests put recorders in.
struct CommandActions {
    std::function<void(std::string_view view)> open_settings;
    std::function<bool(std::string_view link)> open_join_link;
    std::function<void(std::optional<audio::SoundRequest>)> play;
    std::function<calendar::LocalDateTime()> local_now;

    // The real actions; the settings program is started by `open_settings`, which the tray
    // program hands in.
    static CommandActions system(std::function<void(std::string_view view)> open_settings);
};

namespace windows {

// Handles every pending menu event in arrival order; true when "Quit Wren Bell" was among them.
bool handle_tray_events(const tray::TrayHandle& handle, config::Config& settings,
                        const CommandActions& actions);

// Brings the two display-mode check marks in line with the mode in force.
void sync_check_marks(tray::TrayHandle& handle);

}  // namespace windows

// A click at this turn's pointer: the first window with a hit decides. The icon opens the card's
// link; the body pops the cards with the pop sound; either way that reminder's cards pop.
void handle_card_click(std::vector<windows::OverlayWindow>& windows,
                       std::span<const std::optional<windows::CardHit>> hits,
                       const config::Config& settings, const CommandActions& actions);

}  // namespace overlay
