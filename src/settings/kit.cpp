/*
 * Shared toolkit for the settings pages on top of Dear ImGui: palettes and theme, a font atlas at
 * fixed sizes holding the app logo, text helpers, framed blocks, column and row layouts, buttons,
 * chips, switches, slider rows, and the saving and repaint bookkeeping. Per-context state lives in
 * a map keyed by the current ImGui context, so each context has its own pending save, section
 * request, repaint deadline and value-box texts; forget_context_state drops it together with the
 * context's font set. begin_frame pushes onto a frame stack and end_frame pops it, so calls must
 * pair and nest. Widgets call note_item so an installed ItemProbe sees each item's rectangle.
 */
#include "settings/kit.hpp"

#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <array>
#include <charconv>
#include <deque>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "config/crash.hpp"
#include "core/png.hpp"
#include "core/unicode.hpp"
#include "config/paths.hpp"
#include "platform/fs.hpp"
#include "settings/app.hpp"
#include "settings/textures.hpp"

namespace assets {
// Bytes of the two fonts and the app icon PNG, linked into the program; load_fonts reads them
// without copying.
extern const unsigned char label_font[];
extern const std::size_t label_font_size;
extern const unsigned char strong_font[];
extern const std::size_t strong_font_size;
extern const unsigned char settings_icon_png[];
extern const std::size_t settings_icon_png_size;
}  // namespace assets

namespace wrenbell_settings {
namespace {

// ---- per-context state ----------------------------------------------------------------------

struct ContextState {
    // Set by save_settings when a change comes in, and cleared only when the write is attempted.
    bool pending_save = false;
    // A pending request to scroll to a heading, kept until a heading matches it or it is older
    // than 3 seconds.
    std::optional<SectionRequest> section;
    // The earliest repaint time asked for; take_repaint_deadline hands it out and empties it.
    std::optional<core::MonoTime> repaint;
    // The text of each value box while it is not being edited is rebuilt every frame; while it
    // is, the user's text lives here.
    std::unordered_map<ImGuiID, std::string> value_boxes;
    // Values a page keeps across frames under a string key, through temporary_memory.
    std::unordered_map<std::string, std::any> temporary;
    // A slider whose knob is held where it was pressed, and the value it had then.
    struct KnobPress {
        ImGuiID slider = 0;
        ImVec2 at;
        float value = 0.0f;
    };
    // Set only when a slider press lands within 10 points of its knob, and cleared as soon as the
    // pointer moves.
    std::optional<KnobPress> knob_press;
};

std::unordered_map<ImGuiContext*, ContextState>& states() {
    // Created on first use; entries are never removed except by forget_context_state.
    static std::unordered_map<ImGuiContext*, ContextState> map;
    return map;
}

// operator[] creates a default state the first time a context is seen.
ContextState& state() { return states()[ImGui::GetCurrentContext()]; }

// Null means the system clock; set_kit_clock replaces it.
const core::Clock* g_clock = nullptr;
// While null, note_item does nothing.
ItemProbe* g_probe = nullptr;

// ---- fonts ----------------------------------------------------------------------------------

// Every size the pages use. A request between two sizes takes the closer one.
constexpr std::array<float, 15> font_sizes{11.0f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f,
                                           16.0f, 18.0f, 20.0f, 22.0f, 24.0f, 28.0f, 32.0f};

// One regular and one strong font for each size, at the same index as in font_sizes.
struct FontSet {
    std::array<ImFont*, font_sizes.size()> regular{};
    std::array<ImFont*, font_sizes.size()> strong{};
    // Index of the logo's custom rectangle in the atlas; -1 until load_fonts has run.
    int logo_rect = -1;
};

// The logo is kept at twice the 48 points the header shows it at, so it stays sharp when
// scaled down by the renderer's filtering and on screens with two pixels per point.
constexpr int logo_pixels = 96;

// Area-weighted reduction of a square straight-alpha RGBA image to `side` × `side`, with the
// colours weighted by their alpha so that transparent edges do not darken.
std::vector<std::uint8_t> reduce_image(const core::RgbaImage& image, int side) {
    // Every output pixel covers a box of scale_x by scale_y source pixels, and partly covered
    // source pixels count by their overlap. For 256 source pixels reduced to 96, output x = 0
    // covers 0 to 2.67: pixels 0 and 1 fully, and pixel 2 by two thirds.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side * side * 4), 0);
    const double scale_x = static_cast<double>(image.width) / side;
    const double scale_y = static_cast<double>(image.height) / side;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double x0 = x * scale_x, x1 = (x + 1) * scale_x;
            const double y0 = y * scale_y, y1 = (y + 1) * scale_y;
            std::array<double, 4> sum{};
            double area = 0.0;
            // Loop bounds stop at the image's edge, so a box whose rounded-up end passes the last
            // pixel reads nothing outside the image.
            for (int sy = static_cast<int>(y0);
                 sy < std::min(image.height, static_cast<int>(std::ceil(y1))); ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0);
                     sx < std::min(image.width, static_cast<int>(std::ceil(x1))); ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const auto* px =
                        &image.pixels[static_cast<std::size_t>((sy * image.width + sx) * 4)];
                    // Colour is weighted by overlap times alpha, so transparent source pixels add
                    // nothing to the averaged colour.
                    const double a = px[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += w * a * px[c];
                    sum[3] += w * a;
                    area += w;
                }
            }
            auto* o = &out[static_cast<std::size_t>((y * side + x) * 4)];
            // A fully transparent box leaves the colour at 0 rather than dividing by zero.
            if (sum[3] > 0.0) {
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>(
                        std::lround(std::clamp(sum[c] / sum[3], 0.0, 255.0)));
            }
            // The alpha is the overlap-weighted mean of source alpha over the box's area.
            o[3] = static_cast<std::uint8_t>(
                std::lround(std::clamp(255.0 * sum[3] / area, 0.0, 255.0)));
        }
    }
    return out;
}

// Font sets are keyed by atlas, so font() and logo_image() find the set of whichever atlas the
// current context uses.
std::unordered_map<ImFontAtlas*, FontSet>& font_sets() {
    static std::unordered_map<ImFontAtlas*, FontSet> map;
    return map;
}

// Latin letters, the typographic marks of the texts (… – — − × · and quotes), arrows.
const ImWchar glyph_ranges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (× ·)
    0x0100, 0x017F,  // Latin Extended-A
    0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
    0x2030, 0x203A,  // per mille, angle quotes
    0x2190, 0x2195,  // arrows
    0x2212, 0x2212,  // minus sign
    0x2713, 0x2713,  // check mark
    0,
};

// The block of a card or frame being drawn.
struct FrameState {
    // Content is drawn into channel 1 and the background later into channel 0, so the fill lies
    // under the content even though it is drawn after it.
    ImDrawListSplitter splitter;
    ImVec2 start;
    // The available width when the frame began; a full-width frame spans exactly this.
    float width = 0.0f;
    ImVec4 margins;
    ImU32 fill = 0;
    ImU32 outline = 0;
    float rounding = 0.0f;
    // When false, the frame shrinks to its content plus the right margin, as chips do.
    bool full_width = true;
    // Keeps content inside the inner right edge until end_frame resets it.
    std::optional<ContentLimit> limit;
};

// A deque: frames nest (a chip in a card), and a splitter must never be copied or moved while
// it is in use.
std::deque<FrameState>& frames() {
    static std::deque<FrameState> stack;
    return stack;
}

void hand_cursor_on_hover() {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Counts the colours and style variables it pushes, so the pops match them exactly.
bool kit_button(std::string_view label, ImU32 text_colour, float rounding, float height,
                const ImU32* fill, const ImU32* outline) {
    FontScope font_scope(13.0f, true);
    int colours = 1;
    ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
    if (fill) {
        // One fill for all three button states, so hover and press do not change the colour.
        ImGui::PushStyleColor(ImGuiCol_Button, *fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, *fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, *fill);
        colours += 3;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
    int vars = 1;
    // Without an outline given, the theme's button outline stays.
    if (outline) {
        // The top byte is alpha in ImU32's default layout: a fully transparent outline turns the
        // border off instead of drawing an invisible one.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, ((*outline >> 24) != 0) ? 1.0f : 0.0f);
        ImGui::PushStyleColor(ImGuiCol_Border, *outline);
        ++vars;
        ++colours;
    }
    // ImGui::Button needs a zero-terminated string, which a string_view does not promise.
    const std::string text(label);
    const bool clicked = ImGui::Button(text.c_str(), ImVec2(0.0f, height));
    ImGui::PopStyleVar(vars);
    ImGui::PopStyleColor(colours);
    // Checked after the button, which is then the last item.
    hand_cursor_on_hover();
    return clicked;
}

float visible_width(std::string_view label, float size, bool strong) {
    // Text after "##" is part of the identifier only.
    const auto hidden = label.find("##");
    return text_size(label.substr(0, hidden), size, strong).x;
}

}  // namespace

// ---- palette --------------------------------------------------------------------------------

Palette Palette::dark() {
    // Colours in the order of Palette's members.
    return Palette{rgb(0x232A3A), rgb(0x2C3446), rgb(0x3F4A62), rgb(0xF1F4FA),
                   rgb(0xBAC2D4), rgb(0x8F99AF), rgb(0x6DAEFF), rgb(0x0B1424),
                   rgb(0x2E4670), rgb(0xA9CFFF), rgb(0x354058), rgb(0xF5B04A)};
}

Palette Palette::light() {
    return Palette{rgb(0xDDE6F3), rgb(0xEEF3FA), rgb(0xB9C8DF), rgb(0x16233A),
                   rgb(0x44546F), rgb(0x53637E), rgb(0x2A63D8), rgb(0xF7FAFF),
                   rgb(0xCBDBF4), rgb(0x1B47B0), rgb(0xD2DEEF), rgb(0x8F4306)};
}

// ---- text -----------------------------------------------------------------------------------

void load_fonts(ImGuiIO& io) {
    ImFontAtlas* atlas = io.Fonts;
    // Clear drops earlier fonts and custom rectangles, so the logo rectangle index stored below
    // belongs to this build.
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    FontSet set;
    // 15 sizes in two weights, 30 fonts in all.
    for (std::size_t i = 0; i < font_sizes.size(); ++i) {
        for (bool strong : {false, true}) {
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;  // the font bytes are part of the program
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            const auto* data = strong ? assets::strong_font : assets::label_font;
            const auto size = strong ? assets::strong_font_size : assets::label_font_size;
            ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                                    static_cast<int>(size), font_sizes[i], &cfg,
                                                    glyph_ranges);
            (strong ? set.strong : set.regular)[i] = f;
        }
    }
    // Index 5 of font_sizes is 14 points.
    io.FontDefault = set.regular[5];  // Body, 14

    auto logo = core::decode_png({assets::settings_icon_png, assets::settings_icon_png_size});
    WRENBELL_INVARIANT(logo.has_value(), "embedded app icon PNG should decode");
    // Reserves a 96 × 96 pixel area in the atlas, filled with the logo's pixels once Build has
    // laid out the texture.
    set.logo_rect = atlas->AddCustomRectRegular(logo_pixels, logo_pixels);
    font_sets()[atlas] = set;
    // Built here, so the logo's pixels can go in before a renderer uploads the texture.
    atlas->Build();
    unsigned char* pixels = nullptr;
    int tex_width = 0;
    int tex_height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_width, &tex_height);
    const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(set.logo_rect);
    const auto reduced = reduce_image(*logo, logo_pixels);
    // Copies 96 rows of 384 bytes each into the reserved area of the RGBA texture, at rect->X and
    // the row rect->Y + y.
    for (int y = 0; y < logo_pixels; ++y) {
        std::copy_n(&reduced[static_cast<std::size_t>(y * logo_pixels * 4)], logo_pixels * 4,
                    pixels + (static_cast<std::size_t>(rect->Y + y) * tex_width + rect->X) * 4);
    }
}

// Nothing until load_fonts has run for the current atlas; the UVs come from the atlas, and the
// size is the rectangle's 96 pixels.
std::optional<AtlasImage> logo_image() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    auto it = font_sets().find(atlas);
    if (it == font_sets().end() || it->second.logo_rect < 0) return std::nullopt;
    const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(it->second.logo_rect);
    AtlasImage image{atlas->TexID, {}, {}, ImVec2(rect->Width, rect->Height)};
    atlas->CalcCustomRectUV(rect, &image.uv0, &image.uv1);
    return image;
}

// Picks the nearest size by absolute difference, and a tie keeps the smaller size because the test
// is strict. 17 gives 16 rather than 18, and 12.75 gives 12.5. Without a font set for the atlas,
// the current font is used.
ImFont* font(float size, bool strong) {
    ImGuiIO& io = ImGui::GetIO();
    auto it = font_sets().find(io.Fonts);
    if (it == font_sets().end()) return ImGui::GetFont();
    std::size_t best = 0;
    for (std::size_t i = 1; i < font_sizes.size(); ++i) {
        if (std::fabs(font_sizes[i] - size) < std::fabs(font_sizes[best] - size)) best = i;
    }
    return (strong ? it->second.strong : it->second.regular)[best];
}

// Pushes in the constructor and pops in the destructor, so the font holds for the enclosing scope.
FontScope::FontScope(float size, bool strong) { ImGui::PushFont(font(size, strong)); }
FontScope::~FontScope() { ImGui::PopFont(); }

// Wraps at the window's content edge unless a wrap position is already set, for example by a
// ContentLimit; in that case its edge is used.
void text(std::string_view s, float size, ImU32 colour, bool strong) {
    FontScope f(size, strong);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool wrap_set = window->DC.TextWrapPos >= 0.0f;
    if (!wrap_set) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    if (!wrap_set) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void text_line(std::string_view s, float size, ImU32 colour, bool strong) {
    FontScope f(size, strong);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // -1 turns wrapping off, so the text stays on one line even inside a ContentLimit.
    ImGui::PushTextWrapPos(-1.0f);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Reserves a box at least `line_height` tall and centres the text in it: 17-point text in a
// 38-point row starts 10.5 points down.
void text_in_row(std::string_view s, float size, ImU32 colour, float line_height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 box = text_size(s, size);
    const float height = std::max(line_height, box.y);
    ImGui::Dummy(ImVec2(box.x, height));
    ImGui::GetWindowDrawList()->AddText(font(size), font(size)->FontSize,
                                        ImVec2(at.x, at.y + (height - box.y) / 2), colour,
                                        s.data(), s.data() + s.size());
}

// The Dummy takes the wrapped size at `width`, so the space it reserves matches the drawn, wrapped
// text.
void text_box(std::string_view s, float size, ImU32 colour, float width) {
    ImFont* f = font(size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(text_size(s, size, false, width));
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, at, colour, s.data(), s.data() + s.size(),
                                        width);
}

ImVec2 text_size(std::string_view s, float size, bool strong, float wrap_width) {
    ImFont* f = font(size, strong);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap_width, s.data(), s.data() + s.size());
}

// ---- style ----------------------------------------------------------------------------------

ImGuiStyle themed_style(bool dark) {
    // Starts from ImGui's dark or light preset and then overrides the colours the pages use with
    // the palette's colours.
    ImGuiStyle style;
    const Palette p = dark ? Palette::dark() : Palette::light();
    if (dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
    }
    auto set = [&](ImGuiCol col, ImU32 c) { style.Colors[col] = ImGui::ColorConvertU32ToFloat4(c); };
    auto set_alpha = [&](ImGuiCol col, ImU32 c, float alpha) {
        ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
        v.w = alpha;
        style.Colors[col] = v;
    };
    set(ImGuiCol_Text, p.heading_text);
    set(ImGuiCol_TextDisabled, p.muted_text);
    set(ImGuiCol_WindowBg, p.card_fill);
    // Zero-alpha colours make child windows, border shadows and the scroll bar's track
    // transparent.
    set_alpha(ImGuiCol_ChildBg, 0, 0.0f);
    set(ImGuiCol_PopupBg, p.card_fill);
    set(ImGuiCol_Border, p.card_border);
    set_alpha(ImGuiCol_BorderShadow, 0, 0.0f);
    set(ImGuiCol_FrameBg, p.window_fill);
    set(ImGuiCol_FrameBgHovered, p.window_fill);
    set(ImGuiCol_FrameBgActive, p.window_fill);
    set(ImGuiCol_Button, p.card_fill);
    set(ImGuiCol_ButtonHovered, p.chip_fill);
    set(ImGuiCol_ButtonActive, p.selected_fill);
    set(ImGuiCol_Header, p.selected_fill);
    set(ImGuiCol_HeaderHovered, p.chip_fill);
    set(ImGuiCol_HeaderActive, p.selected_fill);
    set(ImGuiCol_CheckMark, p.accent);
    set(ImGuiCol_SliderGrab, p.accent);
    set(ImGuiCol_SliderGrabActive, p.accent);
    set_alpha(ImGuiCol_ScrollbarBg, 0, 0.0f);
    set(ImGuiCol_ScrollbarGrab, p.card_border);
    set(ImGuiCol_ScrollbarGrabHovered, p.muted_text);
    set(ImGuiCol_ScrollbarGrabActive, p.accent);
    set(ImGuiCol_Separator, p.card_border);
    // The accent at 45% alpha, so selected text stays readable through it.
    set_alpha(ImGuiCol_TextSelectedBg, p.accent, 0.45f);
    set(ImGuiCol_PlotHistogram, p.accent);
    set(ImGuiCol_NavHighlight, p.accent);
    style.FrameBorderSize = 1.0f;
    style.FrameRounding = 12.0f;
    style.GrabRounding = 12.0f;
    style.PopupRounding = 12.0f;
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    return style;
}

void apply_style_tweaks(ImGuiStyle& style) {
    // Sizes only; colours stay as themed_style set them.
    style.ItemSpacing = ImVec2(10.0f, 8.0f);
    style.FramePadding = ImVec2(14.0f, 8.0f);
    style.ItemInnerSpacing = ImVec2(8.0f, 6.0f);
    // Slim scroll bars beside the content: a 6-point bar with 4 points around it.
    style.ScrollbarSize = 14.0f;
    style.ScrollbarRounding = 6.0f;
    style.GrabMinSize = 12.0f;
}

// ---- layout ---------------------------------------------------------------------------------

void begin_frame(ImU32 fill, ImU32 outline, float rounding, ImVec4 margins, bool full_width) {
    // Must be matched by end_frame in the same window. Margins are x left, y top, z right and w
    // bottom.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    frames().emplace_back();
    FrameState& f = frames().back();
    f.fill = fill;
    f.outline = outline;
    f.rounding = rounding;
    f.margins = margins;
    f.full_width = full_width;
    f.start = ImGui::GetCursorScreenPos();
    f.width = ImGui::GetContentRegionAvail().x;
    // Draw-list channels: content goes into channel 1 now; end_frame draws the background into
    // channel 0.
    f.splitter.Split(window->DrawList, 2);
    f.splitter.SetCurrentChannel(window->DrawList, 1);
    ImGui::SetCursorScreenPos(ImVec2(f.start.x + margins.x, f.start.y + margins.y));
    ImGui::BeginGroup();
    // Everything inside ends at the inner right edge: wrapped text, full-width fields.
    f.limit.emplace(f.start.x + f.width - margins.z);
}

void end_frame() {
    // The example of a chip: with 60 × 17 points of content and margins of 12 and 6, the frame is
    // 84 × 29.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    FrameState& f = frames().back();
    // The limit is dropped before EndGroup so the window's content edge is restored before the
    // group's size is read.
    f.limit.reset();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    // A full-width frame ends at the width it started with; otherwise it ends at the content's
    // right plus the right margin. The bottom is always the content's bottom plus the bottom
    // margin.
    const ImVec2 max(f.full_width ? f.start.x + f.width : content_max.x + f.margins.z,
                     content_max.y + f.margins.w);
    f.splitter.SetCurrentChannel(window->DrawList, 0);
    window->DrawList->AddRectFilled(f.start, max, f.fill, f.rounding);
    // An outline with a zero alpha byte is skipped.
    if ((f.outline >> 24) != 0) {
        window->DrawList->AddRect(f.start, max, f.outline, f.rounding, 0, 1.0f);
    }
    f.splitter.Merge(window->DrawList);
    ImGui::SetCursorScreenPos(f.start);
    // One Dummy covering the whole frame moves the layout on below it.
    ImGui::Dummy(ImVec2(max.x - f.start.x, max.y - f.start.y));
    // Popped only after Merge, so the splitter stays where it is while it is in use.
    frames().pop_back();
}

ContentLimit::ContentLimit(float right) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    saved_content_max_x_ = window->ContentRegionRect.Max.x;
    saved_work_max_x_ = window->WorkRect.Max.x;
    // Narrows both right edges to `right` but never widens them, so a nested limit cannot pass an
    // outer one. The wrap position is set relative to the window.
    window->ContentRegionRect.Max.x = std::min(window->ContentRegionRect.Max.x, right);
    window->WorkRect.Max.x = std::min(window->WorkRect.Max.x, right);
    ImGui::PushTextWrapPos(window->ContentRegionRect.Max.x - window->Pos.x);
}

// Restores the saved edges, so nested limits must end in reverse order of their start.
ContentLimit::~ContentLimit() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::PopTextWrapPos();
    window->ContentRegionRect.Max.x = saved_content_max_x_;
    window->WorkRect.Max.x = saved_work_max_x_;
}

void equal_columns(int count, const std::function<void(int)>& column) {
    if (count <= 0) return;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // With 700 points available, 3 columns and a 10-point gap, each column is (700 − 20) / 3 ≈
    // 226.7 points; a column is never under 1 point.
    const float width =
        std::max(1.0f, (ImGui::GetContentRegionAvail().x - gap * static_cast<float>(count - 1)) /
                           static_cast<float>(count));
    float bottom = start.y;
    for (int i = 0; i < count; ++i) {
        const float left = start.x + static_cast<float>(i) * (width + gap);
        ImGui::SetCursorScreenPos(ImVec2(left, start.y));
        ImGui::BeginGroup();
        {
            ContentLimit limit(left + width);
            column(i);
        }
        ImGui::EndGroup();
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos(start);
    // A full-width Dummy as tall as the tallest column puts the cursor below the whole row.
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, bottom - start.y));
}

void begin_card(const Palette& palette) {
    // The common card: 16-point rounding, 22-point side margins and 20-point top and bottom
    // margins.
    begin_frame(palette.card_fill, palette.card_border, 16.0f, ImVec4(22.0f, 20.0f, 22.0f, 20.0f),
                true);
}

void end_card() { end_frame(); }

// Items are placed from the right edge leftwards. next() must come before each item, because it
// reads the height of the item drawn just before it.
RightToLeft::RightToLeft() {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    right_ = cursor.x + ImGui::GetContentRegionAvail().x;
    y_ = cursor.y;
    left_ = cursor.x;
}

void RightToLeft::next(float width) {
    if (!first_) line_height_ = std::max(line_height_, ImGui::GetItemRectSize().y);
    first_ = false;
    ImGui::SetCursorScreenPos(ImVec2(right_ - width, y_));
    // Moves the right edge left by this item's width plus one spacing, ready for the next item.
    right_ -= width + ImGui::GetStyle().ItemSpacing.x;
}

// Leaves a Dummy as tall as the tallest item at the row's left, so following content starts below
// the row; a row with no items adds nothing.
RightToLeft::~RightToLeft() {
    if (first_) return;
    line_height_ = std::max(line_height_, ImGui::GetItemRectSize().y);
    ImGui::SetCursorScreenPos(ImVec2(left_, y_));
    ImGui::Dummy(ImVec2(0.0f, line_height_));
}

WrapRow::WrapRow() {
    left_ = ImGui::GetCursorScreenPos().x;
    right_ = left_ + ImGui::GetContentRegionAvail().x;
}

void WrapRow::next(float width) {
    if (!first_) {
        const float x = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
        // SameLine only when the item fits before the right edge, with half a point of tolerance;
        // otherwise ImGui's normal new line starts a new row.
        if (x + width <= right_ + 0.5f) ImGui::SameLine();
    }
    first_ = false;
}

float button_width(std::string_view label) {
    // Matches kit_button: bold 13-point text plus the frame padding on both sides.
    return visible_width(label, 13.0f, true) + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Matches chip: bold 12.5-point text plus its 12-point side margins.
float chip_width(std::string_view label) { return visible_width(label, 12.5f, true) + 24.0f; }

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

void align_to_line(float height, float line_height) {
    // Centres an item of `height` on a taller line; a shorter line leaves the cursor where it is.
    if (line_height > height) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line_height - height) / 2);
}

// ---- headings and section requests ----------------------------------------------------------

void set_section_request(SectionRequest request) { state().section = std::move(request); }
std::optional<SectionRequest> section_request() { return state().section; }
void clear_section_request() { state().section.reset(); }

void section_heading(ImU32 title_colour, ImU32 subtitle_colour, std::string_view title,
                     std::optional<std::string_view> subtitle) {
    // The heading is noted and may take a pending scroll request, which makes it the target of a
    // "--section" start.
    text(title, 15.0f, title_colour, true);
    scroll_to_requested_section(title, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    note_item(title);
    if (subtitle) text(*subtitle, 13.0f, subtitle_colour);
}

void scroll_to_requested_section(std::string_view heading, ImVec2 min, ImVec2 max) {
    auto& request = state().section;
    if (!request) return;
    const auto now = kit_clock().monotonic();
    // If the clock steps backwards, the age counts as zero rather than negative.
    const auto age = now > request->made ? now - request->made : core::MonoTime::duration{};
    // An unmatched request expires after 3 seconds, so a later heading cannot take an old request.
    if (age > std::chrono::seconds(3)) {
        request.reset();
        return;
    }
    // Substring match on the lower-cased heading: "alerts" matches both "Alerts" and "Calendar
    // alerts", and the first matching heading drawn wins.
    if (core::unicode::to_lower(heading).find(request->section) == std::string::npos) return;
    (void)max;
    // The heading comes to rest 44 points below the top of the scroll area.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // SetScrollFromPosY takes a window-relative y; a ratio of 0 puts that y at the top of the
    // view.
    ImGui::SetScrollFromPosY(min.y - 44.0f - window->Pos.y, 0.0f);
    request.reset();
    // The scroll takes effect on the next frame, so one is requested right away.
    request_repaint();
}

// ---- widgets --------------------------------------------------------------------------------

bool filled_button(ImU32 fill, ImU32 text_colour, std::string_view label) {
    const ImU32 none = 0;
    // An outline of 0 turns the border off, so a filled button shows no theme outline.
    const bool clicked = kit_button(label, text_colour, 12.0f, 38.0f, &fill, &none);
    note_item(label);
    return clicked;
}

bool plain_button(ImU32 text_colour, std::string_view label) {
    const bool clicked = kit_button(label, text_colour, 12.0f, 38.0f, nullptr, nullptr);
    // Hovered and pressed buttons get the accent outline of the theme.
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        // Reads SliderGrab, which themed_style sets to the accent colour.
        const ImU32 accent = ImGui::GetColorU32(ImGuiCol_SliderGrab);
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            accent, 12.0f, 0, 1.0f);
    }
    note_item(label);
    return clicked;
}

bool choice_pill(const Palette& palette, std::string_view label, bool selected) {
    const ImU32 fill = selected ? palette.selected_fill : palette.chip_fill;
    const ImU32 outline = selected ? palette.accent : palette.card_border;
    // A selected pill gets the accent outline and selected colours; an unselected one gets the
    // card border and chip fill.
    const bool clicked = kit_button(label, selected ? palette.selected_text : palette.secondary_text,
                                    18.0f, 36.0f, &fill, &outline);
    note_item(label);
    return clicked;
}

void chip(std::string_view label, ImU32 fill, ImU32 text_colour) {
    // Shrink-wrapped (not full width), with 12-point side margins and 6-point top and bottom
    // margins.
    begin_frame(fill, 0, 16.0f, ImVec4(12.0f, 6.0f, 12.0f, 6.0f), false);
    text_line(label, 12.5f, text_colour, true);
    end_frame();
    note_item(label);
}

bool fold(const Palette& palette, std::string_view label, float size, bool strong, ImU32 colour,
          ImVec2 padding, bool open_at_first) {
    FontScope font_scope(size, strong);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // The header stays transparent until hovered or pressed.
    ImGui::PushStyleColor(ImGuiCol_Header, 0u);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, palette.chip_fill);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, palette.chip_fill);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
    // The open state is set only the first time this label's id is seen; afterwards ImGui keeps
    // the user's choice.
    ImGui::SetNextItemOpen(open_at_first, ImGuiCond_Once);
    const std::string text(label);
    const bool open = ImGui::CollapsingHeader(text.c_str());
    // Pops the 3 style variables and 4 colours pushed above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(4);
    hand_cursor_on_hover();
    note_item(label);
    return open;
}

bool toggle_switch(const char* id, ImU32 off_colour, ImU32 on_colour, bool on) {
    const ImVec2 size(42.0f, 24.0f);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // Returns the click only; the caller flips `on`. The knob sits 12 points from whichever end
    // matches `on`.
    const bool clicked = ImGui::InvisibleButton(id, size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), on ? on_colour : off_colour,
                      12.0f);
    const float cx = on ? min.x + size.x - 12.0f : min.x + 12.0f;
    dl->AddCircleFilled(ImVec2(cx, min.y + size.y / 2.0f), 9.0f, switch_knob, 24);
    hand_cursor_on_hover();
    note_item(id);
    return clicked;
}

std::string format_percent(float value) {
    // Rounds half away from zero: 0.8 gives "80%" and 0.125 gives "13%".
    return fmt::format("{}%", static_cast<long long>(std::lround(value * 100.0f)));
}

std::optional<float> parse_number(std::string_view text) {
    text = core::unicode::trim_white_space(text);
    if (text.empty()) return std::nullopt;
    // from_chars does not take a leading '+', so one is removed first.
    if (text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12abc" and "inf" are rejected.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<float> parse_percent(std::string_view text) {
    text = core::unicode::trim_white_space(text);
    while (!text.empty() && text.back() == '%') text.remove_suffix(1);
    // A blank before the sign stays: "80 %" is not a number.
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) return std::nullopt;
    auto number = parse_number(text);
    if (!number) return std::nullopt;
    const float value = *number / 100.0f;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool slider_row_body(const Palette& palette, std::string_view label, float& value, float min,
                     float max, bool percent) {
    SliderFormat format;
    // Percent values slide freely; other values snap to whole numbers and show without decimals.
    if (percent) {
        format.format = format_percent;
        format.parse = parse_percent;
    } else {
        format.step = 1.0f;
        format.format = [](float v) {
            return fmt::format("{}", static_cast<long long>(std::lround(v)));
        };
        format.parse = parse_number;
    }
    return slider_row_body(palette, label, value, min, max, format);
}

// Lays out label, track and value box on one line, all at `y`. `value` is written only when the
// row reports a change.
bool slider_row_body(const Palette& palette, std::string_view label, float& value, float min,
                     float max, const SliderFormat& format) {
    const std::string id(label);
    ImGui::PushID(id.c_str());
    const float line = ImGui::GetFrameHeight();
    const float y = ImGui::GetCursorPosY();

    const float x = ImGui::GetCursorPosX();
    const ImVec2 label_size = text_size(label, 13.0f);
    ImGui::SetCursorPosY(y + (line - label_size.y) / 2.0f);
    text_line(label, 13.0f, palette.secondary_text);
    ImGui::SameLine();
    // Tracks and value boxes of the rows of a card line up, whatever their labels' lengths.
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), x + slider_label_column), y));

    // Out-of-range input is clamped for display and editing, and it is written back only if the
    // user changes it.
    float copy = std::clamp(value, min, max);
    bool changed = false;
    // Dear ImGui's slider does the work; the track and knob are drawn here, thinner and rounder
    // than its own frame and grab.
    ImGui::SetNextItemWidth(220.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, 0u);
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, 0u);
    ImGui::PushStyleColor(ImGuiCol_Border, 0u);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 18.0f);
    const float before = copy;
    if (ImGui::SliderFloat("##slider", &copy, min, max, "", ImGuiSliderFlags_NoInput |
                                                                ImGuiSliderFlags_AlwaysClamp)) {
        if (format.step > 0.0f) {
            // Snaps to the step from `min`: with min 0 and step 1, 4.6 becomes 5.
            copy = std::clamp(min + std::round((copy - min) / format.step) * format.step, min, max);
        }
        changed = true;
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(6);
    {
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        // Dear ImGui keeps its grab inside the frame: its centre runs from half a grab in.
        const float inset = 2.0f + 9.0f;
        const float cy = (a.y + b.y) / 2.0f;
        const float x0 = a.x + inset;
        const float x1 = b.x - inset;
        auto knob_x = [&](float v) {
            // A range with max not above min puts the knob at the left end.
            return x0 + (x1 - x0) * (max > min ? (v - min) / (max - min) : 0.0f);
        };
        // Dear ImGui takes the value from the pointer as soon as the slider is pressed. A knob
        // pressed a little off its centre keeps its value until the pointer moves, so a press
        // and release changes nothing.
        const ImGuiID slider = ImGui::GetItemID();
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        auto& press = state().knob_press;
        if (ImGui::IsItemActivated()) {
            press.reset();
            // A press counts as on the knob within 10 points horizontally of where the knob was
            // before the press.
            if (std::fabs(pointer.x - knob_x(before)) <= 10.0f) {
                press = ContextState::KnobPress{slider, pointer, before};
            }
        }
        if (press && press->slider == slider) {
            // While the slider is held and the pointer has not moved at all, the old value is put
            // back and no change is reported. Any movement drops the press, and ImGui's value from
            // then on applies.
            if (ImGui::IsItemActive() && pointer.x == press->at.x && pointer.y == press->at.y) {
                copy = press->value;
                changed = false;
            } else {
                press.reset();
            }
        }
        const float kx = knob_x(copy);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // A 4-point track in the chip colour, filled with the accent up to the knob; the knob
        // grows from 9 to 10 points while hovered or held.
        dl->AddRectFilled(ImVec2(x0, cy - 2.0f), ImVec2(x1, cy + 2.0f), palette.chip_fill, 2.0f);
        dl->AddRectFilled(ImVec2(x0, cy - 2.0f), ImVec2(kx, cy + 2.0f), palette.accent, 2.0f);
        const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
        dl->AddCircleFilled(ImVec2(kx, cy), hot ? 10.0f : 9.0f, palette.accent, 24);
        dl->AddCircleFilled(ImVec2(kx, cy), 4.0f, switch_knob, 16);
    }
    hand_cursor_on_hover();
    note_item(label);

    // The value box beside the track: shows the value, takes typed text.
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    const ImGuiID box_id = ImGui::GetID("##value");
    auto& boxes = state().value_boxes;
    // While the box is being edited, the user's text stays in the map; otherwise it is replaced
    // every frame with the formatted value.
    const bool editing = ImGui::GetActiveID() == box_id;
    const std::string shown = format.format(copy);
    if (!editing) boxes[box_id] = shown;
    // Wide enough for "100%" plus 28 points, and never under 64 points.
    ImGui::SetNextItemWidth(std::max(64.0f, text_size("100%", 13.0f).x + 28.0f));
    {
        FontScope f(13.0f);
        ImGui::InputText("##value", &boxes[box_id], ImGuiInputTextFlags_AutoSelectAll);
    }
    // Typed text is read only when editing ends after a change. Text that does not parse leaves
    // the value as it was, and the box shows the formatted value again on the next frame.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        const auto typed = format.parse(boxes[box_id]);
        if (typed) {
            copy = std::clamp(*typed, min, max);
            changed = true;
        }
    }
    note_item(std::string(label) + " value");
    ImGui::PopID();
    if (changed) value = copy;
    return changed;
}

bool slider_row(const Palette& palette, std::string_view label, float& value, float min,
                float max, bool percent) {
    // The group makes the whole row one item for the layout that follows.
    ImGui::BeginGroup();
    const bool changed = slider_row_body(palette, label, value, min, max, percent);
    ImGui::EndGroup();
    return changed;
}

bool slider_row(const Palette& palette, std::string_view label, float& value, float min,
                float max, const SliderFormat& format) {
    ImGui::BeginGroup();
    const bool changed = slider_row_body(palette, label, value, min, max, format);
    ImGui::EndGroup();
    return changed;
}

// ---- saving ---------------------------------------------------------------------------------

void save_settings(SettingsApp& app, bool changed) {
    auto& s = state();
    // Changes add up in the pending flag until a write is attempted.
    if (changed) s.pending_save = true;
    if (!s.pending_save) return;
    const ImGuiIO& io = ImGui::GetIO();
    for (int b = 0; b < 5; ++b) {
        // While any of the five mouse buttons is down, the write waits, so dragging a slider
        // writes once on release.
        if (io.MouseDown[b]) return;  // the write waits for the release
    }
    s.pending_save = false;
    save_settings_now(app);
}

bool save_pending() { return state().pending_save; }

std::any& temporary_memory(std::string_view key) {
    // The first use of a key creates an empty std::any; entries are kept per context.
    return state().temporary[std::string(key)];
}

namespace {

// The one way the window writes: the user's change (and the source entry edit, when there is
// one) made over config.toml as it is on disk now, which may hold changes of a sign-in, the tray
// menu or a hand edit. Nothing is written when nothing changed, nor over a file that does not
// load; the change then stays in the window.
bool write_change(SettingsApp& app, std::optional<config::SourceEdit> edit) {
    // The change is the difference between the window's config and the last config it read from
    // disk.
    auto change = pending_change(app.config_on_disk, app.config);
    change.source = std::move(edit);
    if (change.empty()) return true;
    auto saved = config::save_change(change);
    if (!saved) {
        // Only an unreadable file shows its error in the window; every failure goes to standard
        // error and returns false, keeping the change.
        if (saved.error().unreadable) app.config_error = saved.error().text();
        (void)platform::write_standard_error(
            fmt::format("failed to save config: {}\n", saved.error().text()));
        return false;
    }
    // Both copies take the saved file's config, so the next difference starts empty; the stamp
    // records the file as saved.
    app.config = saved->file.config;
    app.config_on_disk = std::move(saved->file.config);
    app.config_stamp = saved->stamp;
    app.config_error.reset();
    return true;
}

}  // namespace

bool save_settings_now(SettingsApp& app) { return write_change(app, std::nullopt); }

bool save_source_edit(SettingsApp& app, config::SourceEdit edit) {
    return write_change(app, std::move(edit));
}

// ---- frame services -------------------------------------------------------------------------

void request_repaint_after(std::chrono::milliseconds delay) {
    auto& s = state();
    const auto at = kit_clock().monotonic() + delay;
    // Keeps the earliest deadline: a 500 ms request after a 100 ms one leaves 100 ms.
    if (!s.repaint || at < *s.repaint) s.repaint = at;
}

void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }

// One-shot: each call returns the deadline and clears it.
std::optional<core::MonoTime> take_repaint_deadline() {
    auto& s = state();
    auto deadline = s.repaint;
    s.repaint.reset();
    return deadline;
}

void set_kit_clock(const core::Clock* clock) { g_clock = clock; }
const core::Clock& kit_clock() { return g_clock ? *g_clock : core::system_clock(); }

void note_item(std::string_view name) {
    // The rectangle is that of the last item drawn, so this must be called right after the item it
    // names.
    if (g_probe) g_probe->item(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void set_item_probe(ItemProbe* probe) { g_probe = probe; }

void forget_context_state(ImGuiContext* context) {
    states().erase(context);
    forget_textures(context);
    // Also drops the font set of the context's atlas; a null context only loses its own map
    // entries.
    if (context) font_sets().erase(context->IO.Fonts);
}

}  // namespace wrenbell_settings
