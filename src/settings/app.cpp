#include "settings/app.hpp"

#include <imgui_internal.h>

#include <fmt/format.h>

#include "config/paths.hpp"
#include "core/unicode.hpp"
#include "platform/settings_window.hpp"
#include "settings/instance.hpp"
#include "tray/updater.hpp"

namespace wrenbell_settings {

namespace {

constexpr auto reload_interval = std::chrono::seconds(2);
constexpr auto keep_awake_interval = std::chrono::milliseconds(300);

}  // namespace

SettingsApp::SettingsApp(StartupData data, WindowCommands commands, const core::Clock& c)
    : config(std::move(data.config)),
      view(data.view),
      config_stamp(data.config_stamp),
      config_on_disk(config),
      source_statuses(std::move(data.statuses)),
      clock(&c),
      window(std::move(commands)) {
    // A focus file left from earlier must not raise the window.
    last_focus_text = instance::read_focus_request();
    update_notice = updater::read_update_notice();
    last_reload_check = clock->monotonic();
    update_seams.clock = clock;
    update_seams.repaint = platform::wake_settings_window;
    if (window.prefers_dark) {
        if (auto dark = window.prefers_dark()) dark_theme = *dark;
    }
}

void apply_view_request(SettingsApp& app, std::string_view request) {
    const auto hash = request.find('#');
    const auto word = request.substr(0, hash);
    if (hash != std::string_view::npos && hash + 1 < request.size()) {
        set_section_request(SectionRequest{core::unicode::to_lower(request.substr(hash + 1)),
                                           app.clock->monotonic()});
        request_repaint();
    }
    if (word == "help") {
        app.view = View::help;
    } else if (app.view != View::setup) {
        if (word == "settings") app.view = View::settings;
        if (word == "updates" && updater::updates_available_in_build()) app.view = View::updates;
    }
}

void SettingsApp::handle_instance_requests() {
    auto focus = instance::read_focus_request();
    if (focus == last_focus_text) return;
    last_focus_text = std::move(focus);
    if (auto request = instance::take_view_request()) apply_view_request(*this, *request);
    if (window.raise) window.raise();
}

void SettingsApp::reload_if_due() {
    const auto now = clock->monotonic();
    if (now - last_reload_check < reload_interval) return;
    last_reload_check = now;
    const auto stamp = config::file_stamp();
    if (stamp != config_stamp) {
        config_stamp = stamp;
        if (auto fresh = config::load()) {
            // A slider change not yet written survives the reload.
            config = reapply_changes(config_on_disk, config, *fresh);
            config_on_disk = std::move(*fresh);
        }
    }
    source_statuses = source_status::load_all();
    update_notice = updater::read_update_notice();
    if (window.prefers_dark) {
        if (auto dark = window.prefers_dark()) dark_theme = *dark;
    }
}

Palette SettingsApp::palette() const { return dark_theme ? Palette::dark() : Palette::light(); }

std::string scroll_area_id(View view, std::uint32_t setup_step) {
    return fmt::format("##page-{}-{}", static_cast<int>(view), setup_step);
}

void SettingsApp::update() {
    handle_instance_requests();
    reload_if_due();
    request_repaint_after(keep_awake_interval);
    const Palette p = palette();

    // The central panel: the whole window, page background, margins 24 left, 12 right, 24 top
    // and bottom; in it the page's own scroll area.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.window_fill);
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::SetCursorPos(ImVec2(24.0f, 24.0f));
    const ImVec2 area(std::max(1.0f, viewport->WorkSize.x - 36.0f),
                      std::max(1.0f, viewport->WorkSize.y - 48.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild(scroll_area_id(view, setup_step).c_str(), area, false);
    ImGui::PopStyleVar();
    // Content stops short of the scroll bar.
    ImGui::PushItemWidth(-1.0f);
    show_page(p);
    ImGui::PopItemWidth();
    ImGui::EndChild();
    ImGui::End();
}

config::Config reapply_changes(const config::Config& baseline, const config::Config& edited,
                               const config::Config& on_disk) {
    config::Config result = on_disk;
#define WRENBELL_REAPPLY(field) \
    if (!(edited.field == baseline.field)) result.field = edited.field
    WRENBELL_REAPPLY(calendar_path);
    WRENBELL_REAPPLY(calendar_sources);
    WRENBELL_REAPPLY(calendar_selection);
    WRENBELL_REAPPLY(alert_minutes);
    WRENBELL_REAPPLY(bubble_count);
    WRENBELL_REAPPLY(bubble_lifetime_secs);
    WRENBELL_REAPPLY(bubble_opacity);
    WRENBELL_REAPPLY(bubble_color);
    WRENBELL_REAPPLY(bubble_radius);
    WRENBELL_REAPPLY(bubble_shape);
    WRENBELL_REAPPLY(bubble_path);
    WRENBELL_REAPPLY(alert_sound);
    WRENBELL_REAPPLY(alert_sound_file);
    WRENBELL_REAPPLY(pop_sound);
    WRENBELL_REAPPLY(pop_sound_kind);
    WRENBELL_REAPPLY(pop_sound_file);
    WRENBELL_REAPPLY(alert_sound_start);
    WRENBELL_REAPPLY(alert_sound_secs);
    WRENBELL_REAPPLY(pop_sound_start);
    WRENBELL_REAPPLY(pop_sound_secs);
    WRENBELL_REAPPLY(sound_volume);
    WRENBELL_REAPPLY(bubble_speed);
    WRENBELL_REAPPLY(display_mode);
    WRENBELL_REAPPLY(server_url);
    WRENBELL_REAPPLY(autostart);
    WRENBELL_REAPPLY(show_tray_title);
    WRENBELL_REAPPLY(update_notices);
    WRENBELL_REAPPLY(show_over_fullscreen);
#undef WRENBELL_REAPPLY
    return result;
}

}  // namespace wrenbell_settings
