// Start at sign-in: applies the `autostart` setting to the desktop's autostart entry. Called at
// start-up and after every configuration reload; it remembers what it applied last, so a reload
// that leaves the setting alone touches nothing.
#pragma once

#include <mutex>
#include <optional>

namespace autostart {

// The state the last call tried to apply; unset until the first call, and again after a failure
// that should be retried.
struct LastApplied {
    std::mutex mutex;
    std::optional<bool> state;
};
extern LastApplied LAST_APPLIED;

// Adds or removes the entry. Every outcome is logged (target "wrenbell::autostart"); nothing is
// returned.
void set_enabled(bool enabled);

}  // namespace autostart
