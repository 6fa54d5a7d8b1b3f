/*
 * Draws the settings window's header: the logo, title and tagline on the left, and on the right a
 * row laid out right to left holding an optional animated update badge and a strip of view tabs.
 * show_header places the logo and titles, then hands the row to show_header_row, which draws the
 * badge through badge_look (timing) and paint_badge (drawing) and the strip through
 * show_view_tabs. The badge's vertical offset is measured only after the strip is drawn, so it is
 * kept in ImGui's state storage and applied on the next frame. The first frame therefore draws it
 * with no offset.
 */
#include "settings/header.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tray/updater.hpp"

namespace wrenbell_settings {
namespace {

// The logo is a square of this size, and the badge and tab strip are centred vertically within it.
constexpr float header_height = 48.0f;
constexpr float badge_size = 44.0f;
// How far the badge's drawing reaches from its centre: the widest ripple and its line.
constexpr float badge_reach = 28.0f;
constexpr float tab_height = 30.0f;
constexpr float tab_spacing = 2.0f;
constexpr float strip_margin = 3.0f;

// One tab of the strip: its label and the view that clicking it selects.
struct Tab {
    const char* label;
    View view;
};

// In the order they are added to the right-to-left strip: on screen they read the other way.
std::vector<Tab> tabs() {
    // Help goes in first so it ends up rightmost. Updates is included only when the build offers
    // updates, so the list always holds two or three tabs.
    std::vector<Tab> list{{"Help", View::help}};
    if (updater::updates_available_in_build()) list.push_back({"Updates", View::updates});
    list.push_back({"Settings", View::settings});
    return list;
}

// Text width at 13 points bold plus the frame padding on both sides. show_view_tabs sizes its
// buttons with the same call, so strip_width matches what is drawn.
float tab_width(const char* label) {
    return text_size(label, 13.0f, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Margins on both sides, a gap between each pair of neighbouring tabs, and every tab's width. With
// three tabs that is 6 + 4 points plus the three widths.
float strip_width(const std::vector<Tab>& list) {
    float width = 2.0f * strip_margin + tab_spacing * static_cast<float>(list.size() - 1);
    for (const auto& tab : list) width += tab_width(tab.label);
    return width;
}

// 30 + 2 × 3 = 36 points.
constexpr float strip_height = tab_height + 2.0f * strip_margin;

// The storage key is an ID hashed from the current ID stack, so it is the same in each frame as
// long as the call happens at the same place.
ImGuiID offset_key() { return ImGui::GetID("##badge-offset"); }

// The ripple circles are drawn first so they sit behind the glyph. The six segments form a
// downward arrow above an open tray.
void paint_badge(ImDrawList* dl, ImVec2 centre, ImU32 accent, const BadgeLook& look) {
    for (const Ripple& r : look.ripples) {
        dl->AddCircle(centre, r.radius, scale_alpha(accent, r.opacity), 0, r.width);
    }
    const float x = centre.x;
    const float y = centre.y;
    const std::array<std::array<ImVec2, 2>, 6> segments{{
        {ImVec2(x, y - 8.0f), ImVec2(x, y + 4.0f)},
        {ImVec2(x - 5.5f, y - 1.5f), ImVec2(x, y + 4.0f)},
        {ImVec2(x + 5.5f, y - 1.5f), ImVec2(x, y + 4.0f)},
        {ImVec2(x - 8.0f, y + 5.0f), ImVec2(x - 8.0f, y + 9.5f)},
        {ImVec2(x - 8.0f, y + 9.5f), ImVec2(x + 8.0f, y + 9.5f)},
        {ImVec2(x + 8.0f, y + 9.5f), ImVec2(x + 8.0f, y + 5.0f)},
    }};
    // The halo, widest first, then the glyph with round ends.
    for (const auto& [width, strength] :
         {std::pair{11.0f, 0.08f}, std::pair{7.5f, 0.14f}, std::pair{4.5f, 0.24f}}) {
        // Three passes, widest and faintest first, each with its strength scaled by the pulsing
        // glow.
        const ImU32 colour = scale_alpha(accent, strength * look.glow);
        for (const auto& s : segments) dl->AddLine(s[0], s[1], colour, width);
    }
    for (const auto& s : segments) {
        dl->AddLine(s[0], s[1], accent, look.stroke);
        // The filled circles at both ends of each segment give the lines round caps of radius
        // cap_radius.
        dl->AddCircleFilled(s[0], look.cap_radius, accent, 12);
        dl->AddCircleFilled(s[1], look.cap_radius, accent, 12);
    }
}

}  // namespace

// Only the alpha byte changes; the colour bits are kept. The +0.5 rounds before the clamp to
// 0..255. For example, alpha 255 with factor 0.14 gives 35.7 + 0.5 = 36.2, which truncates to 36.
ImU32 scale_alpha(ImU32 colour, float factor) {
    const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
    const auto scaled = static_cast<unsigned>(std::clamp(a * factor + 0.5f, 0.0f, 255.0f));
    return (colour & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

BadgeLook badge_look(double seconds, bool hovered) {
    // 45 s holds a whole number of both periods (9 s, 5 s): the reduction keeps the single
    // precision arithmetic below exact after a long-running window.
    const double t = std::fmod(std::max(0.0, seconds), 45.0);
    constexpr double pi = std::numbers::pi;
    BadgeLook look{};
    for (int i = 0; i < 3; ++i) {
        double p = t / 9.0 + i / 3.0;
        p -= std::floor(p);
        const double radius = 10.0 + 16.0 * std::sin(p * pi / 2.0);
        const double width = std::max(1.0, 2.0 - (radius - 10.0) / 16.0);
        const double x = std::min(p / 0.12, 1.0);
        const double smooth = x * x * (3.0 - 2.0 * x);
        look.ripples[static_cast<std::size_t>(i)] =
            Ripple{static_cast<float>(radius), static_cast<float>(width),
                   static_cast<float>(0.7 * (1.0 - p) * (1.0 - p) * smooth)};
    }
    // The pulse follows a 5 s sine between 0 and 1 and is held at 1 while the badge is hovered. It
    // drives the glow (0.25 to 1), the stroke (2.2 to 3.0) and the cap radius (1.1 to 1.5).
    const double p = hovered ? 1.0 : 0.5 + 0.5 * std::sin(2.0 * pi * t / 5.0);
    look.pulse = static_cast<float>(p);
    look.glow = static_cast<float>(0.75 * p + 0.25);
    look.stroke = static_cast<float>(0.8 * p + 2.2);
    look.cap_radius = static_cast<float>(0.4 * p + 1.1);
    return look;
}

// Moves the badge towards the strip's centre by at most 12 points either way. A non-finite
// difference gives 0, so the badge stays where it is. A strip centre of 124 and a badge centre of
// 120 give 4.
float badge_offset(float strip_centre_y, float badge_centre_y) {
    const float d = strip_centre_y - badge_centre_y;
    if (!std::isfinite(d)) return 0.0f;
    return std::clamp(d, -12.0f, 12.0f);
}

void show_view_tabs(View& view, const Palette& palette) {
    const auto list = tabs();
    begin_frame(palette.chip_fill, palette.card_border, 20.0f,
                ImVec4(strip_margin, strip_margin, strip_margin, strip_margin), false);
    FontScope font_scope(13.0f, true);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 16.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // Left to right here is the strip's right-to-left order read backwards.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // Every tab except the first stays on the same line, 2 points after the one before it.
        if (it != list.rbegin()) ImGui::SameLine(0.0f, tab_spacing);
        const bool selected = it->view == view;
        // Zero is fully transparent, so only the selected tab shows a fill. The same colour is set
        // for hovered and active states, so hovering never changes a tab's look.
        const ImU32 fill = selected ? palette.card_fill : 0u;
        ImGui::PushStyleColor(ImGuiCol_Text,
                              selected ? palette.heading_text : palette.secondary_text);
        ImGui::PushStyleColor(ImGuiCol_Button, fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
        if (ImGui::Button(it->label, ImVec2(tab_width(it->label), tab_height))) view = it->view;
        // Pops the four colours pushed for this tab, so the push and pop counts stay balanced on
        // every pass.
        ImGui::PopStyleColor(4);
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        note_item(std::string("tab ") + it->label);
    }
    ImGui::PopStyleVar(2);
    end_frame();
}

// The badge is present only when env.version holds a version. A click on it is reported only
// through env.notice_clicked; the caller decides what to do with it.
void show_header_row(HeaderEnv& env) {
    RightToLeft row;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float top = ImGui::GetCursorScreenPos().y;
    std::optional<float> badge_centre_y;
    if (env.version) {
        row.next(badge_size);
        // Centres the 44-point badge in the 48-point header, which puts it 2 points below the top.
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x, top + (header_height - badge_size) / 2.0f));
        const bool clicked =
            ImGui::InvisibleButton("##update-badge", ImVec2(badge_size, badge_size));
        const bool hovered = ImGui::IsItemHovered();
        note_item("update badge");
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        badge_centre_y = (min.y + max.y) / 2.0f;
        // Only the drawn centre takes the stored offset; the clickable area stays where it was
        // laid out.
        const ImVec2 centre((min.x + max.x) / 2.0f,
                            *badge_centre_y + storage->GetFloat(offset_key(), 0.0f));
        // It animates only while it can be seen: scrolled away with the header, it is neither
        // drawn nor asks for frames, so the idle page stays idle.
        if (ImGui::IsRectVisible(ImVec2(centre.x - badge_reach, centre.y - badge_reach),
                                 ImVec2(centre.x + badge_reach, centre.y + badge_reach))) {
            // Asks for a repaint after 33 ms, roughly 30 frames a second, while the badge is
            // visible.
            request_repaint_after(std::chrono::milliseconds(33));
            paint_badge(ImGui::GetWindowDrawList(), centre, env.palette.accent,
                        badge_look(ImGui::GetTime(), hovered));
        }
        if (hovered) {
            FontScope f(13.0f);
            ImGui::SetTooltip(
                "%s",
                fmt::format("Version {} is available. Click to see it.", *env.version).c_str());
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        if (clicked) env.notice_clicked = true;
        // The row's item spacing (10 points) separates the badge from the strip.
    }
    const auto list = tabs();
    row.next(strip_width(list));
    // Places the 36-point strip 6 points below the header's top.
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, top + (header_height - strip_height) / 2.0f));
    show_view_tabs(env.view, env.palette);
    if (badge_centre_y) {
        const float strip_centre = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f;
        // Stored here and read by the next frame's badge, which is drawn before the strip it is
        // aligned to.
        storage->SetFloat(offset_key(), badge_offset(strip_centre, *badge_centre_y));
    }
}

void show_header(HeaderEnv& env) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    if (auto logo = logo_image()) {
        // With no logo, a dummy of the same size keeps the titles in the same place.
        ImGui::Image(logo->texture, ImVec2(header_height, header_height), logo->uv0, logo->uv1);
    } else {
        ImGui::Dummy(ImVec2(header_height, header_height));
    }
    note_item("logo");
    const float titles_x = start.x + header_height + 6.0f;
    const float title_h = text_size("Wren Bell", 22.0f, true).y;
    const float tagline_h = text_size("Reminders that pop up gently", 13.0f).y;
    const float gap = 2.0f;
    // Centres the title, the 2-point gap and the tagline together vertically within the header
    // height.
    ImGui::SetCursorScreenPos(
        ImVec2(titles_x, start.y + (header_height - title_h - gap - tagline_h) / 2.0f));
    ImGui::BeginGroup();
    text_line("Wren Bell", 22.0f, env.palette.heading_text, true);
    ImGui::SetCursorScreenPos(ImVec2(titles_x, ImGui::GetItemRectMax().y + gap));
    text_line("Reminders that pop up gently", 13.0f, env.palette.secondary_text);
    ImGui::EndGroup();
    const float titles_right = ImGui::GetItemRectMax().x;

    ImGui::SetCursorScreenPos(ImVec2(titles_right, start.y));
    show_header_row(env);
    // Returns to the header's start and reserves the full width × 48, so the content after the
    // header starts below it whatever the row drew.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, header_height));
}

}  // namespace wrenbell_settings
