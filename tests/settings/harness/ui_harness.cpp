/*
 * Runs Dear ImGui without a display. The constructor builds a context with the settings window's
 * fonts and style, and indexes every visible atlas glyph by its texture rectangle. It also
 * installs the harness as the kit's item probe and its RecordingTextures as the texture host; both
 * are process-wide and cleared again by the destructor. Each frame empties the per-frame item map,
 * runs the draw callback while the kit reports item rectangles, renders, reads the drawn text back
 * from the glyph quads, then merges the items into the map that lasts across frames. Pointer and
 * keyboard helpers set io state and run frames, so widgets see input as they would in a live
 * window.
 */
#include "settings/harness/ui_harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "core/utf8.hpp"

namespace settings_test {
namespace {

using GlyphPlaces = std::map<std::array<float, 4>, std::pair<const ImFont*, const ImFontGlyph*>>;

// emplace keeps the first glyph stored at a rectangle, so when two fonts share a rectangle the
// earlier font wins.
GlyphPlaces glyphs_by_place(const ImFontAtlas& atlas) {
    GlyphPlaces places;
    for (const ImFont* font : atlas.Fonts) {
        for (const ImFontGlyph& g : font->Glyphs) {
            if (g.Visible) places.emplace(std::array{g.U0, g.V0, g.U1, g.V1}, std::pair(font, &g));
        }
    }
    return places;
}

// The text of the frame's glyph quads, in the order they were drawn. A run of text is written as
// one quad after another (corners top left, top right, bottom right, bottom left), a glyph with
// nothing to show (a space) as none.
std::string read_glyphs(const ImDrawData& data, const GlyphPlaces& places) {
    std::string out;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data.CmdLists[l]->VtxBuffer;
        int run_end = -1;  // where the last glyph's quad ended
        float pen = 0;     // where the glyph after it would stand
        float line = 0;    // the top of its line
        // The bound keeps four vertices in reach. A vertex that does not start a glyph quad
        // advances the scan by one, so it falls back into step at the next quad.
        for (int i = 0; i + 3 < v.Size;) {
            const auto found = places.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
            // Besides the lookup of top-left and bottom-right, corner 1 must be (U1, V0) and
            // corner 3 must be (U0, V1), so only a true glyph quad is accepted.
            const bool quad = found != places.end() && v[i + 1].uv.x == v[i + 2].uv.x &&
                              v[i + 1].uv.y == v[i].uv.y && v[i + 3].uv.x == v[i].uv.x &&
                              v[i + 3].uv.y == v[i + 2].uv.y;
            if (!quad) {
                ++i;
                continue;
            }
            const ImFont& font = *found->second.first;
            const ImFontGlyph& g = *found->second.second;
            const float height = g.Y1 - g.Y0;
            // Scale is drawn height over atlas height; for example a 20-point quad of a 10-pixel
            // glyph gives 2, and a zero-height glyph keeps 1.
            const float scale = height > 0 ? (v[i + 2].pos.y - v[i].pos.y) / height : 1.0f;
            // x and top undo the glyph's offset, giving the pen position and line top the glyph
            // was laid out from.
            const float x = v[i].pos.x - g.X0 * scale;
            const float top = v[i].pos.y - g.Y0 * scale;
            // A new line starts when this quad does not begin where the previous glyph's quad
            // ended, or when its top moves by more than half a point, as with a wrapped line.
            if (i != run_end || std::abs(top - line) > 0.5f) {
                if (!out.empty()) out += '\n';
            } else if (const ImFontGlyph* space = font.FindGlyphNoFallback(' ');
                       space && x - pen >= space->AdvanceX * scale / 2) {
                out += ' ';
            }
            core::utf8::append(out, static_cast<char32_t>(g.Codepoint));
            pen = x + g.AdvanceX * scale;
            line = top;
            run_end = i + 4;
            i += 4;
        }
    }
    return out;
}

}  // namespace

// Ids count up from 1, so none equals the null ImTextureID, and each stays in live with its image
// until destroyed.
ImTextureID RecordingTextures::create_texture(const wrenbell_settings::Image& image) {
    ++created;
    const std::intptr_t id = created;
    live.emplace(id, image);
    return reinterpret_cast<ImTextureID>(id);
}

void RecordingTextures::destroy_texture(ImTextureID texture) {
    ++destroyed;
    // erase returns 0 for an id that was never made or was already freed, which the EXPECT
    // reports.
    EXPECT_EQ(live.erase(reinterpret_cast<std::intptr_t>(texture)), 1u) << "freed twice or never made";
}

UiHarness::UiHarness(ImVec2 size, bool dark) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // No ini or log file, so the context writes nothing to disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = size;
    // A fixed step makes timed behaviour advance the same amount every frame.
    io.DeltaTime = 1.0f / 60.0f;
    // Keys the text fields need to hear about (Enter, Backspace): any distinct indices do.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    wrenbell_settings::load_fonts(io);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // no renderer: the atlas is only built
    // Glyph UVs are set only once the atlas is built, so the index has to come after
    // GetTexDataAsRGBA32.
    glyphs_ = glyphs_by_place(*io.Fonts);
    ImGuiStyle style = wrenbell_settings::themed_style(dark);
    wrenbell_settings::apply_style_tweaks(style);
    ImGui::GetStyle() = style;
    wrenbell_settings::set_item_probe(this);
    wrenbell_settings::set_texture_host(&textures);
}

UiHarness::~UiHarness() {
    // The probe and host are cleared before the context goes away, so the kit keeps no pointer
    // into this harness.
    wrenbell_settings::set_item_probe(nullptr);
    wrenbell_settings::forget_context_state(context_);
    wrenbell_settings::set_texture_host(nullptr);
    ImGui::DestroyContext(context_);
}

void UiHarness::item(std::string_view name, ImVec2 min, ImVec2 max) {
    // A name reported twice in one frame keeps the later rectangle.
    drawing_.insert_or_assign(std::string(name), ItemRect{min, max});
}

void UiHarness::frame(const Draw& draw, bool bare) {
    ImGui::SetCurrentContext(context_);
    // drawing_ gathers only this frame's items, through item(), while the page draws.
    drawing_.clear();
    ImGui::NewFrame();
    if (bare) {
        draw();
    } else {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##page", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
    }
    ImGui::Render();
    texts_ = read_glyphs(*ImGui::GetDrawData(), glyphs_);
    // items_ keeps each name's rectangle from the last frame that drew it, while last_frame_ holds
    // exactly this frame's, which drawn() reads.
    for (auto& [name, rect] : drawing_) items_.insert_or_assign(name, rect);
    last_frame_ = drawing_;
    ++frames_;
}

std::optional<ItemRect> UiHarness::item(std::string_view name) const {
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

ItemRect UiHarness::find(std::string_view name) const {
    auto found = item(name);
    EXPECT_TRUE(found.has_value()) << "no item named \"" << name << "\" was drawn";
    // After the reported failure, an all-zero rectangle lets the test go on.
    return found.value_or(ItemRect{});
}

void UiHarness::move_to(ImVec2 pos, const Draw& draw) {
    io().MousePos = pos;
    frame(draw);
}

void UiHarness::press(const Draw& draw, int button) {
    io().MouseDown[button] = true;
    frame(draw);
}

void UiHarness::release(const Draw& draw, int button) {
    io().MouseDown[button] = false;
    frame(draw);
}

void UiHarness::click_at(ImVec2 pos, const Draw& draw) {
    move_to(pos, draw);
    press(draw);
    release(draw);
    frame(draw);
}

void UiHarness::click(std::string_view name, const Draw& draw) {
    // An item not yet seen is drawn once first, so that its rectangle is known.
    if (!item(name)) frame(draw);
    click_at(find(name).centre(), draw);
}

void UiHarness::drag(std::string_view name, ImVec2 to, const Draw& draw, int steps) {
    if (!item(name)) frame(draw);
    const ImVec2 from = find(name).centre();
    move_to(from, draw);
    press(draw);
    for (int i = 1; i <= steps; ++i) {
        // t runs from 1/steps to 1, so the last move lands exactly on `to`; with steps 10 from x 0
        // to 100 the pointer visits 10, 20, … 100, and steps 0 skips the moves.
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        move_to(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), draw);
    }
    release(draw);
    frame(draw);
}

void UiHarness::type(std::string_view text, const Draw& draw) {
    ImGuiIO& io = this->io();
    // Select what is there, so the typed text replaces it.
    io.KeyCtrl = true;
    io.KeysDown[ImGuiKey_A] = true;
    // Ctrl+A is held for one frame and then let go, so the field sees a single press.
    frame(draw);
    io.KeysDown[ImGuiKey_A] = false;
    io.KeyCtrl = false;
    frame(draw);
    // Characters queued on io are taken up by the next frame.
    io.AddInputCharactersUTF8(std::string(text).c_str());
    frame(draw);
    // Enter is held for one frame and released, which commits the field.
    io.KeysDown[ImGuiKey_Enter] = true;
    frame(draw);
    io.KeysDown[ImGuiKey_Enter] = false;
    frame(draw);
}

}  // namespace settings_test
