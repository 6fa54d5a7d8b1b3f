// The page router: which sections each view shows, in which order and with which gaps; the
// "Start at sign-in" card; and the first-run wizard.
#include "settings/pages.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "build_settings.hpp"
#include "config/paths.hpp"
#include "platform/fs.hpp"
#include "settings/about.hpp"
#include "settings/header.hpp"
#include "settings/help_tour.hpp"
#include "settings/sections.hpp"
#include "tray/updater.hpp"

namespace wrenbell_settings {
namespace {

// Matches the 16 points that bubbles_section adds ahead of itself, so explicit and built-in gaps
// look the same.
constexpr float section_gap = 16.0f;

// Moves the cursor down so that the next item, `height` points tall, is centred on a row of
// `row_h` points that starts at `top`.
void at_centre(float top, float row_h, float height) {
    // Only y changes and x is kept. For example, top 100, row 40 and height 24 give y = 108.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (row_h - height) / 2.0f));
}

// Creates the config folder if needed, then writes the file atomically. At the first failing step,
// one "failure: reason" line goes to standard error and the rest is skipped. The caller is never
// told.
void write_marker(const char* name, std::string_view content, std::string_view failure) {
    auto folder = config::config_dir();
    if (!folder) {
        (void)platform::write_standard_error(
            fmt::format("{}: {}\n", failure, folder.error().text()));
        return;
    }
    if (auto made = platform::create_private_directories(*folder); !made) {
        (void)platform::write_standard_error(
            fmt::format("{}: {}\n", failure, made.error().message()));
        return;
    }
    if (auto written = platform::write_file_atomic(*folder / name, content); !written) {
        (void)platform::write_standard_error(
            fmt::format("{}: {}\n", failure, written.error().message()));
    }
}

// A heading block on the left and a switch on the right, centred on each other.
bool heading_with_switch(const Palette& palette, const char* id, std::string_view title,
                         std::string_view subtitle, bool on) {
    // The row's top-left is used three times: to measure the heading, to draw the switch over the
    // same row, and to lay out the final spacer.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float switch_w = 42.0f;
    ImGui::BeginGroup();
    {
        // Narrows the heading's width so its text stops before the switch and one item gap. The
        // scope ends the limit before the switch is drawn.
        ContentLimit limit(start.x + ImGui::GetContentRegionAvail().x - switch_w -
                           ImGui::GetStyle().ItemSpacing.x);
        section_heading(palette.heading_text, palette.secondary_text, title, subtitle);
    }
    ImGui::EndGroup();
    // The row is as tall as the heading, but never shorter than the 24-point switch, so a one-line
    // heading still centres against the switch.
    const float row_h = std::max(ImGui::GetItemRectMax().y - start.y, 24.0f);
    bool clicked = false;
    {
        // Back at the row's top, RightToLeft places the 42-point switch at the right edge and
        // at_centre centres its 24 points vertically.
        ImGui::SetCursorScreenPos(start);
        RightToLeft row;
        row.next(switch_w);
        at_centre(start.y, row_h, 24.0f);
        clicked = toggle_switch(id, palette.muted_text, palette.accent, on);
    }
    // Both items overlap the same row, so the cursor returns to the start and one zero-width
    // spacer of row_h advances the layout by the taller of the two.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0.0f, row_h));
    return clicked;
}

// Cards appear top to bottom in this order. Only the first two gaps and the one before "Try it
// out" are added here.
void settings_view(SettingsApp& app, const Palette& p) {
    calendars_section(app, p);
    add_space(section_gap);
    alerts_section(app, p);
    add_space(section_gap);
    reminder_detail_section(app, p);
    // The next five begin with a gap of their own.
    bubble_look_section(app, p, false);
    bubbles_section(app, p);
    travel_section(app, p);
    sounds_section(app, p);
    show_start_at_sign_in(app, p);
    add_space(section_gap);
    {
        Card card(p);
        section_heading(p.heading_text, p.secondary_text, "Try it out",
                        "Show a sample reminder with your current settings. Wren Bell must be "
                        "running.");
        // Subtracting ItemSpacing.y leaves a visible gap of exactly 6 points, because ImGui adds
        // that spacing after every item anyway; the same pattern recurs below.
        add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
        show_test_reminder(app, p, false);
    }
    add_space(24.0f);
    show_about_line(p.muted_text);
    add_space(2.0f - ImGui::GetStyle().ItemSpacing.y);
    open_license_texts(p.selected_text);
}

// The footer only raises a flag. The view switches after the card's scope closes, and the new view
// is drawn on the next show_page call.
void help_view(SettingsApp& app, const Palette& p) {
    show_intro_card(p);
    add_space(section_gap);
    tour_row_alerts_hover(p);
    add_space(section_gap);
    tour_row_calendars_tray(p);
    add_space(section_gap);
    bool back = false;
    {
        Card card(p);
        help_page_footer(p, back);
    }
    if (back) app.view = View::settings;
}

// Steps 1 to 3 each get a chip numbered from 1, and only the current one is highlighted; step 2,
// for example, highlights "2  Alerts".
void setup_step_chips(const Palette& p, std::uint32_t step) {
    WrapRow row;
    const char* names[] = {"Calendar", "Alerts", "Look and sound"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::string label = fmt::format("{}  {}", i + 1, names[i]);
        row.next(chip_width(label));
        const bool current = step == i + 1;
        chip(label, current ? p.selected_fill : p.chip_fill,
             current ? p.selected_text : p.secondary_text);
    }
}

// A collapsible block whose title is 14.5 points, strong; starts closed, remembers its state.
bool collapsible(const Palette& p, const char* title) {
    return fold(p, title, 14.5f, true, p.heading_text, ImVec2(8.0f, 8.0f));
}

void setup_more_bubble_options(SettingsApp& app, const Palette& p) {
    reminder_detail_section(app, p);
    bubbles_section(app, p);
    travel_section(app, p);
}

void setup_sound_options(SettingsApp& app, const Palette& p) { sounds_section(app, p); }

void all_set_row(const Palette& p, std::string_view title, std::string_view body) {
    text(title, 14.0f, p.heading_text, true);
    note_item(title);
    text(body, 13.0f, p.secondary_text);
    add_space(8.0f);
}

// setup_view clamps the step to 0..4 beforehand, so the default case is step 4. Step 3 hides the
// extra bubble and sound sections in two folds.
void step_body(SettingsApp& app, const Palette& p) {
    switch (app.setup_step) {
        case 0:
            show_intro_card(p);
            add_space(section_gap);
            welcome_step_cards(p, welcome_alert_sentence(app.config.alert_minutes),
                               fmt::format("Open Settings any time from the {} icon.", "tray"));
            break;
        case 1:
            text("Connect a calendar so Wren Bell knows what is coming up.", 13.5f,
                 p.secondary_text);
            add_space(12.0f);
            calendars_section(app, p);
            break;
        case 2:
            alerts_section(app, p);
            show_start_at_sign_in(app, p);
            break;
        case 3:
            text("This is a reminder", 16.0f, p.heading_text, true);
            add_space(2.0f - ImGui::GetStyle().ItemSpacing.y);
            text("Try it now, or change the look below. You can change it later.", 13.5f,
                 p.secondary_text);
            bubble_look_section(app, p, true);
            add_space(section_gap);
            if (collapsible(p, "More bubble options")) setup_more_bubble_options(app, p);
            add_space(8.0f);
            if (collapsible(p, "Customize the sounds")) setup_sound_options(app, p);
            break;
        default: {
            text("You are all set", 22.0f, p.heading_text, true);
            add_space(12.0f);
            {
                Card card(p);
                all_set_row(p, "Reminders", all_set_alert_sentence(app.config.alert_minutes));
                all_set_row(p, "Bubbles",
                            "Hover to hold one still. Click to pop it, or click the camera to "
                            "join.");
                all_set_row(
                    p, "Changes",
                    fmt::format("Open Settings from the Wren Bell icon in your {}.", "tray"));
            }
            // The update card appears only when this build includes the updater. Toggling it flips
            // update_notices and saves at once.
            if (updater::updates_available_in_build()) {
                add_space(section_gap);
                bool toggled = false;
                update_notice_card(p, app.config.update_notices, toggled);
                if (toggled) {
                    app.config.update_notices = !app.config.update_notices;
                    save_settings_now(app);
                }
            }
            break;
        }
    }
}

// The row is 38 points tall. Back appears from step 1 on. The primary button reads "Get started"
// at step 0, "Finish" at last_setup_step and "Next" otherwise, and it is disabled when Next is not
// allowed.
void setup_wizard_nav(SettingsApp& app, const Palette& p, bool next_allowed) {
    const std::uint32_t step = app.setup_step;
    bool back = false;
    bool primary = false;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    if (step >= 1) {
        back = plain_button(p.heading_text, "Back");
        ImGui::SameLine();
    }
    const char* label = step == 0 ? "Get started" : step == last_setup_step ? "Finish" : "Next";
    ImGui::BeginDisabled(!next_allowed);
    primary = filled_button(p.accent, p.on_accent, label);
    ImGui::EndDisabled();
    if (!next_allowed) {
        static constexpr const char* hint = "Connect a calendar to continue.";
        ImGui::SameLine();
        // Drawn straight into the list: a label after a button would sit on the button's
        // text baseline instead of the row's centre.
        const ImVec2 size = text_size(hint, 12.5f);
        // The hint is centred in the 38-point row measured from the row's top. The spacer reserves
        // its width so the layout accounts for it.
        const ImVec2 at(ImGui::GetCursorScreenPos().x, start.y + (38.0f - size.y) / 2.0f);
        ImGui::Dummy(ImVec2(size.x, 38.0f));
        note_item(hint);
        ImFont* f = font(12.5f);
        ImGui::GetWindowDrawList()->AddText(f, f->FontSize, at, p.muted_text, hint);
    }
    // A zero-width 38-point spacer from the row start makes the row advance exactly 38 points,
    // whatever its items measured.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0.0f, 38.0f));

    // Clicks are applied after the row is drawn, so the whole row renders from one step value.
    // Back takes precedence over the primary button.
    if (back && step > 0) {
        app.setup_step = step - 1;
    } else if (primary && next_allowed) {
        if (step < last_setup_step) {
            wizard_next(app);
        } else {
            wizard_finish(app);
        }
    }
}

// A stored step above last_setup_step is clamped and written back. The title, "Step n of 3" and
// the chips appear only on steps 1 to 3.
void setup_view(SettingsApp& app, const Palette& p) {
    // Taken before the calendars section runs: a source added in this frame counts from the
    // next frame on.
    const bool enabled_source = has_enabled_source(app.config);
    const std::uint32_t step = std::min(app.setup_step, last_setup_step);
    app.setup_step = step;
    if (step >= 1 && step <= 3) {
        text("Set up Wren Bell", 22.0f, p.heading_text, true);
        add_space(4.0f - ImGui::GetStyle().ItemSpacing.y);
        text(fmt::format("Step {} of {}", step, 3), 13.0f, p.secondary_text);
        add_space(10.0f - ImGui::GetStyle().ItemSpacing.y);
        setup_step_chips(p, step);
        add_space(section_gap);
    }
    step_body(app, p);
    add_space(20.0f);
    setup_wizard_nav(app, p, wizard_next_allowed(step, enabled_source));
    add_space(8.0f);
}

}  // namespace

// False for an empty list; true as soon as any one source reports enabled.
bool has_enabled_source(const config::Config& config) {
    return std::any_of(config.calendar_sources.begin(), config.calendar_sources.end(),
                       [](const auto& source) { return source.enabled(); });
}

// Only step 1 can block: (1, false) gives false, while (2, false) and (1, true) give true.
bool wizard_next_allowed(std::uint32_t step, bool has_enabled) { return step != 1 || has_enabled; }

// An empty description from describe_alert_times falls back to a sentence without times.
std::string welcome_alert_sentence(const std::vector<std::uint32_t>& minutes) {
    const auto times = describe_alert_times(minutes);
    if (times.empty()) return "Bubbles float up before each event on your calendar.";
    return fmt::format("Bubbles float up {} before each event.", times);
}

std::string all_set_alert_sentence(const std::vector<std::uint32_t>& minutes) {
    const auto times = describe_alert_times(minutes);
    if (times.empty()) return "No alert times are set. Add some under Alerts in Settings.";
    return fmt::format("{} before each event on your calendar.", times);
}

// Leaving step 1 for the first time switches autostart on and saves, but only when it is off.
// After going Back to step 1 and pressing Next again, the flag is already set and autostart is
// left as the user chose. The step never goes past last_setup_step.
void wizard_next(SettingsApp& app) {
    if (app.setup_step == 1 && !app.sign_in_default_applied) {
        app.sign_in_default_applied = true;
        if (!app.config.autostart) {
            app.config.autostart = true;
            save_settings_now(app);
        }
    }
    app.setup_step = std::min(app.setup_step + 1, last_setup_step);
}

// Marker failures do not stop Finish. Probing first refreshes app.tray.running, so a tray program
// that is already running is not started twice.
void wizard_finish(SettingsApp& app) {
    write_marker("setup.done", "done\n", "failed to save setup state");
    write_marker("getting-started.dismissed", "dismissed\n",
                 "failed to save getting-started state");
    // The last step points at the tray icon: a window opened without the tray program starts it,
    // or, when that fails, the settings page's notes say so.
    probe_tray_program(app);
    if (!app.tray.running) start_tray_program(app);
    app.view = View::settings;
}

std::string download_page_url() {
    const std::string_view home = build_settings::homepage_url;
    const auto scheme = home.find("://");
    const auto path =
        scheme == std::string_view::npos ? home.find('/') : home.find('/', scheme + 3);
    return fmt::format("{}/download/", home.substr(0, path));
}

// The gap is added before the card, so callers must not add one themselves.
void show_start_at_sign_in(SettingsApp& app, const Palette& palette) {
    add_space(section_gap);
    Card card(palette);
    if (heading_with_switch(palette, "autostart", "Start at sign-in",
                            "Open Wren Bell automatically when you sign in to your computer.",
                            app.config.autostart)) {
        app.config.autostart = !app.config.autostart;
        save_settings_now(app);
    }
}

// The setup view skips the header entirely. On other views, a click on the notice opens the
// Updates view when the build includes the updater, and otherwise opens the download page.
void SettingsApp::show_page(const Palette& palette) {
    // The page stops short of the scroll bar, but never narrower than 200 points.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 12.0f, 200.0f);
    ContentLimit limit(ImGui::GetCursorScreenPos().x + width);

    if (view == View::setup) {
        setup_view(*this, palette);
        return;
    }
    HeaderEnv env{palette, update_notice, false, view};
    show_header(env);
    if (env.notice_clicked && !updater::updates_available_in_build()) {
        open_in_background(download_page_url());
    } else if (env.notice_clicked) {
        view = View::updates;
    }
    add_space(section_gap);
    switch (view) {
        case View::help:
            help_view(*this, palette);
            break;
        case View::updates:
            // In a build without the updater, the Updates view shows only the header.
            if (updater::updates_available_in_build()) updates_page(*this, palette);
            break;
        default:
            settings_view(*this, palette);
            break;
    }
}

}  // namespace wrenbell_settings
