// The whole state of the settings window and the work of one frame: requests from a second
// instance, the 2-second reload of config.toml and the small state files (and the test whether
// the tray program runs), the palette of the current theme, and the page inside its scroll area.
#pragma once

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/settings_change.hpp"
#include "config/source_status.hpp"
#include "core/clock.hpp"
#include "overlay/cards.hpp"
#include "platform/fs.hpp"
#include "settings/calendars_state.hpp"
#include "settings/kit.hpp"
#include "settings/tray_program.hpp"
#include "settings/trim.hpp"
#include "settings/update_worker.hpp"

namespace wrenbell_settings {

// The page the window shows.
enum class View : std::uint8_t { settings = 0, help = 1, updates = 2, setup = 3 };

// What the entry hands to the window's state.
struct StartupData {
    config::Config config;
    source_status::StatusMap statuses;
    std::optional<platform::FileStamp> config_stamp;
    View view = View::settings;
    // Why config.toml did not load, when it exists but could not be read.
    std::optional<std::string> config_error = std::nullopt;
};

// What the frame loop asks of the window around it.
struct WindowCommands {
    // Leave the minimised state, take the keyboard focus, and come to the front.
    std::function<void()> raise;
    // The desktop prefers a dark look: true dark, false light, nothing when it cannot be told.
    std::function<std::optional<bool>()> prefers_dark;
    // The size in points of the monitor that holds the window, when it can be told.
    std::function<std::optional<ImVec2>()> screen_size = {};
};

// The classic path's preview: sample cards bouncing in a miniature of the screen, and what they
// were built from (floats compared bit for bit).
struct TravelPreview {
    std::size_t lines = 1;
    float radius = 0.0f;
    std::uint8_t count = 0;
    float speed = 0.0f;
    std::vector<overlay::Card> cards;
};

// What the updates page waits for.
struct UpdateTask {
    enum class Kind { Idle, Checking, Installing };
    Kind kind = Kind::Idle;
    std::string version;  // Installing: the version asked for
};

struct SettingsApp {
    // ---- the shell's state
    config::Config config;
    View view = View::settings;
    std::optional<platform::FileStamp> config_stamp;
    // The configuration as last read from or written to config.toml: what `config` differs from
    // is the user's own change, which a save re-applies over a file someone else changed.
    config::Config config_on_disk;
    // Why config.toml, which exists, does not load: shown above the page, and nothing is saved
    // over the file until it loads again.
    std::optional<std::string> config_error;
    source_status::StatusMap source_statuses;
    std::optional<std::string> update_notice;
    std::optional<std::string> last_focus_text;
    core::MonoTime last_reload_check;
    bool dark_theme = true;

    // ---- the tray program: whether it runs, and the start the window asked for
    TrayProgram tray = TrayProgram::standard();

    // ---- the Calendars section's state
    CalendarsState calendars;

    // ---- the sounds' state: the message of the last refused sound file (one line for both
    // sounds), and the decoded waveforms and last previews of the chosen files
    std::optional<std::string> sound_file_error;
    trim::WaveformCache waveform_cache;

    // ---- the travel preview, absent until the classic path is first previewed
    std::optional<TravelPreview> travel_preview;

    // ---- the alert times' state: the text of the custom-minutes field and the refusal shown
    // under the section
    std::string custom_alert_minutes;
    std::optional<std::string> alert_error;

    // ---- the wizard's state
    std::uint32_t setup_step = 0;
    bool sign_in_default_applied = false;

    // ---- the updates page's state
    std::optional<core::Receiver<UpdateReply>> update_channel;
    UpdateTask update_task;
    std::uint64_t install_size = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> download_progress =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> download_cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const updater::VerifiedManifest> update_manifest;
    std::vector<updater::ReleaseListing> version_list;
    bool update_checked = false;
    std::optional<std::string> update_error;
    // Set once a package went to the desktop's installer. The page stays usable: this system
    // installs nothing by itself, and the person may have closed the installer.
    std::optional<std::string> install_message;

    // ---- the seams
    const core::Clock* clock = &core::system_clock();
    WindowCommands window;
    // Handed to the update workers; the repaint wakes the window.
    UpdateSeams update_seams;

    // Builds the state from the entry's start data; reads the focus text and the update notice.
    SettingsApp(StartupData data, WindowCommands commands,
                const core::Clock& clock = core::system_clock());

    // One frame of the window; call between ImGui::NewFrame and ImGui::Render.
    void update();

    // The page of the current view, drawn into the page's scroll area.
    void show_page(const Palette& palette);

    // The steps of update(), also used on their own by tests.
    void handle_instance_requests();
    void reload_if_due();
    Palette palette() const;
};

// Applies a view request ("settings", "help#sounds", ...) to the app: the section becomes a
// section request, the word switches the view where allowed.
void apply_view_request(SettingsApp& app, std::string_view request);

// The user's change: the setting keys in which `edited` differs from `baseline` (a float only
// when it differs at the precision the window holds it to, which is also the precision it is
// written with), and the calendar choice of each account that differs. Source entries change only
// through their own edits.
config::Change pending_change(const config::Config& baseline, const config::Config& edited);

// The configuration with the user's change made over `on_disk`, key by key.
config::Config reapply_changes(const config::Config& baseline, const config::Config& edited,
                               const config::Config& on_disk);

// The ImGui identifier text of the page's scroll area: one per view and wizard step.
std::string scroll_area_id(View view, std::uint32_t setup_step);

}  // namespace wrenbell_settings
