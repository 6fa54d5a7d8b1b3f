// Sample bubbles in the settings window, drawn with Dear ImGui's painter from the tray program's
// own outline, label layout and join icon, so that what the user tunes here is what floats over
// the desktop: a dark translucent tint of the bubble colour with a rim in that colour, and, with
// a label, the join icon at the right end and the lines fitted inside the shape.
#pragma once

#include <imgui.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "config/enums.hpp"
#include "overlay/shape.hpp"

namespace wrenbell_settings {

// The colours of one sample bubble (straight alpha, as Dear ImGui takes them).
struct PreviewColours {
    ImU32 fill = 0;       // 0.15 of the colour, 0.88 of the opacity
    ImU32 rim = 0;        // the colour, 0.9 of the opacity
    ImU32 text = 0;       // white at the opacity
    ImU32 icon_tint = 0;  // the icon at 0.9, whatever the opacity; none at opacity 0
};
PreviewColours preview_colours(std::array<float, 3> colour, float opacity);

// A label line shortened to at most `max_width` em with "…", keeping the part from the last
// " · " on when keep_suffix is set and it fits; empty when not even "…" fits. `measure` gives a
// text's width in em.
std::string fit_preview_label(std::string_view text, float max_width, bool keep_suffix,
                              const shape::Measure& measure);

// The label's lines as laid out in a w × h box (overlay pixels) of the shape, with the join
// icon's room kept at the right end. Every piece between line feeds is a line, an empty one too.
shape::LabelLayout lay_out_preview_label(config::BubbleShape shape, float w, float h,
                                         std::string_view label, const shape::Measure& measure);

// The width in em of a text in the window's proportional font, measured at 64 points.
float measure_preview_text(std::string_view text);

// Draws one bubble of on-screen size width × height centred on `centre`. `scale` is screen
// points per overlay pixel: the bubble is the overlay's bubble of width/scale × height/scale,
// shrunk or enlarged by it. No label: the shape only.
void paint_bubble_preview(ImDrawList* painter, ImVec2 centre, config::BubbleShape shape,
                          float width, float height, std::array<float, 3> colour, float opacity,
                          std::optional<std::string_view> label, float scale);

}  // namespace wrenbell_settings
