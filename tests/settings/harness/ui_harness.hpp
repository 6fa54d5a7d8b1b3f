// A headless Dear ImGui for tests of the settings window: a context with the window's fonts and
// style and no renderer, frames run on demand, and a pointer driven through io.MousePos and
// io.MouseDown. Widgets are found by the names the kit registers (their text; switches by id;
// pages may add names with wrenbell_settings::note_item).
//
//   UiHarness ui;
//   auto page = [&] { if (toggle_switch("autostart", ...)) ...; };
//   ui.click("autostart", page);
#pragma once

#include <imgui.h>

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/kit.hpp"
#include "settings/textures.hpp"

namespace settings_test {

struct ItemRect {
    ImVec2 min;
    ImVec2 max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};

// Textures that exist only as numbers: what was made and freed, and what lives.
class RecordingTextures : public wrenbell_settings::TextureHost {
  public:
    ImTextureID create_texture(const wrenbell_settings::Image& image) override;
    void destroy_texture(ImTextureID texture) override;

    int created = 0;
    int destroyed = 0;
    std::map<std::intptr_t, wrenbell_settings::Image> live;
};

class UiHarness : public wrenbell_settings::ItemProbe {
  public:
    using Draw = std::function<void()>;

    // A window of the settings program's size; `dark` picks the style.
    explicit UiHarness(ImVec2 size = ImVec2(640, 780), bool dark = true);
    ~UiHarness() override;
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // One frame: `draw` runs inside a full-window ImGui window (as a page would), unless
    // `bare` is set, when it runs straight after NewFrame (for SettingsApp::update).
    void frame(const Draw& draw, bool bare = false);

    // Where an item was drawn in the last frame that drew it.
    std::optional<ItemRect> item(std::string_view name) const;
    // Whether the last frame drew an item of that name.
    bool drawn(std::string_view name) const { return last_frame_.find(name) != last_frame_.end(); }
    // The texts the last frame drew, read back from the glyphs in its draw lists, so whatever a
    // picture of the window would show: rows, tooltips and text painted straight onto a draw
    // list alike, and of a line cut short only what is left of it. Each run of text and each
    // wrapped line of one is a line of its own, with a space where its glyphs leave a gap of at
    // least half a space. Glyphs a clip rectangle cut are left out.
    const std::string& texts() const { return texts_; }
    // Like item(), but fails the test when there is no such item.
    ItemRect find(std::string_view name) const;

    // Pointer: moves (one frame), presses, releases. Each runs one frame of `draw`.
    void move_to(ImVec2 pos, const Draw& draw);
    void press(const Draw& draw, int button = 0);
    void release(const Draw& draw, int button = 0);
    // A whole click on the named item: draws once to find it when needed, then move, press,
    // release, and one more frame.
    void click(std::string_view name, const Draw& draw);
    void click_at(ImVec2 pos, const Draw& draw);
    // Presses on the named item, moves to `to` over `steps` frames, releases.
    void drag(std::string_view name, ImVec2 to, const Draw& draw, int steps = 10);
    // Types text into the focused field and presses Enter.
    void type(std::string_view text, const Draw& draw);

    // Frames run so far.
    int frames() const { return frames_; }
    ImGuiIO& io() { return ImGui::GetIO(); }

    void item(std::string_view name, ImVec2 min, ImVec2 max) override;

    // The textures the painter made in this harness.
    RecordingTextures textures;

  private:
    ImGuiContext* context_ = nullptr;
    // Every visible glyph of the font atlas by its texture rectangle, which is what a drawn
    // glyph's quad carries.
    std::map<std::array<float, 4>, std::pair<const ImFont*, const ImFontGlyph*>> glyphs_;
    std::map<std::string, ItemRect, std::less<>> items_;
    std::map<std::string, ItemRect, std::less<>> drawing_;
    std::map<std::string, ItemRect, std::less<>> last_frame_;
    std::string texts_;
    int frames_ = 0;
};

}  // namespace settings_test
