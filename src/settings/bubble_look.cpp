/*
 * Draws the bubble-look section of the settings page and holds the arithmetic behind its preview.
 * bubble_look_section reads the screen size and display mode and shrinks the configured radius
 * with effective_radius so the configured number of cards would fit. It turns that radius into a
 * card size and paints the card inside a mock strip at a scale no larger than 1. It then runs the
 * size and opacity sliders, the shape pills and the colour swatches on app.config, ORs their
 * change flags together and hands the result to save_settings once at the end.
 */
#include "settings/bubble_look.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "settings/bubble_preview.hpp"
#include "settings/reminders.hpp"

namespace wrenbell_settings {
namespace {

ImU32 swatch_colour(const BubbleColorPreset& p) {
    // Clamps after scaling and truncates, so 0.231 gives 58 and out-of-range channels pin to 0 or
    // 255.
    auto byte = [](float v) {
        return static_cast<unsigned>(std::clamp(v * 255.0f, 0.0f, 255.0f));
    };
    return IM_COL32(byte(p.r), byte(p.g), byte(p.b), 255);
}

ImU32 scaled(ImU32 colour, float k) {
    // Multiplies each of the four 8-bit channels, alpha included, by k with rounding; with k = 0.4
    // a channel of 200 becomes 80.
    auto part = [&](int shift) {
        return static_cast<ImU32>(std::lround(((colour >> shift) & 0xFF) * k)) << shift;
    };
    return part(IM_COL32_R_SHIFT) | part(IM_COL32_G_SHIFT) | part(IM_COL32_B_SHIFT) |
           part(IM_COL32_A_SHIFT);
}

// Dummy is followed by the usual item spacing, so subtracting it makes the whole vertical distance
// equal to points.
void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points - ImGui::GetStyle().ItemSpacing.y)); }

// The strip with mock window bars behind one bubble; returns the scale it was drawn at.
float preview_strip(const SettingsApp& app, const Palette& palette, ImVec2 card) {
    const config::Config& c = app.config;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The strip is at least 96 + 36 = 132 points tall, and taller when the card is.
    const float height = std::max(card.y, 96.0f) + 36.0f;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + height);
    // The invisible button reserves the strip's area in the layout and makes it an item, while the
    // drawing goes straight to the window's draw list.
    ImGui::InvisibleButton("##preview-strip", ImVec2(width, height), ImGuiButtonFlags_None);
    note_item("preview strip");
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(min, max, true);
    painter->AddRectFilled(min, max, palette.window_fill, 12.0f);
    constexpr float bar_share[] = {0.45f, 0.57f, 0.69f, 0.45f, 0.57f, 0.69f};
    const ImU32 bar = scaled(palette.card_border, 0.4f);
    for (int k = 0; k < 6; ++k) {
        const float y = min.y + 12.0f + 30.0f * static_cast<float>(k);
        // Bars sit every 30 points from 12, and one that would reach the bottom is skipped, so a
        // 132-point strip shows four.
        if (y + 8.0f >= max.y) continue;
        painter->AddRectFilled(ImVec2(min.x + 14.0f, y),
                               ImVec2(min.x + 14.0f + width * bar_share[k], y + 8.0f), bar, 4.0f);
    }
    // The scale is capped at 1 so the card is never drawn larger than real; with width 400 and a
    // 245 x 84 card, min(1.53, 1.38, 1) gives 1.
    const float s = std::min({(width - 24.0f) / card.x, (height - 16.0f) / card.y, 1.0f});
    const ImVec2 centre((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f);
    paint_bubble_preview(painter, centre, c.bubble_shape, card.x * s, card.y * s, c.bubble_color,
                         c.bubble_opacity, preview_label(c.display_mode), s);
    painter->PopClipRect();
    return s;
}

}  // namespace

bool matches_preset(const std::array<float, 3>& colour, const BubbleColorPreset& preset) {
    return std::fabs(colour[0] - preset.r) < 0.01f && std::fabs(colour[1] - preset.g) < 0.01f &&
           std::fabs(colour[2] - preset.b) < 0.01f;
}

ImVec2 screen_size(const SettingsApp& app) {
    if (app.window.screen_size) {
        // A missing callback, no answer, or a zero or negative size all fall back to 1920 x 1080.
        if (auto size = app.window.screen_size(); size && size->x > 0.0f && size->y > 0.0f) {
            return *size;
        }
    }
    return ImVec2(1920.0f, 1080.0f);
}

float line_factor(config::DisplayMode mode) {
    return mode == config::DisplayMode::Verbose ? 2.0f : 0.0f;
}

float effective_radius(float radius, unsigned count, float lines, ImVec2 screen) {
    if (count == 0 || !(screen.x > 0.0f) || !(screen.y > 0.0f)) return radius;
    // Solves count x card area x 1.2 x 1.2 = 0.4 x screen area for the radius; on 1920 x 1080 with
    // 10 one-line cards this gives about 117.
    const float fit = std::sqrt(0.4f * screen.x * screen.y /
                                (static_cast<float>(count) * 3.5f * (1.2f + 0.55f * lines) *
                                 1.2f * 1.2f));
    // The result is never above radius and never below min(radius, 20): 140 becomes 117 in the
    // example above, while 80 stays 80.
    return std::max(std::min(radius, 20.0f), std::min(radius, fit));
}

ImVec2 card_size(float radius, float lines) {
    return ImVec2(3.5f * radius, radius * (1.2f + 0.55f * lines));
}

std::string preview_caption(float shown_scale, ImVec2 card, float effective, float radius,
                            unsigned count) {
    std::string caption =
        shown_scale >= 0.999f
            ? fmt::format("Actual size: {:.0f} x {:.0f} px, radius {:.0f}.", card.x, card.y,
                          effective)
            : fmt::format("Shown at {:.0f}% to fit this window. The real card is {:.0f} x {:.0f} px.",
                          shown_scale * 100.0f, card.x, card.y);
    // The 0.5 tolerance keeps float noise from reporting a reduction that rounds to no change.
    if (std::fabs(effective - radius) > 0.5f) {
        caption += fmt::format(" Reduced from {:.0f} so {} cards fit the screen.", radius, count);
    }
    return caption;
}

std::string_view preview_label(config::DisplayMode mode) {
    if (mode == config::DisplayMode::Verbose) {
        return "Design sync\nin 5 min \u00B7 2:00\u20132:30 PM\nGoogle Meet";
    }
    return "Design sync \u00B7 5 min";
}

bool shape_choices(const Palette& palette, config::BubbleShape& shape) {
    constexpr const char* names[] = {"Card", "Pill", "Ellipse", "Hexagon"};
    bool changed = false;
    WrapRow row;
    for (std::uint8_t i = 0; i < 4; ++i) {
        row.next(button_width(names[i]));
        // The names' order must match the numeric values of BubbleShape, since i is compared with
        // shape.value and cast back into it.
        if (choice_pill(palette, names[i], shape.value == i)) {
            shape = config::BubbleShape(static_cast<config::BubbleShape::Value>(i));
            changed = true;
        }
    }
    return changed;
}

bool color_choices(const Palette& palette, std::array<float, 3>& colour) {
    bool changed = false;
    WrapRow row;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    for (const BubbleColorPreset& preset : bubble_color_presets) {
        row.next(32.0f);
        const std::string id = fmt::format("##swatch-{}", preset.name);
        const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(32.0f, 32.0f));
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 centre(min.x + 16.0f, min.y + 16.0f);
        painter->AddCircleFilled(centre, 12.0f, swatch_colour(preset), 32);
        if (matches_preset(colour, preset)) {
            // A 15-point accent ring around the 12-point dot marks the preset the colour currently
            // matches.
            painter->AddCircle(centre, 15.0f, palette.accent, 32, 2.0f);
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            // Copied into a std::string because a string_view need not end in a null byte for %s.
            const std::string tip(preset.name);
            ImGui::SetTooltip("%s", tip.c_str());
        }
        note_item(preset.name);
        if (clicked) {
            colour = {preset.r, preset.g, preset.b};
            changed = true;
        }
    }
    ImGui::SameLine(0.0f, 6.0f);
    // Centres the colour button vertically against the 32-point swatch row.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32.0f - ImGui::GetFrameHeight()) / 2.0f);
    float edited[3] = {colour[0], colour[1], colour[2]};
    if (ImGui::ColorEdit3("##custom-colour", edited,
                          ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
        colour = {edited[0], edited[1], edited[2]};
        changed = true;
    }
    note_item("custom colour");
    return changed;
}

void bubble_look_section(SettingsApp& app, const Palette& palette, bool show_try) {
    config::Config& c = app.config;
    const ImVec2 screen = screen_size(app);
    const float lines = line_factor(c.display_mode);
    // Radius, card and count are taken before the sliders run, so the preview and caption describe
    // the state the frame started with.
    const float effective = effective_radius(c.bubble_radius, c.bubble_count, lines, screen);
    const ImVec2 card = card_size(effective, lines);
    const float radius = c.bubble_radius;
    const unsigned count = c.bubble_count;

    add_space(16.0f);  // as the page puts between its sections
    bool changed = false;
    {
        Card frame(palette);
        section_heading(palette.heading_text, palette.secondary_text, "Bubble look",
                        "Size, shape, color and how see-through the bubbles are.");
        gap(8.0f);
        const float shown = preview_strip(app, palette, card);
        text(preview_caption(shown, card, effective, radius, count), 12.0f, palette.muted_text);
        note_item("preview caption");
        gap(10.0f);

        if (slider_row(palette, "Size", c.bubble_radius, 40.0f, 140.0f, false)) changed = true;
        // Recomputed after the slider so the warning follows a drag in the same frame.
        const float now_effective = effective_radius(c.bubble_radius, c.bubble_count, lines, screen);
        if (c.bubble_radius > now_effective + 0.01f) {
            text("With this many bubbles, they are shown smaller so they all fit on your screen.",
                 12.0f, palette.warning);
            note_item("size warning");
        }
        if (slider_row(palette, "Opacity", c.bubble_opacity, 0.2f, 1.0f, true)) changed = true;

        gap(6.0f);
        text_line("Shape", 13.0f, palette.secondary_text);
        changed |= shape_choices(palette, c.bubble_shape);
        gap(6.0f);
        text_line("Color", 13.0f, palette.secondary_text);
        changed |= color_choices(palette, c.bubble_color);
        if (show_try) {
            gap(12.0f);
            show_test_reminder(app, palette, true);
        }
    }
    // Called every frame, with changed true only when a control altered the configuration this
    // frame; the closing brace above ends the Card's lifetime before this call.
    save_settings(app, changed);
}

}  // namespace wrenbell_settings
