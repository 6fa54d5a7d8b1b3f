/*
 * Paints a miniature bubble for the settings window's preview: its outline, rim, join icon and
 * label lines, all taken from the bubble's colour and opacity. paint_bubble_preview works in
 * unscaled bubble units for the outline and label layout and maps each point back to the screen
 * through scale. The label layout measures text with measure_preview_text. The join icon comes
 * from the icon module's sprite cache, is converted once per sprite and is handed to the texture
 * cache.
 */
#include "settings/bubble_preview.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "overlay/icon.hpp"
#include "settings/kit.hpp"
#include "settings/textures.hpp"

namespace wrenbell_settings {
namespace {

// Takes a value already on the 0..255 scale, clamps it and truncates.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// The pieces of a label between line feeds, empty ones included.
std::vector<std::string_view> label_pieces(std::string_view label) {
    // Two line feeds in a row give an empty piece, a trailing one an empty last piece, and an
    // empty label one empty piece. The pieces view into label, which must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = label.find('\n', start);
        if (end == std::string_view::npos) {
            pieces.push_back(label.substr(start));
            return pieces;
        }
        pieces.push_back(label.substr(start, end - start));
        start = end + 1;
    }
}

// The join icon as a picture for the painter. The sprite comes from the tray program's own cache;
// its conversion is kept for the last sprite, which is the one every later frame asks for.
const Image& icon_image(const std::shared_ptr<const icon::IconSprite>& sprite) {
    static std::shared_ptr<const icon::IconSprite> last;
    static Image image;
    // Compares the pointers, not the pixels: only a different sprite object triggers a new
    // conversion, and the returned reference changes with the next one.
    if (sprite != last) {
        image = from_premultiplied_bgra(sprite->pixels, static_cast<int>(sprite->width),
                                        static_cast<int>(sprite->height));
        last = sprite;
    }
    return image;
}

void draw_join_icon(ImDrawList* painter, ImVec2 top_left, float w, float h, float scale,
                    std::array<float, 3> colour, ImU32 tint) {
    // A fully transparent tint, as preview_colours gives for zero opacity, draws nothing.
    if ((tint >> IM_COL32_A_SHIFT) == 0) return;
    const icon::IconGeometry g = icon::geometry(w, h);
    // Pixels per point, at least 1; the sprite is requested in physical pixels.
    const float ppp = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
    const float size_px = g.radius * scale * ppp;
    if (!(size_px > 0.0f) || !std::isfinite(size_px)) return;
    const icon::Rgb clamped{std::clamp(colour[0], 0.0f, 1.0f), std::clamp(colour[1], 0.0f, 1.0f),
                            std::clamp(colour[2], 0.0f, 1.0f)};
    const auto sprite = icon::cached_sprite(size_px, icon::IconKind::Camera, clamped, false);
    const Image& image = icon_image(sprite);
    const ImTextureID texture = cached_texture(image);
    if (!texture) return;
    // Whole physical pixels: the picture is drawn texel for pixel, so filtering blurs nothing.
    const float side = static_cast<float>(image.width) / ppp;
    const float cx = top_left.x + scale * g.centre_x;
    const float cy = top_left.y + scale * g.centre_y;
    // Rounds the corner to whole physical pixels: at 2 pixels per point, 10.3 becomes round(20.6)
    // / 2 = 10.5.
    const ImVec2 min(std::round((cx - side / 2.0f) * ppp) / ppp,
                     std::round((cy - side / 2.0f) * ppp) / ppp);
    painter->AddImage(texture, min, ImVec2(min.x + side, min.y + side), ImVec2(0, 0),
                      ImVec2(1, 1), tint);
}

}  // namespace

PreviewColours preview_colours(std::array<float, 3> colour, float opacity) {
    const float r = colour[0] * 255.0f;
    const float g = colour[1] * 255.0f;
    const float b = colour[2] * 255.0f;
    PreviewColours c;
    // The fill is 15% of the colour: blue's 0.231 gives 58.9 x 0.15 = 8.8, stored as 8, with alpha
    // 0.88 x 255 = 224 at full opacity.
    c.fill = IM_COL32(channel(0.15f * r), channel(0.15f * g), channel(0.15f * b),
                      channel(0.88f * opacity * 255.0f));
    c.rim = IM_COL32(channel(r), channel(g), channel(b), channel(0.9f * opacity * 255.0f));
    c.text = IM_COL32(255, 255, 255, channel(opacity * 255.0f));
    // The tray draws the icon at 0.9 of its own colours whatever the bubble's opacity. Dear
    // ImGui blends straight alpha, so that is white at 0.9 alpha (229), not a 0.9 grey.
    c.icon_tint = opacity > 0.0f ? IM_COL32(255, 255, 255, 229) : 0;
    return c;
}

std::string fit_preview_label(std::string_view text, float max_width, bool keep_suffix,
                              const shape::Measure& measure) {
    return shape::fit_label(text, max_width, keep_suffix, measure);
}

shape::LabelLayout lay_out_preview_label(config::BubbleShape shape, float w, float h,
                                         std::string_view label, const shape::Measure& measure) {
    const auto pieces = label_pieces(label);
    return shape::lay_out_label(w, h, shape, true, pieces, measure);
}

float measure_preview_text(std::string_view text) {
    ImFont* f = font(64.0f);
    return f->CalcTextSizeA(64.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x /
           64.0f;
}

void paint_bubble_preview(ImDrawList* painter, ImVec2 centre, config::BubbleShape shape,
                          float width, float height, std::array<float, 3> colour, float opacity,
                          std::optional<std::string_view> label, float scale) {
    // A zero, negative or NaN scale returns before the divisions below.
    if (!(scale > 0.0f)) return;
    const PreviewColours colours = preview_colours(colour, opacity);
    // w and h are the bubble's unscaled size, which the outline and the label layout expect; the
    // points are scaled back to the screen.
    const float w = width / scale;
    const float h = height / scale;
    const ImVec2 top_left(centre.x - width / 2.0f, centre.y - height / 2.0f);

    const shape::Outline outline = shape::outline(shape, w, h);
    std::vector<ImVec2> points;
    points.reserve(outline.size());
    for (const shape::Point& p : outline) {
        points.emplace_back(top_left.x + p.x * scale, top_left.y + p.y * scale);
    }
    const int count = static_cast<int>(points.size());
    painter->AddConvexPolyFilled(points.data(), count, colours.fill);
    if ((colours.rim >> IM_COL32_A_SHIFT) != 0) {
        painter->AddPolyline(points.data(), count, colours.rim, ImDrawFlags_Closed, 1.5f);
    }
    // Without a label only the shape is painted, with no icon.
    if (!label) return;

    draw_join_icon(painter, top_left, w, h, scale, colour, colours.icon_tint);
    if (!(w > 0.0f) || !(h > 0.0f)) return;

    const shape::LabelLayout layout = lay_out_preview_label(shape, w, h, *label,
                                                            measure_preview_text);
    for (const shape::LabelLine& line : layout.lines) {
        if (line.text.empty()) continue;
        // Lines are never drawn below 6 points, however small the scale.
        const float size = std::max(line.size * scale, 6.0f);
        // The nearest loaded font draws, at the size that gives it the width the layout
        // measured, so the line stays inside its slot.
        ImFont* f = font(size);
        const char* begin = line.text.data();
        const char* end = begin + line.text.size();
        const float natural = f->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end).x;
        const float wanted = measure_preview_text(line.text) * size;
        // Rescales the font size by the width ratio: at size 14 with a natural width of 90 and a
        // wanted 84, the text is drawn at about 13.07.
        const float drawn = natural > 0.0f ? size * wanted / natural : size;
        const ImVec2 box = f->CalcTextSizeA(drawn, FLT_MAX, 0.0f, begin, end);
        if (box.x <= 0.0f) continue;
        // Centred horizontally on the layout's centre and vertically on the line's y, both scaled.
        const ImVec2 at(top_left.x + scale * layout.centre - box.x / 2.0f,
                        top_left.y + scale * line.y - box.y / 2.0f);
        painter->AddText(f, drawn, at, colours.text, begin, end);
    }
}

}  // namespace wrenbell_settings
