#include "config/autostart.hpp"

#include <string>

#include "calendar/event.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "platform/autostart.hpp"
#include "platform/process_info.hpp"

namespace autostart {

LastApplied LAST_APPLIED;

namespace {

spdlog::logger& log() { return core::log::target("wrenbell::autostart"); }

// The user's configuration folder, whose "autostart" folder holds the entry.
core::Result<std::filesystem::path> config_home() {
    auto path = config::config_path();  // <home>/wrenbell/config.toml
    if (!path) return core::fail_text(path.error().payload());
    return path->parent_path().parent_path();
}

// A failure worth retrying on the next call: its text, or nothing when the step went through
// (including outcomes that are logged but not retried).
using Failure = std::optional<std::string>;

Failure install() {
    auto exe = platform::executable_path();
    if (!exe) return "could not determine executable path: " + exe.error().message();
    auto home = config_home();
    if (!home) return "autostart entry failed: " + home.error().text();
    const auto entry = platform::autostart::entry_path(*home);
    if (!platform::autostart::write_entry(entry, *exe)) {
        // Written but refused: not retried until the setting changes, as a retry would only
        // fail the same way.
        log().warn("could not write autostart entry");
        return std::nullopt;
    }
    log().info("autostart enabled via autostart entry: {}", platform::autostart::command_for(*exe));
    return std::nullopt;
}

Failure remove() {
    auto home = config_home();
    if (!home) return std::nullopt;  // nowhere to look, so nothing to remove
    const auto entry = platform::autostart::entry_path(*home);
    if (!platform::autostart::entry_exists(entry)) return std::nullopt;
    if (auto removed = platform::autostart::remove_entry(entry); !removed) {
        return "autostart entry failed: " + removed.error().message();
    }
    log().info("autostart removed from autostart folder");
    return std::nullopt;
}

}  // namespace

void set_enabled(bool enabled) {
    {
        std::lock_guard lock(LAST_APPLIED.mutex);
        if (LAST_APPLIED.state == enabled) return;
        LAST_APPLIED.state = enabled;
    }
    const Failure failure = enabled ? install() : remove();
    if (!failure) return;
    {
        std::lock_guard lock(LAST_APPLIED.mutex);
        LAST_APPLIED.state.reset();
    }
    log().warn("could not {} autostart: {}", enabled ? "install" : "remove",
               calendar::CalendarError::config(*failure).text());
}

}  // namespace autostart
