// The tray program's entry point: logging first, then the command line, the settings, the
// single-instance lock, first-run handling, the watchers, and finally the run loop.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "accounts/reconnect.hpp"
#include "accounts/sign_in.hpp"
#include "accounts/watchers.hpp"
#include "config/autostart.hpp"
#include "config/config.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "config/source_status.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "overlay/run_loop.hpp"
#include "platform/overlay_window.hpp"
#include "tray/command_line.hpp"
#include "tray/settings_launcher.hpp"
#include "tray/startup.hpp"
#include "tray/tray_icon.hpp"
#include "tray/update_notice.hpp"
#include "tray/updater.hpp"

namespace {

// The tray program's own pieces of the run loop: the tray icon and the settings launcher.
overlay::windows::RunSeams tray_seams() {
    overlay::windows::RunSeams seams;
    seams.tray_setup = [](const config::Config& settings) {
        return std::optional<tray::TrayHandle>(tray::setup(settings));
    };
    seams.open_settings = tray::open_settings;
    return seams;
}

int start(const std::vector<std::string>& args) {
    auto& log = core::log::target("wrenbell");
    log.info("wrenbell starting up");

    const auto mode = tray::decide_start_mode(tray::scan_command_line(args));
    if (const auto* exit = std::get_if<tray::ExitNow>(&mode)) return exit->status;
    if (const auto* signin = std::get_if<tray::RunSignIn>(&mode)) {
        return sign_in::oauth_sign_in(signin->provider, sign_in::system_seams());
    }
    if (const auto* check = std::get_if<tray::RunReconnect>(&mode)) {
        return reconnect::oauth_reconnect(reconnect::provider_for(check->provider), check->account,
                                          std::cout);
    }
    const auto test = std::get<tray::PlainStart>(mode).test;

    auto settings = config::load();
    if (!settings) {
        log.error("failed to load config: {}", settings.error().text());
        return 1;
    }
    tray::migrate_and_save_legacy_calendar_path(*settings);
    const auto keys = tray::configured_source_keys(*settings);
    source_status::retain_sources(keys);
    std::vector<std::string> labels;
    labels.reserve(keys.size());
    for (const auto& key : keys) labels.push_back(calendar::source_label_for_log(key));
    log.info("calendar_sources: {} configured: [{}]", keys.size(), fmt::join(labels, ", "));

    auto [sender, receiver] = watchers::make_calendar_channel();
    if (test) {
        log.info("test mode \u2014 spawning test notifications immediately");
        // The loop starts with one update on its channel, as a normal start gets from its
        // watchers; it comes from no configured source, so it adds no meetings.
        (void)sender.send(watchers::CalendarUpdate{"test", {}});
        overlay::windows::run(std::move(*settings), std::move(receiver), std::move(sender), {},
                              tray::test_card_request(*test), tray_seams());
        return 0;
    }

    auto lock = tray::take_instance_lock(tray::open_settings_and_wait);
    if (lock.outcome == tray::LockOutcome::another_instance) return 0;

    tray::first_run_step(settings->calendar_sources.size(), tray::open_settings);
    autostart::set_enabled(settings->autostart);
    const auto now = core::system_clock().now();
    tray::take_start_requests(now, tray::open_settings);
    tray::delete_stale_downloads(now);
    tray::delete_stale_temporaries();
    // A build without update-signing keys has no updates; the thread reads the switch itself.
    auto folder = config::product_dir_checked();
    if (folder && updater::updates_available_in_build()) {
        auto started = update_notice::start({*folder, update_notice::seed_from(now)});
        if (!started) log.warn("could not start the update check: {}", started.error());
    }

    auto table = watchers::start_watchers(settings->calendar_sources, sender);
    log.info("starting overlay");
    overlay::windows::run(std::move(*settings), std::move(receiver), std::move(sender),
                          std::move(table), std::nullopt, tray_seams());
    log.info("wrenbell shutting down");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The environment is settled before any thread can read it.
    platform::prepare_display_environment();
    // Logging and the crash hook come next, so that everything after them is on record.
    (void)logging::start();
    return start(std::vector<std::string>(argv, argv + argc));
}
