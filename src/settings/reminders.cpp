/*
 * Draws the reminder-detail card, the bubble count and lifetime card, and the test-reminder row.
 * The detail choice is made through two clickable preview cards, and the count through a slider
 * plus lifetime pills. A detail change is saved at once, while count and lifetime go through
 * save_settings with a combined changed flag. The test row writes a request file into the config
 * folder, but only after it has just checked that the tray program runs. Its sent time and failure
 * text live in temporary memory under caller-given keys, so the note survives from frame to frame.
 */
#include "settings/reminders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "config/paths.hpp"
#include "platform/fs.hpp"

namespace wrenbell_settings {
namespace {

// How long the note of a sent request stays.
constexpr double sent_note_seconds = 4.0;
// Narrower than this beside the button, the note of a stopped tray program goes under it.
constexpr float narrowest_note_beside = 200.0f;

}  // namespace

// ---- Reminder detail ------------------------------------------------------------------------

bool detail_preview(const Palette& palette, std::string_view title, std::string_view subtitle,
                    bool selected, bool verbose) {
    // The ID comes from the title, so the two previews in one table get distinct IDs; the "##"
    // prefix keeps it out of any visible label.
    const std::string id = fmt::format("##detail-{}", title);
    ImGui::PushID(id.c_str());
    const ImU32 fill = selected ? palette.selected_fill : palette.card_fill;
    const ImU32 border = selected ? 0u : palette.card_border;
    // An outer card frame holds a sample bubble in the accent colour. The verbose sample uses a
    // 14-point radius and the concise one 18.
    begin_frame(fill, border, 14.0f, ImVec4(14.0f, 14.0f, 14.0f, 14.0f), true);
    text_line(title, 14.0f, palette.heading_text, true);
    text_line(subtitle, 12.0f, palette.secondary_text);
    ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
    begin_frame(palette.accent, 0, verbose ? 14.0f : 18.0f, ImVec4(14.0f, 8.0f, 14.0f, 8.0f),
                false);
    text_line("Design sync in 5 min", 13.0f, palette.on_accent, true);
    if (verbose) text_line("Alex, Sam +3", 11.0f, palette.on_accent);
    end_frame();
    // The concise card keeps the verbose card's height: the two stand side by side.
    if (!verbose) ImGui::Dummy(ImVec2(0.0f, text_size("Alex, Sam +3", 11.0f).y));
    end_frame();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    if (selected) {
        // The selected card's outline is a little heavier, in the accent colour.
        ImGui::GetWindowDrawList()->AddRect(min, max, palette.accent, 14.0f, 0, 1.5f);
    }
    // The whole card takes the click.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(max.x - min.x, max.y - min.y));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    note_item(title);
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
    return clicked;
}

std::optional<config::DisplayMode> detail_level_choices(const Palette& palette,
                                                        config::DisplayMode current) {
    std::optional<config::DisplayMode> clicked;
    // When the table does not begin, no choice is returned and EndTable is not called, since it is
    // only paired with a successful BeginTable.
    if (!ImGui::BeginTable("##detail-levels", 2, ImGuiTableFlags_SizingStretchSame)) {
        return clicked;
    }
    ImGui::TableNextColumn();
    if (detail_preview(palette, "Concise", "Just the name",
                       current == config::DisplayMode::Concise, false)) {
        clicked = config::DisplayMode::Concise;
    }
    ImGui::TableNextColumn();
    if (detail_preview(palette, "Verbose", "Title, time and attendees",
                       current == config::DisplayMode::Verbose, true)) {
        clicked = config::DisplayMode::Verbose;
    }
    ImGui::EndTable();
    return clicked;
}

void reminder_detail_section(SettingsApp& app, const Palette& palette) {
    std::optional<config::DisplayMode> clicked;
    {
        Card card(palette);
        section_heading(palette.heading_text, palette.secondary_text, "How reminders look",
                        "Pick the amount of detail on each bubble.");
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        clicked = detail_level_choices(palette, app.config.display_mode);
    }
    // Clicking the card that is already selected saves nothing.
    if (clicked && *clicked != app.config.display_mode) {
        app.config.display_mode = *clicked;
        save_settings_now(app);
    }
}

// ---- Bubble count and lifetime --------------------------------------------------------------

std::string lifetime_text(std::uint32_t seconds) {
    // Whole minutes of at least 60 seconds read in minutes, everything else in seconds: 45 gives
    // "45 s", 90 gives "90 s", 120 gives "2 min" and 0 gives "0 s".
    if (seconds < 60 || seconds % 60 != 0) return fmt::format("{} s", seconds);
    return fmt::format("{} min", seconds / 60);
}

// Rounds, clamps to 0..255, then to 1..30. For example 12.6 gives 13, 40 gives 30, and 0 or NaN
// give 1.
std::uint8_t bubble_count_from_slider(float value) {
    const float whole = std::clamp(std::round(value), 0.0f, 255.0f);  // NaN reads 0 below
    const auto count = std::isnan(whole) ? 0u : static_cast<unsigned>(whole);
    return static_cast<std::uint8_t>(count == 0 ? 1u : std::min(count, 30u));
}

bool lifetime_chips(const Palette& palette, std::uint32_t& seconds) {
    bool changed = false;
    WrapRow row;
    // Selection is judged against the value from the start of the frame, so a click mid-loop does
    // not move the highlight until the next frame.
    const std::uint32_t stored = seconds;
    for (const std::uint32_t offered : offered_lifetimes) {
        const std::string label = lifetime_text(offered);
        row.next(button_width(label));
        if (choice_pill(palette, label, stored == offered)) {
            seconds = offered;
            changed = true;
        }
    }
    // A stored value outside offered_lifetimes gets one extra, always-selected pill, so 75 seconds
    // shows "Custom: 75 s".
    const bool custom = std::find(std::begin(offered_lifetimes), std::end(offered_lifetimes),
                                  stored) == std::end(offered_lifetimes);
    if (custom) {
        const std::string label = fmt::format("Custom: {}", lifetime_text(stored));
        row.next(button_width(label));
        (void)choice_pill(palette, label, true);  // shows the stored value; a click does nothing
    }
    return changed;
}

void bubbles_section(SettingsApp& app, const Palette& palette) {
    add_space(16.0f);  // as the page puts between its sections
    bool changed = false;
    {
        Card card(palette);
        section_heading(palette.heading_text, palette.secondary_text, "How many, and for how long",
                        "Popping any bubble dismisses the whole reminder.");
        ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
        // The slider edits a float copy, which is converted back only when the slider reports a
        // change.
        float count = app.config.bubble_count;
        if (slider_row(palette, "Bubbles", count, 1.0f, 30.0f, false)) {
            app.config.bubble_count = bubble_count_from_slider(count);
            changed = true;
        }
        ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
        text_line("Stay on screen for", 13.0f, palette.secondary_text);
        changed |= lifetime_chips(palette, app.config.bubble_lifetime_secs);
    }
    save_settings(app, changed);
}

// ---- Test reminder --------------------------------------------------------------------------

core::Result<void, std::string> write_test_reminder_request(const std::filesystem::path& folder) {
    // The folder is created first, then test_reminder_file is written atomically with "test\n".
    // The first failure's message is returned.
    if (auto made = platform::create_private_directories(folder); !made) {
        return core::fail(made.error().message());
    }
    if (auto written = platform::write_file_atomic(folder / test_reminder_file, "test\n");
        !written) {
        return core::fail(written.error().message());
    }
    return {};
}

void test_reminder_row(SettingsApp& app, const Palette& palette, bool compact, const char* sent_key,
                       double now, const char* failed_key) {
    // State persists across frames under the caller's keys: `sent` holds the send time as a
    // double, and `failed` holds the error text as a string.
    std::any& sent = temporary_memory(sent_key);
    std::any& failed = temporary_memory(failed_key);
    const bool clicked = compact ? filled_button(palette.accent, palette.on_accent, "Try it")
                                 : plain_button(palette.heading_text, "Show a test reminder");
    if (clicked) {
        // Asked now rather than at the last reload: a request that no tray program takes would
        // wait in the folder and show its reminder whenever one next starts.
        probe_tray_program(app);
    }
    if (clicked && app.tray.running) {
        // This empty failure is only a starting value; both branches below overwrite it.
        core::Result<void, std::string> outcome = core::fail(std::string());
        if (auto dir = config::config_dir()) {
            outcome = write_test_reminder_request(*dir);
        } else {
            outcome = core::fail(dir.error().text());
        }
        // A success records the time and clears any old failure. A failure keeps any earlier sent
        // time, but the failure note below takes precedence over it.
        if (outcome) {
            sent = now;
            failed.reset();
        } else {
            failed = outcome.error();
        }
    } else if (clicked) {
        sent.reset();
    }
    // Taken right after the button, so it is the button's height, which the notes use as their row
    // height.
    const float button_height = ImGui::GetItemRectSize().y;
    if (!app.tray.running) {
        // Beside the button where the sent note goes, or under it where the row is too narrow.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        const float room = right - ImGui::GetItemRectMax().x - ImGui::GetStyle().ItemSpacing.x;
        if (room >= narrowest_note_beside) ImGui::SameLine();
        const TrayNoteState state{app.tray.starting(), &app.tray.start_error};
        if (tray_note(palette, "test reminder", not_running_text, state, button_height)) {
            start_tray_program(app);
        }
        return;
    }
    std::optional<std::pair<std::string, ImU32>> note;
    // The sent note shows only during the 4 seconds after the send time, and a repaint is
    // requested for when it should vanish. For example, a send at 10.0 seen at 11.5 asks for a
    // repaint after 2500 ms.
    if (const auto* why = std::any_cast<std::string>(&failed)) {
        note.emplace(*why, palette.warning);
    } else if (const auto* at = std::any_cast<double>(&sent);
               at && now >= *at && now - *at < sent_note_seconds) {
        note.emplace("Sent. The bubbles should appear in a moment.", palette.muted_text);
        const auto left = std::chrono::duration<double>(*at + sent_note_seconds - now);
        request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    if (note) {
        // Centred on the button in a row of its height, so the row grows no taller.
        ImGui::SameLine();
        text_in_row(note->first, 12.0f, note->second, button_height);
        note_item("test reminder note");
    }
}

void show_test_reminder(SettingsApp& app, const Palette& palette, bool compact) {
    ImGui::BeginGroup();
    test_reminder_row(app, palette, compact, test_reminder_sent_key, ImGui::GetTime(),
                      test_reminder_failed_key);
    ImGui::EndGroup();
}

}  // namespace wrenbell_settings
