// The header above every page but the wizard: the logo, "Wren Bell" and its tagline on the left;
// on the right the view tabs and, while a newer version is announced, the animated update badge.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "settings/app.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

// What the router hands the header for one frame.
struct HeaderEnv {
    const Palette& palette;
    std::optional<std::string> version;  // the announced version, copied for the frame
    bool notice_clicked = false;         // set when the badge was clicked
    View& view;                          // a tab click writes here
};

void show_header(HeaderEnv& env);
// The right-hand area: the badge when there is a version, then the tab strip.
void show_header_row(HeaderEnv& env);
// The tab strip: "Settings", ("Updates",) "Help" from left to right.
void show_view_tabs(View& view, const Palette& palette);

// ---- The badge's arithmetic -------------------------------------------------------------------

struct Ripple {
    float radius;
    float width;
    float opacity;  // 0..1, the factor the accent colour is scaled by
};

struct BadgeLook {
    std::array<Ripple, 3> ripples;
    float pulse;       // p of the glyph, 0..1
    float glow;        // g = 0.75 p + 0.25, the halo's strength
    float stroke;      // the glyph's line width
    float cap_radius;  // the round ends of the glyph's lines
};

// The badge at input time `seconds`: three ripples 3 s apart widening from 10 to 26 points over
// 9 s, a 5-second pulse that holds at full strength while hovered.
BadgeLook badge_look(double seconds, bool hovered);

// How far the badge moves down next frame to line up with the tab strip: the difference of the
// two centres, clamped to [-12, 12]; 0 when it is not a number.
float badge_offset(float strip_centre_y, float badge_centre_y);

// A colour with every channel of its premultiplied form scaled by `factor`: straight colour with
// its alpha scaled, which is how a draw list blends it.
ImU32 scale_alpha(ImU32 colour, float factor);

}  // namespace wrenbell_settings
