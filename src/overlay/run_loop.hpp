// The tray program's main loop: windows, tray menu, configuration reloads, request files,
// calendar updates, the scheduler, clicks, and drawing the cards every frame.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "accounts/watchers.hpp"
#include "calendar/scheduler.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "overlay/cards.hpp"
#include "overlay/tray_commands.hpp"
#include "platform/overlay_window.hpp"

namespace overlay::windows {

// Set when the settings program asked for a restart; main may read it after `run` returns.
extern bool RESTART_REQUESTED;

// The slot in which the update-notice thread leaves an update card for the run loop. The only
// state of the loop that another thread writes.
class PendingUpdateNotice {
public:
    void store(CardContent content);
    std::optional<CardContent> take();

private:
    std::mutex mutex_;
    std::optional<CardContent> content_;
};

extern PendingUpdateNotice PENDING_UPDATE_NOTICE;

// What the loop talks to. The defaults are the real display, clocks and actions; the tray icon
// and the settings program are the tray program's, which hands them in.
struct RunSeams {
    // Opens the display; the real one when empty.
    std::function<core::Result<std::unique_ptr<platform::OverlayDisplay>>()> open_display;
    // Builds the tray icon (`tray::setup`). Empty, or returning nothing, runs without a tray.
    std::function<std::optional<tray::TrayHandle>(const config::Config&)> tray_setup;
    // Starts the settings program with one view argument (`tray::open_settings`), for the real
    // actions. Empty: the menu items and cards that open it do nothing.
    std::function<void(std::string_view view)> open_settings;
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    // The things a command starts; the real ones when empty.
    std::optional<CommandActions> actions;
    watchers::Spawn spawn = watchers::spawn_watcher;
    // The address of the product's web page, for the test reminder's link.
    std::string homepage;
};

// Runs until the tray's Quit item, a restart request, or no overlay window at all.
void run(config::Config settings, watchers::CalendarReceiver receiver,
         watchers::CalendarSender sender, watchers::WatcherTable table,
         std::optional<CardContent> initial, RunSeams seams = {});

// The content of the test reminder for a product page address.
CardContent test_reminder_content(std::string_view homepage);

// The cards' content of a due reminder; they show the minutes actually left, not the alert time.
CardContent reminder_content(const scheduler::DueReminder& due);

}  // namespace overlay::windows
