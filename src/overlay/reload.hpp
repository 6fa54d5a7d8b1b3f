// Picking up a changed config.toml while the tray program runs.
#pragma once

#include <optional>

#include "accounts/watchers.hpp"
#include "calendar/scheduler.hpp"
#include "config/config.hpp"
#include "platform/fs.hpp"

namespace overlay::windows {

// When config.toml's stamp differs from `last_stamp`: loads it, replaces `settings`, stops the
// watchers of sources that are gone or disabled (forgetting their events in `schedule`), starts
// watchers for new or enabled ones, and applies the display mode and start at sign-in again.
// A file that fails to load leaves everything as it was. True when the settings were replaced.
bool reload_config_if_changed(config::Config& settings,
                              std::optional<platform::FileStamp>& last_stamp,
                              watchers::WatcherTable& table,
                              const watchers::CalendarSender& sender,
                              scheduler::SchedulerState& schedule,
                              const watchers::Spawn& spawn = watchers::spawn_watcher);

}  // namespace overlay::windows
