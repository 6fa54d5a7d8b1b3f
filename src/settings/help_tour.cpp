/*
 * Draws the help tour and the wizard's welcome cards from the kit's frames, columns and text
 * helpers. Each row function splits the width with equal_columns and fills every column with
 * tour_card. tour_card draws a numbered caption through tour_caption, a wrapped body and optional
 * extra widgets such as the chip rows or the tray-menu mock, then pads the card to the row's
 * shared minimum height. The intro card and the footer measure their text block first and centre
 * the shorter of text and picture (or button) vertically in the row. Both end by putting the
 * cursor back at the row's start and adding a Dummy of the row's height, so whatever follows lands
 * below.
 */
#include "settings/help_tour.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>

namespace wrenbell_settings {
namespace {

// One welcome or tour card in its column: the settings-card look, at least `min_height` tall.
void tour_card(const Palette& palette, std::string_view number, std::string_view title,
               std::string_view body, float min_height, const std::function<void()>& extra) {
    // begin_card has already moved the cursor inside the card's margins, so `top` and the minimum
    // height below measure only the content, not the 20-point top and bottom margins.
    begin_card(palette);
    const float top = ImGui::GetCursorScreenPos().y;
    tour_caption(palette, number, title);
    // ImGui adds ItemSpacing.y after every item on its own, so subtracting it leaves a net gap of
    // exactly 4 points between caption and body; the 10 below works the same way.
    add_space(4.0f - ImGui::GetStyle().ItemSpacing.y);
    text(body, 13.0f, palette.secondary_text);
    if (extra) {
        add_space(10.0f - ImGui::GetStyle().ItemSpacing.y);
        extra();
    }
    // Cards of one row start equal in height; a longer text makes its own card taller.
    const float used = ImGui::GetItemRectMax().y - top;
    // For a shorter card, the cursor jumps back to `top` and a zero-wide Dummy of `min_height`
    // stretches the card's group down to top + min_height. For example, 90 points of content in a
    // 120-point row gives a 120-point body, plus the card's margins. A card whose content is
    // taller than the minimum keeps its own height.
    if (used < min_height) {
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
        ImGui::Dummy(ImVec2(0.0f, min_height));
    }
    end_card();
}

void tray_menu_mock(const Palette& palette) {
    begin_frame(palette.window_fill, palette.card_border, 12.0f, ImVec4(4.0f, 4.0f, 4.0f, 4.0f),
                true);
    // Only the vertical spacing is zeroed, so the five mock rows touch each other as in a real
    // menu.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    for (const char* row :
         {"Concise mode", "Verbose mode", "Settings...", "Help", "Quit Wren Bell"}) {
        // The highlight is chosen by comparing the label text, so changing the "Help" string also
        // changes which row is highlighted.
        tray_menu_mock_row(palette, row, std::string_view(row) == "Help");
    }
    ImGui::PopStyleVar();
    end_frame();
}

}  // namespace

// Circle and title are centred on a line as tall as the larger of the 26-point circle and the
// title. With a 20-point title the line is 26: the circle sits at `y` and the title 3 points
// lower. Only a title taller than 26 points pushes the circle down.
void tour_caption(const Palette& palette, std::string_view number, std::string_view title) {
    const float title_h = text_size(title, 15.0f, true).y;
    const float line = std::max(26.0f, title_h);
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (line - 26.0f) / 2.0f);
    ImGui::Dummy(ImVec2(26.0f, 26.0f));
    const ImVec2 min = ImGui::GetItemRectMin();
    // The Dummy reserves the circle's square, and its rectangle gives the centre at half the
    // 26-point side.
    const ImVec2 centre(min.x + 13.0f, min.y + 13.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(centre, 13.0f, palette.selected_fill, 32);
    ImFont* f = font(13.0f);
    const ImVec2 size = text_size(number, 13.0f);
    // The number is drawn straight onto the draw list, so it adds no item and does not move the
    // cursor; its measured size centres it on the circle.
    dl->AddText(f, f->FontSize, ImVec2(centre.x - size.x / 2.0f, centre.y - size.y / 2.0f),
                palette.selected_text, number.data(), number.data() + number.size());
    // SameLine keeps the title on the circle's line; the y set next overrides the row's y so the
    // title is centred on `line`.
    ImGui::SameLine();
    ImGui::SetCursorPosY(y + (line - title_h) / 2.0f);
    text_line(title, 15.0f, palette.heading_text, true);
}

// WrapRow needs each chip's width before the chip is drawn, so chip_width measures the label with
// the chip's own font and margins.
void tour_alert_chips(const Palette& palette) {
    WrapRow row;
    for (const char* label : {"15 min", "5 min"}) {
        row.next(chip_width(label));
        chip(label, palette.selected_fill, palette.selected_text);
    }
}

// The same wrapping chips as the alert row, but in the neutral chip colours instead of the
// selected ones.
void tour_calendar_chips(const Palette& palette) {
    WrapRow row;
    for (const char* label : {"Google", "Microsoft", ".ics"}) {
        row.next(chip_width(label));
        chip(label, palette.chip_fill, palette.secondary_text);
    }
}

void tray_menu_mock_row(const Palette& palette, std::string_view label, bool highlighted) {
    // Unhighlighted rows get fill and outline 0: a fully transparent fill, and no outline because
    // end_frame draws one only for a non-zero alpha byte. With full width set, the highlight spans
    // the whole mock menu.
    begin_frame(highlighted ? palette.selected_fill : 0u, 0u, 8.0f,
                ImVec4(12.0f, 6.0f, 12.0f, 6.0f), true);
    if (highlighted) {
        text_line(label, 13.0f, palette.selected_text, true);
    } else {
        text_line(label, 13.0f, palette.heading_text);
    }
    end_frame();
}

void welcome_step_cards(const Palette& palette, std::string_view before_it_starts,
                        std::string_view in_your_tray) {
    // equal_columns calls the lambda once for each index 0, 1 and 2; `default` takes index 2.
    equal_columns(3, [&](int column) {
        switch (column) {
            case 0:
                tour_card(palette, "1", "Before it starts", before_it_starts, 120.0f, {});
                break;
            case 1:
                tour_card(palette, "2", "Hover, then click",
                          "Hover to hold one still. Click to pop it, or the camera to join.",
                          120.0f, {});
                break;
            default:
                tour_card(palette, "3", "In your tray", in_your_tray, 120.0f, {});
                break;
        }
    });
}

// Both cards share a 180-point minimum, so the row starts level unless one text runs longer.
void tour_row_alerts_hover(const Palette& palette) {
    equal_columns(2, [&](int column) {
        if (column == 0) {
            tour_card(palette, "1", "Bubbles before events",
                      "By default you get a reminder 15 and 5 minutes before each event. Bubbles "
                      "fade away on their own if you ignore them. Change the times under Alerts "
                      "in Settings.",
                      180.0f, [&] { tour_alert_chips(palette); });
        } else {
            tour_card(palette, "2", "Hover, then click",
                      "Hover over a bubble and it stops moving so it is easy to catch. Click its "
                      "camera to join the meeting in your web browser, or click the bubble itself "
                      "to pop it and dismiss the reminder.",
                      180.0f,
                      [&] { chip("Design sync in 5 min", palette.accent, palette.on_accent); });
        }
    });
}

// Same layout as the first tour row, with a 240-point minimum because the calendar text and the
// tray mock are taller.
void tour_row_calendars_tray(const Palette& palette) {
    equal_columns(2, [&](int column) {
        if (column == 0) {
            tour_card(palette, "3", "Connect any calendar",
                      "Sign in with Google or Microsoft, or add an .ics file. You can connect "
                      "several accounts or files of the same kind, and switch each on or off in "
                      "Settings. Signed-in calendars are checked about once a minute.",
                      240.0f, [&] { tour_calendar_chips(palette); });
        } else {
            tour_card(palette, "4", "Always in your tray",
                      "Wren Bell lives in your system tray (the menu bar on a Mac). Open the "
                      "icon's menu for these options.",
                      240.0f, [&] { tray_menu_mock(palette); });
        }
    });
}

// Measures without drawing: FLT_MAX as the font's maximum width lets only `width` decide where
// lines break.
float wrapped_height(std::string_view s, float size, bool strong, float width) {
    ImFont* f = font(size, strong);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, width, s.data(), s.data() + s.size()).y;
}

// The intro row is laid out by hand so the text and the picture can be centred on each other.
void intro_card_contents(float inner_width, const Palette& palette) {
    static constexpr const char* title = "Events never sneak up on you";
    static constexpr const char* body =
        "Soft bubbles float over your screen before the next event starts, so you can pop out of "
        "your focus at the right moment.";
    constexpr float picture_h = 130.0f;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The text column is half the inner width but never narrower than 180 points: an inner width
    // of 600 gives 300, one of 300 gives 180.
    const float column = std::max(inner_width / 2.0f, 180.0f);
    // The row's two parts are centred vertically on each other.
    const float text_h = wrapped_height(title, 24.0f, true, column) + 6.0f +
                         wrapped_height(body, 14.0f, false, column);
    // The row is as tall as the taller part. With text 90 points high and the 130-point picture,
    // the text starts 20 points down and the picture at the row's top.
    const float row_h = std::max(text_h, picture_h);
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row_h - text_h) / 2.0f));
    ImGui::BeginGroup();
    {
        // Limiting the content edge to the column's right makes title and body wrap at `column`,
        // the same width they were measured at above. The limit ends before EndGroup.
        ContentLimit limit(start.x + column);
        text(title, 24.0f, palette.heading_text, true);
        add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
        text(body, 14.0f, palette.secondary_text);
    }
    ImGui::EndGroup();
    // The picture starts one item spacing right of the text column and runs to the window's
    // content right edge (converted to screen coordinates), but is never narrower than 60 points.
    const float left = start.x + column + ImGui::GetStyle().ItemSpacing.x;
    const float width =
        std::max(ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x - left, 60.0f);
    ImGui::SetCursorScreenPos(ImVec2(left, start.y + (row_h - picture_h) / 2.0f));
    ImGui::Dummy(ImVec2(width, picture_h));
    // Reports the picture's rectangle to the item probe, if one is set.
    note_item("intro picture");
    const ImVec2 p0 = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Each circle is placed by fractions of the picture's width and height and has its own radius
    // and opacity factor.
    const struct {
        float fx, fy, radius, factor;
    } circles[] = {
        {0.18f, 0.28f, 26.0f, 0.35f}, {0.72f, 0.38f, 42.0f, 0.55f}, {0.42f, 0.50f, 30.0f, 0.80f}};
    for (const auto& c : circles) {
        // Keeps the accent's colour channels and replaces its alpha with 255 × factor; 0.35 gives
        // lround(89.25) = 89.
        const ImU32 colour =
            (palette.accent & ~IM_COL32_A_MASK) |
            (static_cast<ImU32>(std::lround(255.0f * c.factor)) << IM_COL32_A_SHIFT);
        dl->AddCircleFilled(ImVec2(p0.x + c.fx * width, p0.y + c.fy * picture_h), c.radius, colour,
                            48);
    }
    const char* pill = "Design sync in 5 min";
    const ImVec2 size = text_size(pill, 13.0f);
    const ImVec2 pill_size(size.x + 28.0f, size.y + 18.0f);
    // The pill is centred horizontally, and its centre sits 16 points above the picture's bottom
    // edge.
    const ImVec2 pill_centre(p0.x + width / 2.0f, p0.y + picture_h - 16.0f);
    const ImVec2 a(pill_centre.x - pill_size.x / 2.0f, pill_centre.y - pill_size.y / 2.0f);
    dl->AddRectFilled(a, ImVec2(a.x + pill_size.x, a.y + pill_size.y), palette.accent, 20.0f);
    ImFont* f = font(13.0f);
    dl->AddText(f, f->FontSize,
                ImVec2(pill_centre.x - size.x / 2.0f, pill_centre.y - size.y / 2.0f),
                palette.on_accent, pill);
    // The cursor goes back to the row's start, and a zero-wide Dummy at least the row's height
    // makes the enclosing frame end below both text and picture.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0.0f, std::max(row_h, ImGui::GetItemRectMax().y - start.y)));
}

void show_intro_card(const Palette& palette) {
    begin_frame(palette.selected_fill, palette.card_border, 20.0f,
                ImVec4(28.0f, 26.0f, 28.0f, 26.0f), true);
    // Measured after begin_frame, so this is the width inside the 28-point side margins.
    const float inner = ImGui::GetContentRegionAvail().x;
    intro_card_contents(inner, palette);
    end_frame();
}

void help_page_footer(const Palette& palette, bool& back) {
    // Heading and button are both placed from this start point, then the row is closed with one
    // Dummy.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float button_w = button_width("Back to Settings");
    float block_h = 0.0f;
    {
        ImGui::BeginGroup();
        // The heading block may use the width left after the button and one item spacing, so its
        // text wraps before it reaches the button.
        ContentLimit limit(start.x + ImGui::GetContentRegionAvail().x - button_w -
                           ImGui::GetStyle().ItemSpacing.x);
        section_heading(palette.heading_text, palette.secondary_text, "Ready when you are",
                        "Reopen this page any time from the tray menu.");
        ImGui::EndGroup();
        block_h = ImGui::GetItemRectMax().y - start.y;
    }
    // The button is 38 points tall, so the row is at least that tall, and the button is centred in
    // a taller heading block.
    const float row_h = std::max(block_h, 38.0f);
    {
        // RightToLeft reads the cursor in its constructor, so the cursor is reset to the row's
        // start first. Its destructor, at the end of this block, leaves a Dummy of the button's
        // height.
        ImGui::SetCursorScreenPos(start);
        RightToLeft row;
        row.next(button_w);
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x, start.y + (row_h - 38.0f) / 2.0f));
        if (filled_button(palette.accent, palette.on_accent, "Back to Settings")) back = true;
    }
    // The final Dummy spans the full row height, so what follows sits below the taller of heading
    // and button.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0.0f, row_h));
}

}  // namespace wrenbell_settings
