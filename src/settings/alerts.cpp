/*
 * Edits the list of reminder lead times, in minutes, from the Alerts card. Drawing never changes
 * the list: the chips and the Custom row only record at most one AlertTimeRequest per frame. After
 * the card, alerts_section applies that request through apply_alert_time_request, which checks,
 * sorts and deduplicates, then stores and saves the result or keeps the list and shows the
 * refusal. Typed text goes through parse_alert_minutes, and alert_time_text labels each chip. One
 * error string on the app carries both parse and refusal messages, and a successful edit clears
 * it.
 */
#include "settings/alerts.hpp"

#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "core/unicode.hpp"

namespace wrenbell_settings {
namespace {

bool is_preset(std::uint32_t minutes) {
    return std::find(std::begin(alert_presets), std::end(alert_presets), minutes) !=
           std::end(alert_presets);
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t minutes) {
    return std::find(list.begin(), list.end(), minutes) != list.end();
}

}  // namespace

std::string alert_time_text(std::uint32_t minutes) {
    // Only whole hours from 60 up read as hours: 60 gives "1 hour" and 120 "2 hours", but 90 stays
    // "90 min".
    if (minutes < 60 || minutes % 60 != 0) return fmt::format("{} min", minutes);
    return fmt::format("{} {}", minutes / 60, minutes < 120 ? "hour" : "hours");
}

std::string describe_alert_times(const std::vector<std::uint32_t>& minutes) {
    if (minutes.empty()) return {};
    std::string head;
    // All but the last item, joined by commas: for [60, 30, 15] the head is "1 hour, 30 min" and
    // the result "1 hour, 30 min and 15 min".
    for (std::size_t i = 0; i + 1 < minutes.size(); ++i) {
        if (i > 0) head += ", ";
        head += alert_time_text(minutes[i]);
    }
    // With one item the loop added nothing, so that item stands alone, without "and".
    if (minutes.size() == 1) return alert_time_text(minutes[0]);
    return fmt::format("{} and {}", head, alert_time_text(minutes.back()));
}

std::optional<std::uint32_t> parse_alert_minutes(std::string_view text) {
    text = core::unicode::trim_white_space(text);
    // One leading plus is dropped: "+5" gives 5, while "++5" and "-5" fail the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 32 bits makes from_chars report out of range, so it is refused rather than
    // wrapped. Zero passes here and is refused by the range check in apply_alert_time_request.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

AlertTimeOutcome apply_alert_time_request(std::vector<std::uint32_t> minutes,
                                          AlertTimeRequest request) {
    // Every refusal hands back the list exactly as it came in.
    if (request.minutes < 1 || request.minutes > alert_minutes_max) {
        return {std::move(minutes),
                fmt::format("Alert time must be between 1 and {} minutes", alert_minutes_max)};
    }
    if (request.add) {
        // Adding a time that is already present is accepted without change, even when the list is
        // full.
        if (!contains(minutes, request.minutes)) {
            if (minutes.size() >= alert_times_max) {
                return {std::move(minutes),
                        fmt::format("At most {} alert times are allowed", alert_times_max)};
            }
            minutes.push_back(request.minutes);
        }
    } else {
        // Removal works on a copy, so a refused removal of the last time returns the list
        // untouched. Removing a time that is not in the list changes nothing.
        auto kept = minutes;
        std::erase(kept, request.minutes);
        if (kept.empty()) return {std::move(minutes), "Keep at least one alert time"};
        minutes = std::move(kept);
    }
    // Largest first. Sorting puts equal values side by side, so unique drops any duplicates that
    // came in with the list.
    std::sort(minutes.begin(), minutes.end(), std::greater<>());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
    return {std::move(minutes), std::nullopt};
}

void alert_time_chips(const Palette& palette, const std::vector<std::uint32_t>& snapshot,
                      std::optional<AlertTimeRequest>& request) {
    WrapRow row;
    // A preset pill toggles: a click on a selected one asks for its removal, on an unselected one
    // for its addition. A later click in the same frame replaces an earlier request.
    for (const std::uint32_t m : alert_presets) {
        const std::string label = alert_time_text(m);
        const bool selected = contains(snapshot, m);
        row.next(button_width(label));
        if (choice_pill(palette, label, selected)) request = AlertTimeRequest{m, !selected};
    }
    // Values outside the presets follow as pills marked with a cross, and a click on one only
    // removes it.
    for (const std::uint32_t m : snapshot) {
        if (is_preset(m)) continue;
        const std::string label = fmt::format("{} \u00D7", alert_time_text(m));
        row.next(button_width(label));
        if (choice_pill(palette, label, true)) request = AlertTimeRequest{m, false};
    }
}

void custom_alert_time_row(SettingsApp& app, const Palette& palette,
                           const std::vector<std::uint32_t>& snapshot,
                           std::optional<AlertTimeRequest>& request) {
    constexpr float row_height = 38.0f;
    // Items are placed by hand, each centred on the row: Dear ImGui would move text that shares a
    // line with a framed field down to the field's text.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    float x = start.x;
    // Sets the item's top so that its height is centred in the 38-point row, at the running x.
    auto place = [&](float height) {
        ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row_height - height) / 2.0f));
    };
    // Moves x past the item just drawn, plus the style's item spacing.
    auto advance = [&] { x = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x; };

    place(text_size("Custom", 13.0f).y);
    text_line("Custom", 13.0f, palette.secondary_text);
    advance();

    place(row_height);
    {
        FontScope f(13.0f);
        // The vertical padding makes the framed field exactly the row's height: a 13-point font
        // gives 12.5 above and below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(10.0f, (row_height - ImGui::GetFontSize()) / 2.0f));
        ImGui::SetNextItemWidth(64.0f);
        ImGui::InputTextWithHint("##custom-minutes", "3", &app.custom_alert_minutes);
        ImGui::PopStyleVar();
        note_item("custom minutes");
    }
    advance();

    place(text_size("minutes", 13.0f).y);
    text_line("minutes", 13.0f, palette.secondary_text);
    advance();

    place(38.0f);
    if (plain_button(palette.heading_text, "Add")) {
        // An accepted number empties the field. A rejected one keeps the text and sets the error,
        // which the section shows below this row in the same frame.
        if (auto minutes = parse_alert_minutes(app.custom_alert_minutes)) {
            request = AlertTimeRequest{*minutes, true};
            app.custom_alert_minutes.clear();
        } else {
            app.alert_error = "Enter a whole number of minutes";
        }
    }
    advance();

    // Below the limit the note is an empty string, drawn all the same.
    const std::string note = snapshot.size() >= alert_times_max
                                 ? fmt::format("Maximum of {} reminders", alert_times_max)
                                 : std::string();
    place(text_size("M", 12.0f).y);
    text_line(note, 12.0f, palette.muted_text);
    note_item("alert note");
    // The cursor moves below the row and an empty item is placed there, so the window's content
    // reaches the row's bottom and the next item follows it.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + row_height));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

void alerts_section(SettingsApp& app, const Palette& palette) {
    // A copy: the chips and the note draw from this list, while the edit is applied to app.config
    // only after the card.
    const std::vector<std::uint32_t> snapshot = app.config.alert_minutes;
    std::optional<AlertTimeRequest> request;
    {
        Card card(palette);
        section_heading(palette.heading_text, palette.secondary_text, "Alerts",
                        "Choose when to be reminded before each event on your calendar.");
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        alert_time_chips(palette, snapshot, request);
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        custom_alert_time_row(app, palette, snapshot, request);
        if (app.alert_error) {
            text(*app.alert_error, 12.0f, palette.warning);
            note_item("alert error");
        }
    }
    if (!request) return;
    auto outcome = apply_alert_time_request(app.config.alert_minutes, *request);
    // A refusal leaves the list unchanged; its message shows inside the card from the next frame.
    if (outcome.error) {
        app.alert_error = std::move(outcome.error);
        return;
    }
    app.config.alert_minutes = std::move(outcome.minutes);
    app.alert_error.reset();
    // A successful edit clears any earlier error and saves at once.
    save_settings_now(app);
}

}  // namespace wrenbell_settings
