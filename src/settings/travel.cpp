/*
 * Draws the travel section of the settings window: pills for the bubble path, a speed slider, and
 * a miniature of the screen that shows the chosen path in motion. For the classic path, a set of
 * sample cards is built once per combination of line count, radius, count and speed, kept in
 * app.travel_preview, and stepped on every visible frame by moving, bouncing off the edges and
 * separating overlaps. Every other path is drawn from ImGui's clock alone: a pipe sampled from the
 * path, dots flowing along it, and bubbles placed by bubble_path::position_at. Positions are
 * fractions of the real screen, scaled into the strip by ws / W.
 */
#include "settings/travel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/unicode.hpp"
#include "overlay/shape.hpp"
#include "settings/bubble_look.hpp"
#include "settings/bubble_preview.hpp"

namespace wrenbell_settings {
namespace {

using config::BubblePath;
using namespace std::chrono_literals;

// The order must match BubblePath's values: path_choices casts index i straight to the enum and
// compares path.value with i.
constexpr std::array<std::string_view, 8> path_names{"Classic bounce", "Rise",           "Fall",
                                                     "Left to right",  "Right to left",  "Wave",
                                                     "Zigzag",         "Around the edge"};

constexpr float min_speed = 0.25f;
constexpr float max_speed = 2.0f;
constexpr std::size_t max_preview_bubbles = 30;
constexpr int flow_dots = 14;

float clamped_speed(float speed) {
    // std::clamp passes NaN through unchanged, so a NaN speed is mapped to 1 first.
    return std::isnan(speed) ? 1.0f : std::clamp(speed, min_speed, max_speed);
}

float card_width(const overlay::Card& c) { return shape::box_width(c.size); }
float card_height(const overlay::Card& c) {
    return shape::box_height(c.size, shape::line_count(c.label));
}

// Bit comparison makes a NaN setting equal to itself, so it does not rebuild the preview every
// frame, while 0.0 and -0.0 count as different.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Half the card as a fraction of the screen side, for the bounces and the clamp.
float half_fraction(float extent, float side) { return extent / 2.0f / side; }

// Each axis is clamped only when the card fits, since otherwise the lower bound would exceed the
// upper one, which std::clamp does not allow.
void clamp_into_screen(overlay::Card& c, float W, float H) {
    const float hx = half_fraction(card_width(c), W);
    const float hy = half_fraction(card_height(c), H);
    if (hx < 0.5f) c.x = std::clamp(c.x, hx, 1.0f - hx);
    if (hy < 0.5f) c.y = std::clamp(c.y, hy, 1.0f - hy);
}

// The sample bubble of the preview, its card box scaled by k.
void paint_sample(ImDrawList* dl, ImVec2 centre, const config::Config& c, float size,
                  std::size_t lines, float k, float opacity) {
    // Box sizes are in screen pixels; k shrinks them to the strip.
    const float w = shape::box_width(size) * k;
    const float h = shape::box_height(size, lines) * k;
    paint_bubble_preview(dl, centre, c.bubble_shape, w, h, c.bubble_color, opacity, std::nullopt,
                         k);
}

}  // namespace

// For example, 1.0 gives "1.00×".
std::string format_times(float value) { return fmt::format("{:.2f}\u00D7", value); }

std::optional<float> parse_times(std::string_view text) {
    text = core::unicode::trim_white_space(text);
    // Repeats are stripped one by one, so "1.25×x" and "1.25XX" both leave "1.25".
    for (;;) {
        if (text.ends_with("\u00D7")) {
            text.remove_suffix(std::string_view("\u00D7").size());
        } else if (text.ends_with('x') || text.ends_with('X')) {
            text.remove_suffix(1);
        } else {
            break;
        }
    }
    // A blank before the sign stays, and makes the text no number.
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) return std::nullopt;
    return parse_number(text);
}

bool path_choices(const Palette& palette, BubblePath& path) {
    bool changed = false;
    WrapRow row;
    for (std::size_t i = 0; i < path_names.size(); ++i) {
        row.next(button_width(path_names[i]));
        if (choice_pill(palette, path_names[i], path.value == i)) {
            path = BubblePath(static_cast<BubblePath::Value>(i));
            changed = true;
        }
    }
    return changed;
}

bool speed_row(const Palette& palette, float& speed) {
    // The slider starts from the clamped value, but `speed` is written only when the slider
    // reports a change, so a stored out-of-range value stays until the user edits it.
    float copy = clamped_speed(speed);
    SliderFormat format;
    format.step = 0.25f;
    format.format = format_times;
    // Typed values land on the slider's steps too.
    format.parse = [](std::string_view text) -> std::optional<float> {
        auto value = parse_times(text);
        if (!value) return std::nullopt;
        // For example, 1.3 gives 5.2 steps, which round to 5, so the value is 1.25.
        return std::round(*value / 0.25f) * 0.25f;
    };
    if (!slider_row(palette, "Speed", copy, min_speed, max_speed, format)) return false;
    speed = copy;
    return true;
}

std::vector<overlay::Card> classic_preview_cards(std::size_t n, std::size_t lines, float size,
                                                 float speed, float opacity) {
    std::string label = "Preview";
    // A count of three lines gives "Preview\nPreview\nPreview".
    for (std::size_t l = 1; l < lines; ++l) label += "\nPreview";
    std::uint32_t label_sum = 0;
    for (const char ch : label) label_sum += static_cast<unsigned char>(ch);
    std::vector<overlay::Card> cards;
    cards.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The unsigned product wraps modulo 2^32. For one line, label_sum is 738, so card 0 has
        // seed 738: x = 0.738 * 0.8 + 0.1 = 0.6904, y = 0.838, vx = (18 + 40) * 1.25 = 72.5 px/s
        // at speed 1, and vy = 85 turned negative because bit 1 of the seed is set.
        const std::uint32_t seed = static_cast<std::uint32_t>(i) * 2654435761u + label_sum;
        overlay::Card c{};
        c.label = label;
        c.index = i;
        c.count = n;
        c.size = size;
        // x stays within 0.1 ..= 0.8992 and y within 0.1 ..= 0.899, so cards start away from the
        // edges.
        c.x = static_cast<float>(seed % 1000) / 1000.0f * 0.8f + 0.1f;
        c.y = static_cast<float>(seed % 800) / 1000.0f + 0.1f;
        c.vx = (static_cast<float>(seed % 60) + 40.0f) * speed * 1.25f;
        c.vy = (static_cast<float>(seed % 50) + 30.0f) * speed * 1.25f;
        if (seed & 1u) c.vx = -c.vx;
        if (seed & 2u) c.vy = -c.vy;
        c.alpha = opacity;
        c.base_alpha = opacity;
        c.lifetime = 1.0e9f;
        c.age = 2.0f;  // past its appearing second, and it never grows
        c.speed = speed;
        c.state = overlay::CardState::Alive;
        c.path = BubblePath::Classic;
        cards.push_back(std::move(c));
    }
    return cards;
}

void separate_preview_cards(std::vector<overlay::Card>& cards, float W, float H) {
    // A single card has nothing to overlap.
    if (cards.size() < 2) return;
    for (int pass = 0; pass < 8; ++pass) {
        bool moved = false;
        for (std::size_t i = 0; i < cards.size(); ++i) {
            for (std::size_t j = i + 1; j < cards.size(); ++j) {
                overlay::Card& a = cards[i];
                overlay::Card& b = cards[j];
                // ox and oy are the overlaps in pixels along each axis; the boxes meet only when
                // both are positive.
                const float ox =
                    (card_width(a) + card_width(b)) / 2.0f - std::fabs((a.x - b.x) * W);
                const float oy =
                    (card_height(a) + card_height(b)) / 2.0f - std::fabs((a.y - b.y) * H);
                // The negated tests also skip NaN overlaps.
                if (!(ox > 0.0f) || !(oy > 0.0f)) continue;
                // The pair is pushed along the axis of smaller overlap. With ox = 4 and oy = 20,
                // each card moves 2 px along x, which leaves them just touching.
                const bool along_x = oy > ox;
                float& pa = along_x ? a.x : a.y;
                float& pb = along_x ? b.x : b.y;
                float& va = along_x ? a.vx : a.vy;
                float& vb = along_x ? b.vx : b.vy;
                const float push = (along_x ? ox / W : oy / H) / 2.0f;
                // Card i goes to the smaller side unless it already lies on the larger one.
                const float dir = pa > pb ? 1.0f : -1.0f;
                pa += dir * push;
                pb -= dir * push;
                // Velocities are set pointing away from each other, so the pair does not close in
                // again on the next frame.
                va = dir * std::fabs(va);
                vb = -dir * std::fabs(vb);
                moved = true;
            }
        }
        if (!moved) return;
        // Clamping can push a card back into a neighbour against an edge, which is why further
        // passes follow until nothing moves or eight passes are done.
        for (auto& c : cards) clamp_into_screen(c, W, H);
    }
}

void step_classic_preview(std::vector<overlay::Card>& cards, float dt, float W, float H) {
    // This also keeps a long gap, such as the strip coming back into view, from jumping the cards.
    // At 0.05 s, even a fast card at 123.75 px/s moves about 6 px in one step.
    dt = std::clamp(dt, 0.0f, 0.05f);
    for (auto& c : cards) {
        // Velocities are in pixels per second; dividing by the screen side turns the step into a
        // screen fraction.
        c.x += c.vx * dt / W;
        c.y += c.vy * dt / H;
        const float hx = half_fraction(card_width(c), W);
        const float hy = half_fraction(card_height(c), H);
        if (c.x <= hx) {
            c.x = hx;
            // The sign is set rather than flipped, so a card still past the edge on the next frame
            // is not turned back out.
            c.vx = std::fabs(c.vx);
        } else if (c.x + hx >= 1.0f) {
            c.x = 1.0f - hx;
            c.vx = -std::fabs(c.vx);
        }
        if (c.y <= hy) {
            c.y = hy;
            c.vy = std::fabs(c.vy);
        } else if (c.y + hy >= 1.0f) {
            c.y = 1.0f - hy;
            c.vy = -std::fabs(c.vy);
        }
    }
    separate_preview_cards(cards, W, H);
}

std::array<bubble_path::Vec2, pipe_samples> pipe_points(BubblePath path,
                                                        const bubble_path::Bounds& margins) {
    std::array<bubble_path::Vec2, pipe_samples> points{};
    for (std::size_t k = 0; k < pipe_samples; ++k) {
        // u runs from 0 to 1 over the samples; the min keeps float rounding from going past 1.
        const float u = std::min(static_cast<float>(k) / (pipe_samples - 1), 1.0f);
        auto p = bubble_path::unit_point(path, u, 0.5f);
        p.y = std::clamp(p.y, 0.0f, 1.0f);
        points[k] = bubble_path::place(p, margins);
    }
    return points;
}

// For example, (0,0), (3,4), (3,10) at distance 7: the first segment takes 5, and the remaining 2
// is one third of the 6-long second segment, giving (3,6).
ImVec2 walk_polyline(const std::vector<ImVec2>& points, float distance) {
    if (points.empty()) return ImVec2(0.0f, 0.0f);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const ImVec2 a = points[i - 1];
        const ImVec2 b = points[i];
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        // Zero-length and NaN segments are skipped, so repeated points do not divide by zero.
        if (!(len > 0.0f)) continue;
        if (distance <= len) {
            const float t = distance / len;
            return ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
        }
        distance -= len;
    }
    return points.back();
}

void travel_section(SettingsApp& app, const Palette& palette) {
    config::Config& c = app.config;
    bool changed = false;
    add_space(16.0f);
    {
        Card card(palette);
        section_heading(palette.heading_text, palette.secondary_text, "How bubbles travel",
                        "The pipe shows where bubbles will go, and which way.");
        // The visible gap is the stated size, because ImGui already adds the style's item spacing
        // after each item.
        add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
        changed |= path_choices(palette, c.bubble_path);
        add_space(8.0f - ImGui::GetStyle().ItemSpacing.y);
        changed |= speed_row(palette, c.bubble_speed);
        add_space(8.0f - ImGui::GetStyle().ItemSpacing.y);

        // ---- the preview strip
        const ImVec2 screen = screen_size(app);
        // The floor of 1 keeps hs, k and the fraction sums from dividing by zero.
        const float W = std::max(screen.x, 1.0f);
        const float H = std::max(screen.y, 1.0f);
        const bool verbose = c.display_mode == config::DisplayMode::Verbose;
        const float L = verbose ? 2.0f : 0.0f;
        const std::size_t lines = verbose ? 3 : 1;
        const float r_eff = effective_radius(c.bubble_radius, c.bubble_count, L, ImVec2(W, H));
        const auto margins = bubble_path::bounds_for(r_eff, lines, W, H);
        // A count of 0 still shows one bubble, and the preview caps the number at 30.
        const std::size_t n =
            c.bubble_count == 0 ? 1 : std::min<std::size_t>(c.bubble_count, max_preview_bubbles);
        const float s = clamped_speed(c.bubble_speed);

        // The strip is at most 560 px wide and keeps the screen's aspect. On a 1920 × 1080 screen,
        // hs is 315 and k is about 0.29.
        const float ws = std::min(ImGui::GetContentRegionAvail().x, 560.0f);
        const float hs = ws * H / W;
        ImGui::Dummy(ImVec2(ws, hs));
        note_item("travel preview");
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // Scrolled out of sight, the strip is neither drawn nor moved: bubbles moving where
        // nobody sees them would still change every frame's picture. The classic simulation
        // goes on from where it stopped once the strip is back in view.
        if (ImGui::IsRectVisible(min, max)) {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->PushClipRect(min, max, true);
            dl->AddRectFilled(min, max, palette.window_fill, 10.0f);
            dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                        palette.card_border, 10.0f, 0, 1.0f);
            const float k = ws / W;
            auto at = [&](float x, float y) { return ImVec2(min.x + x * ws, min.y + y * hs); };

            if (c.bubble_path == BubblePath::Classic) {
                auto& preview = app.travel_preview;
                // The key uses the raw config values rather than r_eff or s. Opacity is left out
                // because painting reads c.bubble_opacity every frame.
                if (!preview || preview->lines != lines ||
                    !same_bits(preview->radius, c.bubble_radius) ||
                    preview->count != c.bubble_count ||
                    !same_bits(preview->speed, c.bubble_speed)) {
                    preview =
                        TravelPreview{lines, c.bubble_radius, c.bubble_count, c.bubble_speed,
                                      classic_preview_cards(n, lines, r_eff, s, c.bubble_opacity)};
                }
                step_classic_preview(preview->cards, ImGui::GetIO().DeltaTime, W, H);
                for (const auto& card_ : preview->cards) {
                    // Each card is painted at the size and line count it was built with.
                    paint_sample(dl, at(card_.x, card_.y), c, card_.size,
                                 shape::line_count(card_.label), k, c.bubble_opacity);
                }
            } else {
                const float v = bubble_path::travel_speed(c.bubble_path, n, margins, W, H);
                // The phase is computed from elapsed time, so these paths keep no state between
                // frames.
                const float p = 3.0f * static_cast<float>(ImGui::GetTime()) * s * v;
                std::vector<ImVec2> pipe;
                pipe.reserve(pipe_samples);
                for (const auto& point : pipe_points(c.bubble_path, margins)) {
                    pipe.push_back(at(point.x, point.y));
                }
                for (const auto& [colour, width] :
                     {std::pair{palette.card_border, 9.0f}, std::pair{palette.chip_fill, 5.0f}}) {
                    // A layer whose colour has zero alpha is skipped.
                    if ((colour >> IM_COL32_A_SHIFT) == 0) continue;
                    dl->AddPolyline(pipe.data(), static_cast<int>(pipe.size()), colour, 0, width);
                }
                float length = 0.0f;
                for (std::size_t i = 1; i < pipe.size(); ++i) {
                    length += std::hypot(pipe[i].x - pipe[i - 1].x, pipe[i].y - pipe[i - 1].y);
                }
                if (length > 0.0f) {
                    const float cycle = bubble_path::cycle_length(c.bubble_path);
                    for (int d = 0; d < flow_dots; ++d) {
                        // The dots are evenly spaced in phase and shifted together with time. For
                        // dot 7 with p / cycle = 0.6, f is 0.5 + 0.6 = 1.1, which wraps to 0.1 of
                        // the way along the pipe.
                        float f = std::fmod(static_cast<float>(d) / flow_dots + p / cycle, 1.0f);
                        // fmod keeps the sign of a negative phase, so the result is brought back
                        // into 0 ..= 1.
                        if (f < 0.0f) f += 1.0f;
                        f = std::clamp(f, 0.0f, 1.0f);
                        dl->AddCircleFilled(walk_polyline(pipe, f * length), 2.8f, palette.accent,
                                            12);
                    }
                }
                // The path's fade scales each bubble's opacity.
                for (std::size_t i = 0; i < n; ++i) {
                    const auto point =
                        bubble_path::position_at(c.bubble_path, p, i, n, 0, margins, W, H);
                    paint_sample(dl, at(point.position.x, point.position.y), c, r_eff, lines, k,
                                 c.bubble_opacity * point.fade);
                }
            }
            // This pops the clip rect pushed above.
            dl->PopClipRect();
            // About 30 frames a second while the strip can be seen.
            request_repaint_after(33ms);
        }

        add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
        text(c.bubble_path == BubblePath::Classic
                 ? "Bubbles drift and bounce off the edges of the screen."
                 : "Bubbles stay on the screen. A bubble holds still while your pointer is on it.",
             text_small, palette.muted_text);
    }
    // This runs on every frame, with the flag gathered from the pills and the slider; the preview
    // never sets it.
    save_settings(app, changed);
}

}  // namespace wrenbell_settings
