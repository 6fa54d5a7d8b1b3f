// Renders cards of every bubble shape, travel path and display mode into PNG files, to look at by
// eye: render_gallery <folder>. Each picture is one 1280 x 720 overlay window over a grey
// backdrop, three cards spawned and moved for two seconds; the last card is hovered on its icon
// (or body) long enough to show its hint. Verbose pictures use a light yellow bubble colour.
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "overlay/bubble_path.hpp"
#include "overlay/cards.hpp"
#include "overlay/icon.hpp"
#include "overlay/label_font.hpp"
#include "overlay/render.hpp"
#include "overlay/shape.hpp"

namespace {

constexpr int W = 1280;
constexpr int H = 720;

bool write_png(const overlay::windows::Pixmap& pixmap, const std::filesystem::path& file) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(out);
    // A desktop-like backdrop, light at the top and darker below, so the translucency shows.
    cairo_pattern_t* backdrop = cairo_pattern_create_linear(0, 0, 0, H);
    cairo_pattern_add_color_stop_rgb(backdrop, 0, 0.78, 0.80, 0.84);
    cairo_pattern_add_color_stop_rgb(backdrop, 1, 0.22, 0.26, 0.30);
    cairo_set_source(cr, backdrop);
    cairo_paint(cr);
    cairo_pattern_destroy(backdrop);
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(pixmap.bytes.data()), CAIRO_FORMAT_ARGB32, W, H, W * 4);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(out, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(picture);
    cairo_surface_destroy(out);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_gallery <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    auto font = overlay::windows::load_label_font();
    if (!font) {
        std::fprintf(stderr, "the label font could not be read\n");
        return 1;
    }

    const overlay::CardContent meeting{"Quarterly planning with the design team",
                                       "https://meet.example.com/abc-defg-hij",
                                       "2:00\u20132:30 PM", 7, 5};
    const overlay::CardContent welcome{"Welcome", "wrenbell://settings", std::nullopt,
                                       std::nullopt, 0};
    int written = 0;
    for (std::uint8_t s = 0; s < config::BubbleShape::names.size(); ++s) {
        for (std::uint8_t p = 0; p < config::BubblePath::names.size(); ++p) {
            for (std::uint8_t m = 0; m < config::DisplayMode::names.size(); ++m) {
                config::Config settings;
                settings.bubble_shape = config::BubbleShape::Value(s);
                settings.bubble_path = config::BubblePath::Value(p);
                const config::DisplayMode mode{config::DisplayMode::Value(m)};
                // Verbose pictures use a light yellow, whose icon details must be darkened.
                if (mode == config::DisplayMode::Verbose) settings.bubble_color = {1.0f, 0.85f, 0.3f};

                std::vector<overlay::Card> cards;
                overlay::CardWindow window{float(W), float(H), &cards};
                std::uint64_t seed = 0x5eed0000 + s * 64 + p * 8 + m;
                const overlay::SeedSource seeds = [&seed] { return seed++; };
                overlay::spawn_cards(std::span(&window, 1), settings, meeting, mode, seeds);
                overlay::spawn_cards(std::span(&window, 1), settings, welcome, mode, seeds);
                for (int frame = 0; frame < 150; ++frame) {
                    for (auto& card : cards) overlay::advance_card(card, 1.0f / 60, W, H);
                    bubble_path::lane_pass(cards, W, H);
                }

                // Hover the last meeting card: its icon in concise mode, its body otherwise.
                auto& hovered = cards[2];
                hovered.hover_time = 1.0f;
                const auto box = shape::bubble_box(hovered.x, hovered.y, hovered.size,
                                                   shape::line_count(hovered.label), W, H);
                const auto g = icon::geometry(box.width, box.height);
                const shape::Point pointer =
                    mode == config::DisplayMode::Concise
                        ? shape::Point{box.left + g.centre_x, box.top + g.centre_y}
                        : shape::Point{box.left + box.width * 0.3f, box.top + box.height * 0.5f};

                auto pixmap = overlay::windows::Pixmap::blank(W, H);
                overlay::windows::render(pixmap, &*font, cards, settings, W, H, pointer);
                const auto name = std::string(settings.bubble_shape.name()) + "-" +
                                  std::string(settings.bubble_path.name()) + "-" +
                                  std::string(mode.name()) + ".png";
                if (!write_png(pixmap, folder / name)) {
                    std::fprintf(stderr, "could not write %s\n", name.c_str());
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d pictures in %s\n", written, folder.c_str());
    return 0;
}
