#include "overlay/reload.hpp"

#include "config/autostart.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "overlay/tray_menu.hpp"

namespace overlay::windows {

bool reload_config_if_changed(config::Config& settings,
                              std::optional<platform::FileStamp>& last_stamp,
                              watchers::WatcherTable& table,
                              const watchers::CalendarSender& sender,
                              scheduler::SchedulerState& schedule, const watchers::Spawn& spawn) {
    const auto stamp = config::file_stamp();
    if (stamp == last_stamp) return false;
    // Taken before the load: a file that fails to load is tried again only once it changes again.
    last_stamp = stamp;

    auto& log = core::log::target("wrenbell::overlay::windows");
    auto loaded = config::load();
    if (!loaded) {
        log.warn("config.toml changed but failed to reload: {}", loaded.error().text());
        return false;
    }
    log.info("config.toml changed on disk \u2014 reloading");
    settings = std::move(*loaded);

    // A stopped source's meetings must not keep ringing: its events leave the schedule with it.
    for (const auto& key : watchers::reconcile(table, settings.calendar_sources, sender, spawn)) {
        scheduler::forget_source(schedule, key);
    }
    tray::store_display_mode(settings.display_mode);
    autostart::set_enabled(settings.autostart);
    return true;
}

}  // namespace overlay::windows
