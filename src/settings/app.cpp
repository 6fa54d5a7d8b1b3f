#include "settings/app.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

#include "config/paths.hpp"
#include "config/toml_text.hpp"
#include "core/unicode.hpp"
#include "platform/settings_window.hpp"
#include "settings/instance.hpp"
#include "tray/updater.hpp"

namespace wrenbell_settings {

namespace {

constexpr auto reload_interval = std::chrono::seconds(2);
constexpr auto keep_awake_interval = std::chrono::milliseconds(300);

// How many decimals the window holds a float setting to: the step of the control that sets it
// (whole points of size, thousandths of a colour channel, hundredths of everything else:
// percentages, seconds, the speed factor).
int held_decimals(std::string_view key) {
    if (key == "bubble_radius") return 0;
    if (key == "bubble_color") return 3;
    return 2;
}

// A float the window set, at the precision it is held to, and the decimal it is written as.
struct HeldValue {
    float value;
    double decimal;
};

bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The new value when the window changed a float: not when it holds the file's value, nor when its
// value rounds to it (a slider's knob pressed a little off its centre, say).
std::optional<HeldValue> held_change(float was, float now, int decimals) {
    if (same(was, now)) return std::nullopt;
    if (!std::isfinite(now)) return HeldValue{now, static_cast<double>(now)};
    const std::string text = fmt::format("{:.{}f}", static_cast<double>(now), decimals);
    double decimal = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), decimal);
    // Read back the way the file's reader reads it.
    const float value = config::toml_text::to_f32(decimal);
    if (same(was, value)) return std::nullopt;
    return HeldValue{value, decimal};
}

// The note above the page while config.toml does not load: what is wrong, and that nothing is
// written over the file meanwhile.
void config_error_banner(const Palette& p, const std::string& error, float right) {
    ContentLimit limit(right);
    begin_frame(p.card_fill, p.warning, 16.0f, ImVec4(22.0f, 16.0f, 22.0f, 16.0f), true);
    text("Your settings file could not be read", text_body, p.warning, true);
    text(
        "Wren Bell keeps config.toml as it is and saves no change until the file reads again. "
        "Correct or remove it; this window picks it up within two seconds.",
        text_small, p.secondary_text);
    add_space(2.0f);
    text(error, text_small, p.heading_text);
    end_frame();
    note_item("config error");
    add_space(12.0f - ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace

SettingsApp::SettingsApp(StartupData data, WindowCommands commands, const core::Clock& c)
    : config(std::move(data.config)),
      view(data.view),
      config_stamp(data.config_stamp),
      config_on_disk(config),
      config_error(std::move(data.config_error)),
      source_statuses(std::move(data.statuses)),
      clock(&c),
      window(std::move(commands)) {
    // A focus file left from earlier must not raise the window.
    last_focus_text = instance::read_focus_request();
    update_notice = updater::read_update_notice();
    last_reload_check = clock->monotonic();
    tray.running = tray.probe();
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
            // What the user changed while the file could not be read is written now that it
            // can be (once no pointer button is held).
            if (std::exchange(config_error, std::nullopt)) save_settings(*this, true);
        } else {
            config_error = fresh.error().text();
        }
    }
    source_statuses = source_status::load_all();
    update_notice = updater::read_update_notice();
    probe_tray_program(*this);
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
    follow_tray_start(*this);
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
    if (config_error) {
        // As wide as the page below it, which stops 12 points short of its scroll bar.
        config_error_banner(
            p, *config_error,
            viewport->WorkPos.x + viewport->WorkSize.x - 24.0f - ImGui::GetStyle().ScrollbarSize);
    }
    ImGui::SetCursorPosX(24.0f);
    const float top = ImGui::GetCursorPosY();
    const ImVec2 area(std::max(1.0f, viewport->WorkSize.x - 36.0f),
                      std::max(1.0f, viewport->WorkSize.y - top - 24.0f));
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

config::Change pending_change(const config::Config& baseline, const config::Config& edited) {
    config::Change change;
    change.values = edited;
    config::for_each_setting([&](std::string_view key, auto member) {
        const auto& was = baseline.*member;
        const auto& now = edited.*member;
        auto& value = change.values.*member;
        using T = std::remove_cvref_t<decltype(now)>;
        if constexpr (std::is_same_v<T, std::vector<config::ConfiguredCalendarSource>>) {
            return;
        } else if constexpr (std::is_same_v<T, decltype(config::Config::calendar_selection)>) {
            for (const auto* side : {&was, &now}) {
                for (const auto& [account, ids] : *side) {
                    const auto before = was.find(account);
                    const auto after = now.find(account);
                    const bool had = before != was.end();
                    const bool has = after != now.end();
                    if (had != has || (had && before->second != after->second)) {
                        change.selection[account] =
                            has ? std::optional(after->second) : std::nullopt;
                    }
                }
            }
        } else if constexpr (std::is_same_v<T, float>) {
            if (auto held = held_change(was, now, held_decimals(key))) {
                change.keys.emplace_back(key);
                value = held->value;
                change.decimals[std::string(key)] = held->decimal;
            }
        } else if constexpr (std::is_same_v<T, std::array<float, 3>>) {
            bool changed = false;
            for (std::size_t i = 0; i < value.size(); ++i) {
                value[i] = was[i];
                if (auto held = held_change(was[i], now[i], held_decimals(key))) {
                    changed = true;
                    value[i] = held->value;
                    change.decimals[config::colour_channel_key(i)] = held->decimal;
                }
            }
            if (changed) change.keys.emplace_back(key);
        } else {
            if (!(was == now)) change.keys.emplace_back(key);
        }
    });
    return change;
}

config::Config reapply_changes(const config::Config& baseline, const config::Config& edited,
                               const config::Config& on_disk) {
    config::ConfigFile file{on_disk, {}};
    config::apply_change(pending_change(baseline, edited), file);
    return std::move(file.config);
}

}  // namespace wrenbell_settings
