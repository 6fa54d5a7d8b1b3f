// The "Bubble look" section: size, shape, colour and opacity of the bubbles, with a preview
// strip that shows one bubble as the overlay draws it (at real size when it fits) and says when
// the bubble count makes the bubbles smaller on screen.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace wrenbell_settings {

struct BubbleColorPreset {
    std::string_view name;
    float r;
    float g;
    float b;
};

inline constexpr std::array<BubbleColorPreset, 8> bubble_color_presets{{
    {"Blue", 0.231f, 0.51f, 0.965f},
    {"Teal", 0.078f, 0.722f, 0.651f},
    {"Green", 0.133f, 0.773f, 0.369f},
    {"Amber", 0.961f, 0.62f, 0.043f},
    {"Red", 0.937f, 0.267f, 0.267f},
    {"Pink", 0.925f, 0.282f, 0.6f},
    {"Purple", 0.545f, 0.361f, 0.965f},
    {"Slate", 0.58f, 0.639f, 0.722f},
}};

// A colour is a preset's when every channel is within 0.01 of it.
bool matches_preset(const std::array<float, 3>& colour, const BubbleColorPreset& preset);

// The size in points of the monitor that holds the window; 1920 x 1080 when it cannot be told.
ImVec2 screen_size(const SettingsApp& app);

// The line factor of a display mode: 2 for verbose (three lines), else 0.
float line_factor(config::DisplayMode mode);

// The radius the overlay gives each of `count` bubbles on a `screen` of that size: never larger
// than `radius`, and only shrunk so that they all fit, down to 20 at the least.
float effective_radius(float radius, unsigned count, float lines, ImVec2 screen);

// The card of a bubble of radius e: 3.5 e wide, e (1.2 + 0.55 L) high.
ImVec2 card_size(float radius, float lines);

// What the preview strip says under the bubble: the real card size, at what scale it is shown,
// and whether the count made it smaller.
std::string preview_caption(float shown_scale, ImVec2 card, float effective, float radius,
                            unsigned count);

// The label of the preview bubble for a display mode.
std::string_view preview_label(config::DisplayMode mode);

// The shape pills and the colour swatches with the colour editor; true when one changed it.
bool shape_choices(const Palette& palette, config::BubbleShape& shape);
bool color_choices(const Palette& palette, std::array<float, 3>& colour);

// The whole section; `show_try` ends it with the compact test-reminder button (the wizard).
void bubble_look_section(SettingsApp& app, const Palette& palette, bool show_try);

}  // namespace wrenbell_settings
