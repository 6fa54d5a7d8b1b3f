// The "How bubbles travel" section: the path the reminder bubbles follow and their speed, with an
// animated miniature of the screen. The classic path runs a small bouncing simulation kept in the
// window's state; every other path is placed from the time by the overlay's own path code, and
// drawn as a pipe with dots flowing in the direction of travel.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/bubble_path.hpp"
#include "overlay/cards.hpp"
#include "settings/settings.hpp"

namespace wrenbell_settings {

void travel_section(SettingsApp& app, const Palette& palette);

// The eight path pills; true when one was clicked (the path is then set).
bool path_choices(const Palette& palette, config::BubblePath& path);
// "Speed" with its slider over 0.25 ..= 2 in steps of 0.25; true when it changed `speed`.
bool speed_row(const Palette& palette, float& speed);

// "1.00×".
std::string format_times(float value);
// "1.25", "1.25x", "1.25××" -> 1.25; nothing for a space before the sign, or text that is not a
// finite number.
std::optional<float> parse_times(std::string_view text);

// ---- The classic simulation, in screen pixels W × H and fractions of the screen.

// The n sample cards of `lines` label lines at `size`, moving at speed factor `speed`.
std::vector<overlay::Card> classic_preview_cards(std::size_t n, std::size_t lines, float size,
                                                 float speed, float opacity);
// One frame: moves and bounces every card by dt seconds (clamped to 0 ..= 0.05), then pushes
// overlapping cards apart.
void step_classic_preview(std::vector<overlay::Card>& cards, float dt, float W, float H);
// Up to 8 passes that push overlapping pairs apart along their smaller overlap.
void separate_preview_cards(std::vector<overlay::Card>& cards, float W, float H);

// ---- The pipe of the other paths.

inline constexpr std::size_t pipe_samples = 96;
// The path sampled at 96 even parameter steps, placed within the margin box (fractions).
std::array<bubble_path::Vec2, pipe_samples> pipe_points(config::BubblePath path,
                                                        const bubble_path::Bounds& margins);
// The point `distance` along a polyline from its first point (its last point past the end).
ImVec2 walk_polyline(const std::vector<ImVec2>& points, float distance);

}  // namespace wrenbell_settings
