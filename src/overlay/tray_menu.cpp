/*
 * Keeps the one display mode in force in a mutex-guarded optional that stays empty until
 * init_display_mode records the first value. init only fills an empty slot and store only
 * overwrites a filled one, so a store before setup is dropped and a repeated init cannot undo a
 * later store.
 */
#include "overlay/tray_menu.hpp"

#include <mutex>
#include <source_location>

#include "config/crash.hpp"

namespace tray {
namespace {

// The display mode in force. Main thread in practice, behind a mutex all the same.
std::mutex g_display_mode_mutex;
std::optional<config::DisplayMode> g_display_mode;

}  // namespace

config::DisplayMode current_display_mode() {
    std::lock_guard lock(g_display_mode_mutex);
    // The empty state counts as a broken invariant here, whereas recorded_display_mode hands it
    // back as is.
    WRENBELL_INVARIANT(g_display_mode.has_value(),
                       "tray::setup() must be called before current_display_mode()");
    return *g_display_mode;
}

void init_display_mode(config::DisplayMode mode) {
    std::lock_guard lock(g_display_mode_mutex);
    if (!g_display_mode) g_display_mode = mode;
}

std::optional<config::DisplayMode> recorded_display_mode() {
    std::lock_guard lock(g_display_mode_mutex);
    return g_display_mode;
}

void store_display_mode(config::DisplayMode mode) {
    std::lock_guard lock(g_display_mode_mutex);
    if (g_display_mode) g_display_mode = mode;
}

}  // namespace tray
