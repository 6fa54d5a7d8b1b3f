// The look every page of the settings window shares and the small widgets they are all made of:
// the colour sets, the style edits, text at a chosen size, the settings card, headings that can be
// scrolled to, buttons, pills, chips, the on/off switch, the slider row with its value box, the
// deferred save, and the row layouts Dear ImGui lacks (right to left, wrapping).
//
// Everything here runs on the GUI thread inside a frame (between ImGui::NewFrame and
// ImGui::Render) and draws into the current ImGui window.
#pragma once

#include <imgui.h>

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings_change.hpp"
#include "core/clock.hpp"

namespace wrenbell_settings {

struct SettingsApp;

// An opaque colour, 0xRRGGBB.
constexpr ImU32 rgb(unsigned hex) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}

// The window's colour set, rebuilt every frame from the current theme.
struct Palette {
    ImU32 window_fill;     // page background
    ImU32 card_fill;       // settings cards, tour cards
    ImU32 card_border;     // 1-point outlines of cards and unselected pills
    ImU32 heading_text;    // headings, titles, plain-button lettering, primary text
    ImU32 secondary_text;  // subtitles, body text, slider labels, unselected pills
    ImU32 muted_text;      // quiet notes, the off state of switches
    ImU32 accent;          // filled buttons, switch on, selected pill outline
    ImU32 on_accent;       // lettering on accent fills
    ImU32 selected_fill;   // selected pill, badges, highlighted rows
    ImU32 selected_text;   // lettering on selected_fill
    ImU32 chip_fill;       // unselected pills, neutral chips
    ImU32 warning;         // notes about problems

    static Palette dark();
    static Palette light();
};

// The knob of the on/off switch, the same in both themes.
inline constexpr ImU32 switch_knob = rgb(0xF7FAFF);

// ---- Text -----------------------------------------------------------------------------------

// Named text sizes of the window (points).
inline constexpr float text_small = 12.0f;
inline constexpr float text_body = 14.0f;
inline constexpr float text_button = 13.5f;
inline constexpr float text_heading = 22.0f;

// Builds the window's fonts into the current context's atlas: Inter regular and semi-bold
// ("strong") through FreeType at every size the pages use, with the typographic characters the
// texts hold (… – — − × · and the Latin-1 and Latin Extended-A letters). Call before the
// renderer uploads the atlas.
void load_fonts(ImGuiIO& io);

// The loaded font closest to `size` points, regular or strong.
ImFont* font(float size, bool strong = false);

// Text styles at the given size and colour. `text` wraps at the right edge of the content area;
// `text_line` never wraps.
void text(std::string_view s, float size, ImU32 colour, bool strong = false);
void text_line(std::string_view s, float size, ImU32 colour, bool strong = false);
// A one-line label centred vertically in a row of `line_height` (a row of kit buttons is 38),
// taking that whole height as its item.
void text_in_row(std::string_view s, float size, ImU32 colour, float line_height);
// Text wrapped at `width`, at the cursor, as one item of its own size. Unlike `text` it stays
// where the cursor was put: ImGui moves text placed after a taller item on its line down to
// that item's baseline.
void text_box(std::string_view s, float size, ImU32 colour, float width);
// The size of the text, wrapped at `wrap_width` when that is above 0.
ImVec2 text_size(std::string_view s, float size, bool strong = false, float wrap_width = 0.0f);

// The product's logo, which load_fonts puts into the font atlas (so every renderer uploads it with
// the text): its place in the atlas texture and its size in pixels. Nothing before load_fonts.
struct AtlasImage {
    ImTextureID texture;
    ImVec2 uv0;
    ImVec2 uv1;
    ImVec2 size;
};
std::optional<AtlasImage> logo_image();

// Scoped font change for raw ImGui calls: `FontScope f(13, true); ImGui::Button(...)`.
class FontScope {
  public:
    FontScope(float size, bool strong = false);
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// ---- Style ----------------------------------------------------------------------------------

// Dear ImGui's standard dark or light look with the window's colours.
ImGuiStyle themed_style(bool dark);
// Spacing, button margins and scroll bars of the window, applied to one style.
void apply_style_tweaks(ImGuiStyle& style);

// ---- Layout helpers -------------------------------------------------------------------------

// The settings card: fill card_fill, 1-point card_border outline, corner radius 16, margins
// 22 left and right, 20 top and bottom, as wide as the space available.
void begin_card(const Palette& palette);
void end_card();
class Card {
  public:
    explicit Card(const Palette& palette) { begin_card(palette); }
    ~Card() { end_card(); }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
};

// A framed block of any fill, outline, rounding and margins (left, top, right, bottom); the
// card above is one of these. With `full_width` false the frame hugs its content.
void begin_frame(ImU32 fill, ImU32 outline, float rounding, ImVec4 margins, bool full_width);
void end_frame();

// Content, wrapped text and full-width items of the current window end at `right` (screen x)
// while this lives.
class ContentLimit {
  public:
    explicit ContentLimit(float right);
    ~ContentLimit();
    ContentLimit(const ContentLimit&) = delete;
    ContentLimit& operator=(const ContentLimit&) = delete;

  private:
    float saved_content_max_x_ = 0.0f;
    float saved_work_max_x_ = 0.0f;
};

// `count` columns of equal width side by side, the style's item spacing between them; `column`
// draws column i. The block is as tall as its tallest column.
void equal_columns(int count, const std::function<void(int)>& column);

// A row laid out from the right edge of the content area leftwards: items given in order
// appear right to left. Items between begin and end are placed with `RightToLeft::next`
// before each one, given that item's width.
class RightToLeft {
  public:
    RightToLeft();
    ~RightToLeft();
    // Places the cursor for the next item of `width` points.
    void next(float width);

  private:
    float left_ = 0.0f;
    float right_ = 0.0f;
    float y_ = 0.0f;
    float line_height_ = 0.0f;
    bool first_ = true;
};

// Items placed left to right that start a new line when the next one would cross the right edge
// of the content area. Call `next` with each item's width before drawing it.
class WrapRow {
  public:
    WrapRow();
    void next(float width);

  private:
    float left_ = 0.0f;
    float right_ = 0.0f;
    bool first_ = true;
};

// The width a kit button or pill with this text will take.
float button_width(std::string_view label);
// The width of a chip with this text.
float chip_width(std::string_view label);

// Vertical space of `points` between the item above and the next, on top of the style's item
// spacing.
void add_space(float points);

// Places the next item so that a block of `height` points is centred vertically on the current
// line of `line_height`.
void align_to_line(float height, float line_height);

// ---- Headings and section requests ----------------------------------------------------------

// A request to scroll a section into view: the lower-cased section text and when it was made.
struct SectionRequest {
    std::string section;
    core::MonoTime made;
};

void set_section_request(SectionRequest request);
std::optional<SectionRequest> section_request();
void clear_section_request();

// Title at 15 points, strong, then the subtitle at 13 points when given. The title takes part in
// scroll_to_requested_section.
void section_heading(ImU32 title_colour, ImU32 subtitle_colour, std::string_view title,
                     std::optional<std::string_view> subtitle = std::nullopt);

// Scrolls the enclosing scroll area so that the heading just drawn (its rectangle `min`..`max`)
// comes to rest 44 points below the top, when a request younger than 3 s names it.
void scroll_to_requested_section(std::string_view heading, ImVec2 min, ImVec2 max);

// ---- Widgets --------------------------------------------------------------------------------

// Buttons return true in the frame of a click (released over the button).
bool filled_button(ImU32 fill, ImU32 text_colour, std::string_view label);
bool plain_button(ImU32 text_colour, std::string_view label);
bool choice_pill(const Palette& palette, std::string_view label, bool selected);
void chip(std::string_view label, ImU32 fill, ImU32 text_colour);
// A fold: a collapsing header with its title at `size` points in `colour`, no fill until hovered,
// `padding` around the title. Open at first when `open_at_first`, then as the user leaves it;
// `label` may carry a "##" identifier part. True while open.
bool fold(const Palette& palette, std::string_view label, float size, bool strong, ImU32 colour,
          ImVec2 padding, bool open_at_first = false);
// `id` tells switches apart (unique in the current ID scope); returns true when clicked.
bool toggle_switch(const char* id, ImU32 off_colour, ImU32 on_colour, bool on);

// The width of a slider row's label column: every track starts this far from the row's left
// edge (further only behind a longer label), so rows line up.
inline constexpr float slider_label_column = 72.0f;

// A labelled slider over [min, max] with a value box that can be typed into. Returns true and
// writes `value` when the user changed it in this frame; otherwise `value` is left as it is,
// even outside the range. In percent form the box shows and reads percentages.
bool slider_row(const Palette& palette, std::string_view label, float& value, float min,
                float max, bool percent);
bool slider_row_body(const Palette& palette, std::string_view label, float& value, float min,
                     float max, bool percent);

// How a slider row shows its value and reads typed text.
struct SliderFormat {
    float step = 0.0f;  // the slider moves in steps of this from `min`; 0: freely
    std::function<std::string(float)> format;
    std::function<std::optional<float>(std::string_view)> parse;  // nothing: the text is refused
};
bool slider_row(const Palette& palette, std::string_view label, float& value, float min,
                float max, const SliderFormat& format);
bool slider_row_body(const Palette& palette, std::string_view label, float& value, float min,
                     float max, const SliderFormat& format);

// "35%" for 0.35.
std::string format_percent(float value);
// "80", " 80 ", "80%%" -> 0.8; nothing for text that is not a finite number.
std::optional<float> parse_percent(std::string_view text);
// A finite number typed into a value box, or nothing.
std::optional<float> parse_number(std::string_view text);

// ---- Saving ---------------------------------------------------------------------------------

// Writes the configuration once no pointer button is held, when this frame or an earlier one
// changed something. Sections with sliders call it once per frame after drawing.
void save_settings(SettingsApp& app, bool changed);
// Writes the configuration now (click-only sections). False when the write failed (the failure
// is on standard error, the change stays in memory).
bool save_settings_now(SettingsApp& app);
// Writes the change of one calendar source entry (with any other pending change) to the file as
// it is now. False when it was not written.
bool save_source_edit(SettingsApp& app, config::SourceEdit edit);
bool save_pending();

// ---- Frame services -------------------------------------------------------------------------

// Asks for another frame within `delay` at the latest (the earliest request of a frame wins).
void request_repaint_after(std::chrono::milliseconds delay);
void request_repaint();

// The clock of section requests and repaints; tests pass their own.
void set_kit_clock(const core::Clock* clock);
const core::Clock& kit_clock();

// Registers the item just drawn under a name, so that tests can find and click it. Kit widgets
// register themselves under their text (switches under their id); pages call it after the raw
// ImGui widgets they want to reach.
void note_item(std::string_view name);

// What note_item reports to: the test harness installs one; nothing is recorded otherwise.
class ItemProbe {
  public:
    virtual ~ItemProbe() = default;
    virtual void item(std::string_view name, ImVec2 min, ImVec2 max) = 0;
};
void set_item_probe(ItemProbe* probe);

// Per-context state of the kit (pending save, section request, repaint deadline). The window
// and the test harness call this when they destroy their ImGui context.
void forget_context_state(ImGuiContext* context);

// Small state of the window that need not outlive it (the outcome of the last test-reminder
// request, ...), under fixed keys; empty until first set. Every page of the window sees the same
// value under a key.
std::any& temporary_memory(std::string_view key);

// The earliest repaint any code asked for since the last call, and forgets it.
std::optional<core::MonoTime> take_repaint_deadline();

}  // namespace wrenbell_settings
