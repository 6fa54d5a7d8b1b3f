/*
 * Tests the settings widget kit. It checks percent text parsing and formatting, font glyph
 * coverage, widget sizes and row layout, and how settings reach config.toml. KitPage builds a
 * small page of kit widgets over a SettingsApp in a sandboxed config folder. Toggles and pills
 * save at once, while the slider's change flag goes to save_settings, which holds the write until
 * a drag is released. The section-request test sets a manual kit clock, so a request's age is
 * exact, and clears it again at the end.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "settings/harness/page_state.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::UiHarness;
using testing_support::ScopedConfigHome;

// Spaces around the text are trimmed, and one or more '%' may follow the number directly; the
// result is divided by 100, so " 35.5% " gives 0.355. A space before '%', trailing letters,
// non-finite values and values beyond float range such as 1e40 are all rejected.
TEST(Percent, ParsesTypedText) {
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"80", 0.8f},        {"80%", 0.8f},       {"80%%", 0.8f},     {"  80  ", 0.8f},
        {" 35.5% ", 0.355f}, {"80 %", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt},
        {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
        {"-inf%", std::nullopt}, {"1e40", std::nullopt}, {"12abc", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_percent(c.text);
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_FLOAT_EQ(*parsed, *c.value) << c.text;
        }
    }
}

// Values are rounded, not truncated: 0.35f is slightly under 0.35, and times 100 it is 34.99…,
// which still shows as "35%". 0.004 becomes 0.4 and so shows "0%".
TEST(Percent, FormatsWholePercent) {
    EXPECT_EQ(format_percent(0.2f), "20%");
    EXPECT_EQ(format_percent(1.0f), "100%");
    EXPECT_EQ(format_percent(0.35f), "35%");
    EXPECT_EQ(format_percent(0.004f), "0%");
}

TEST(Fonts, EverySizeHasTheTypographicMarks) {
    UiHarness ui;
    // Every listed size, in both weights, must have each mark as a real glyph, not a fallback, and
    // each font must be exactly the requested size.
    for (float size : {12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 15.0f, 22.0f}) {
        for (bool strong : {false, true}) {
            ImFont* f = font(size, strong);
            EXPECT_FLOAT_EQ(f->FontSize, size);
            for (ImWchar c : {u'\u2026', u'\u2013', u'\u2014', u'\u2212', u'\u00D7', u'\u00B7',
                              u'\u00E9', u'\u2019'}) {
                EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << size << " " << strong << " " << c;
            }
        }
    }
    EXPECT_NE(font(13.0f, true), font(13.0f, false));
}

// A page made of the kit's widgets over a SettingsApp, as the sections will be.
struct KitPage {
    ScopedConfigHome home;
    std::optional<SettingsApp> app;
    UiHarness ui;
    bool slider_changed_last = false;

    KitPage() {
        app.emplace(settings_test::startup_from_disk(), WindowCommands{});
    }

    void draw() {
        const Palette p = Palette::dark();
        Card card(p);
        section_heading(p.heading_text, p.secondary_text, "Bubbles", "How bubbles look.");
        if (toggle_switch("pop sound", p.muted_text, p.accent, app->config.pop_sound)) {
            app->config.pop_sound = !app->config.pop_sound;
            save_settings_now(*app);
        }
        WrapRow row;
        for (config::DisplayMode mode : {config::DisplayMode::VisualOnly, config::DisplayMode::Concise,
                          config::DisplayMode::Verbose}) {
            const char* label = mode == config::DisplayMode::VisualOnly ? "Visual only"
                                : mode == config::DisplayMode::Concise   ? "Concise"
                                                                         : "Verbose";
            row.next(button_width(label));
            if (choice_pill(p, label, app->config.display_mode == mode)) {
                app->config.display_mode = mode;
                save_settings_now(*app);
            }
        }
        // slider_row reports a change on each frame of a drag; save_settings gets that flag and
        // defers the write while the drag lasts.
        slider_changed_last =
            slider_row(p, "Opacity", app->config.bubble_opacity, 0.2f, 1.0f, true);
        save_settings(*app, slider_changed_last);
    }

    UiHarness::Draw page() {
        return [this] { draw(); };
    }

    config::Config on_disk() { return settings_test::config_on_disk(); }
};

TEST(KitWidgets, ClicksChangeTheSettingAndSaveAtOnce) {
    KitPage page;
    page.ui.click("pop sound", page.page());
    EXPECT_TRUE(page.on_disk().pop_sound);
    page.ui.click("Verbose", page.page());
    EXPECT_EQ(page.on_disk().display_mode, config::DisplayMode::Verbose);
    page.ui.click("pop sound", page.page());
    EXPECT_FALSE(page.on_disk().pop_sound);
    // After its own writes, the app's stamp equals the file's.
    EXPECT_EQ(page.app->config_stamp, config::file_stamp());
}

TEST(KitWidgets, ShapesAndSizes) {
    KitPage page;
    page.ui.frame(page.page());
    const auto sw = page.ui.find("pop sound");
    EXPECT_FLOAT_EQ(sw.width(), 42.0f);
    EXPECT_FLOAT_EQ(sw.height(), 24.0f);
    EXPECT_FLOAT_EQ(page.ui.find("Verbose").height(), 36.0f);
    // The pills share one row while they fit.
    EXPECT_FLOAT_EQ(page.ui.find("Concise").min.y, page.ui.find("Verbose").min.y);
    // Card margins: 22 points in from the card's left edge, 20 down from its top.
    EXPECT_NEAR(page.ui.find("Bubbles").min.x, ImGui::GetStyle().WindowPadding.x + 22.0f, 0.5f);
    // The heading's top-left corner is measured against the window padding plus the card's margin.
    EXPECT_NEAR(page.ui.find("Bubbles").min.y, ImGui::GetStyle().WindowPadding.y + 20.0f, 0.5f);
}

// The centre of the vertices drawn in one colour: where the switch's knob is.
ImVec2 centre_of_colour(ImU32 colour) {
    ImVec2 sum(0, 0);
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            if (v.col != colour) continue;
            sum.x += v.pos.x;
            sum.y += v.pos.y;
            ++n;
        }
    }
    return n ? ImVec2(sum.x / n, sum.y / n) : ImVec2(-1, -1);
}

TEST(KitWidgets, SwitchKnobSitsTwelvePointsInFromTheSideOfItsState) {
    for (bool on : {false, true}) {
        UiHarness ui;
        ui.frame([&] { toggle_switch("s", rgb(0x101010), rgb(0x202020), on); });
        const auto rect = ui.find("s");
        const ImVec2 knob = centre_of_colour(switch_knob);
        // With a switch 24 high, the knob's centre sits 12 in from the side it rests on and 12
        // down from the top.
        EXPECT_NEAR(knob.x, on ? rect.max.x - 12.0f : rect.min.x + 12.0f, 0.5f) << on;
        EXPECT_NEAR(knob.y, rect.min.y + 12.0f, 0.5f) << on;
    }
}

TEST(KitWidgets, WrapRowBreaksWhenTheNextItemWouldCrossTheEdge) {
    // In a 200-wide window, One and Two share a row, Four wraps, and no chip crosses the right
    // edge.
    UiHarness ui(ImVec2(200, 400));
    const Palette p = Palette::dark();
    auto page = [&] {
        WrapRow row;
        for (const char* label : {"One", "Two", "Three", "Four"}) {
            row.next(chip_width(label));
            chip(label, p.chip_fill, p.secondary_text);
        }
    };
    ui.frame(page);
    EXPECT_FLOAT_EQ(ui.find("One").min.y, ui.find("Two").min.y);
    EXPECT_GT(ui.find("Four").min.y, ui.find("One").min.y);
    EXPECT_LE(ui.find("Three").max.x, 200.0f);
}

TEST(KitWidgets, RightToLeftRowPlacesItemsFromTheRightEdge) {
    UiHarness ui(ImVec2(400, 300));
    const Palette p = Palette::dark();
    auto page = [&] {
        RightToLeft row;
        row.next(button_width("Close"));
        plain_button(p.heading_text, "Close");
        row.next(button_width("Open"));
        filled_button(p.accent, p.on_accent, "Open");
    };
    ui.frame(page);
    // The first item placed goes flush against the right edge inside the window padding; the next
    // one goes to its left on the same row.
    const float right = 400.0f - ImGui::GetStyle().WindowPadding.x;
    EXPECT_NEAR(ui.find("Close").max.x, right, 1.0f);
    EXPECT_LT(ui.find("Open").max.x, ui.find("Close").min.x);
    EXPECT_FLOAT_EQ(ui.find("Open").min.y, ui.find("Close").min.y);
}

TEST(SliderRow, DragWritesOnceAfterTheRelease) {
    KitPage page;
    page.ui.frame(page.page());
    const auto before = page.app->config_stamp;
    const auto track = page.ui.find("Opacity");
    int saves_during_drag = 0;
    page.ui.move_to(track.centre(), page.page());
    page.ui.press(page.page());
    for (int i = 1; i <= 10; ++i) {
        // The pointer moves 8 points each step for 10 steps. During the drag the file stamp must
        // not change and save_pending stays true, and the release writes once.
        page.ui.move_to(ImVec2(track.centre().x + 8.0f * i, track.centre().y), page.page());
        if (config::file_stamp() != before) ++saves_during_drag;
    }
    EXPECT_EQ(saves_during_drag, 0);
    EXPECT_TRUE(save_pending());
    page.ui.release(page.page());
    EXPECT_FALSE(save_pending());
    EXPECT_NE(config::file_stamp(), before);
    EXPECT_GT(page.on_disk().bubble_opacity, 0.7f);
    EXPECT_FLOAT_EQ(page.on_disk().bubble_opacity, page.app->config.bubble_opacity);
}

// A control that ends where it started writes nothing: a knob pressed and let go (a little off
// its centre, as a hand does), or dragged away and back to where it was.
TEST(SliderRow, AValueThatEndsWhereItStartedIsNotWritten) {
    KitPage page;
    page.ui.frame(page.page());
    const auto track = page.ui.find("Opacity");
    // The knob's centre at 0.7 of 0.2..1.0; the track runs from 11 points in on either side.
    const float knob = track.min.x + 11.0f + (track.max.x - track.min.x - 22.0f) * 0.625f;
    const auto before = config::file_stamp();
    // A press a few points off the knob's centre does not jump the value to the pointer, so 0.7
    // survives each press and release.
    for (const float off_centre : {-4.0f, 0.0f, 3.0f}) {
        page.ui.move_to(ImVec2(knob + off_centre, track.centre().y), page.page());
        page.ui.press(page.page());
        page.ui.release(page.page());
        page.ui.frame(page.page());
        EXPECT_FLOAT_EQ(page.app->config.bubble_opacity, 0.7f) << off_centre;
    }
    page.ui.move_to(ImVec2(knob, track.centre().y), page.page());
    page.ui.press(page.page());
    // The drag goes 60 points out and returns half a point from the start; the value must round
    // back to the original, so no write happens.
    page.ui.move_to(ImVec2(knob + 60.0f, track.centre().y), page.page());
    page.ui.move_to(ImVec2(knob + 0.5f, track.centre().y), page.page());
    page.ui.release(page.page());
    page.ui.frame(page.page());
    EXPECT_EQ(config::file_stamp(), before);
}

// Values the window writes are the short decimals of the precision it holds them to, and the
// rest of the file keeps its text.
TEST(SliderRow, WritesTheShortDecimalOfItsPrecision) {
    KitPage page;
    page.ui.frame(page.page());
    const auto track = page.ui.find("Opacity");
    // 0.3137 of the inner track gives 0.2 + 0.8 × 0.3137 ≈ 0.451, which is held to 0.45 and
    // written as "0.45", not as a long float expansion.
    page.ui.move_to(ImVec2(track.min.x + 11.0f + (track.max.x - track.min.x - 22.0f) * 0.3137f,
                           track.centre().y),
                    page.page());
    page.ui.press(page.page());
    page.ui.release(page.page());
    page.ui.frame(page.page());
    const auto text = testing_support::read_text(page.home.data_dir() / "config.toml");
    const auto line = text.substr(text.find("bubble_opacity = "));
    EXPECT_EQ(line.substr(0, line.find('\n')), "bubble_opacity = 0.45");
    // A long number already present in the file keeps its exact text after the save.
    EXPECT_NE(text.find("    0.23100000619888306,\n"), std::string::npos) << text;
    EXPECT_FLOAT_EQ(page.app->config.bubble_opacity, 0.45f);
}

TEST(SliderRow, ValueBoxTakesFiniteNumbersOnly) {
    const struct {
        const char* typed;
        float expected;
    } cases[] = {
        {"80", 0.8f},  {"45%", 0.45f}, {"nan", 0.7f}, {"inf", 0.7f},
        {"500", 1.0f},  // clamped into the range
        {"5", 0.2f},
    };
    for (const auto& c : cases) {
        KitPage page;
        page.ui.click("Opacity value", page.page());
        page.ui.type(c.typed, page.page());
        page.ui.click("Bubbles", page.page());  // leave the field
        EXPECT_FLOAT_EQ(page.app->config.bubble_opacity, c.expected) << c.typed;
        EXPECT_FLOAT_EQ(page.on_disk().bubble_opacity, c.expected) << c.typed;
    }
}

TEST(SliderRow, ShowsAnOutOfRangeValueAtTheLimitButKeepsIt) {
    UiHarness ui;
    const Palette p = Palette::dark();
    float opacity = 1.5f;
    bool changed = true;
    // Two frames are drawn with 1.5, above the 1.0 limit; the slider must neither report a change
    // nor clamp the stored value.
    ui.frame([&] { changed = slider_row(p, "Opacity", opacity, 0.2f, 1.0f, true); });
    ui.frame([&] { changed = slider_row(p, "Opacity", opacity, 0.2f, 1.0f, true); });
    EXPECT_FALSE(changed);
    EXPECT_FLOAT_EQ(opacity, 1.5f);
}

TEST(SaveSettings, NothingPendingWritesNothing) {
    KitPage page;
    const auto before = config::file_stamp();
    page.ui.frame([&] { save_settings(*page.app, false); });
    EXPECT_EQ(config::file_stamp(), before);
}

TEST(SaveSettings, OutsideChangeMadeBeforeTheClickIsKept) {
    KitPage page;
    page.ui.frame(page.page());
    // A sign-in appends a source behind the window's back.
    auto outside = page.on_disk();
    outside.calendar_sources.push_back(config::ConfiguredCalendarSource{config::OAuthSource{"google", "a@example.com"}});
    // The source is saved straight to disk, so the window's own config does not have it yet.
    ASSERT_TRUE(config::save(outside).has_value());
    page.ui.click("Verbose", page.page());
    const auto disk = page.on_disk();
    ASSERT_EQ(disk.calendar_sources.size(), 1u);
    EXPECT_EQ(disk.display_mode, config::DisplayMode::Verbose);
    // The window's save keeps the source added on disk, and its own config now has it too.
    EXPECT_EQ(page.app->config.calendar_sources.size(), 1u);
}

struct HeadingCase {
    const char* request;
    std::chrono::milliseconds age;
    std::vector<const char*> headings;
    // Empty means no heading should be scrolled to.
    std::optional<int> scrolled_to;  // index into headings
};

// Matching ignores case and looks for the request anywhere in the heading, taking the first match:
// "s" picks "Alerts" over "Sounds". A request longer than the heading, such as "calendars" against
// "Calendar", matches nothing. A request aged exactly 3000 ms still applies, while 3500 ms has
// expired.
TEST(SectionRequest, ScrollsToTheFirstYoungMatchingHeading) {
    const HeadingCase cases[] = {
        {"alert", std::chrono::milliseconds(0), {"Calendars", "Alerts", "Sounds"}, 1},
        {"sound", std::chrono::milliseconds(0), {"Calendars", "Alerts", "Sounds"}, 2},
        {"calendars", std::chrono::milliseconds(0), {"Calendar", "Alerts"}, std::nullopt},
        {"alerts", std::chrono::milliseconds(3000), {"Calendars", "Alerts"}, 1},
        {"alerts", std::chrono::milliseconds(3500), {"Calendars", "Alerts"}, std::nullopt},
        {"s", std::chrono::milliseconds(0), {"Alerts", "Sounds"}, 0},
    };
    for (const auto& c : cases) {
        testing_support::ManualClock clock;
        set_kit_clock(&clock);
        UiHarness ui(ImVec2(640, 400));
        set_section_request(SectionRequest{c.request, clock.monotonic()});
        clock.advance(c.age);
        const Palette p = Palette::dark();
        std::vector<float> tops(c.headings.size());
        float scroll = 0.0f;
        auto page = [&] {
            for (std::size_t i = 0; i < c.headings.size(); ++i) {
                // The 900-point spacers put every heading outside the 400-high view, so any scroll
                // shows the request was acted on.
                ImGui::Dummy(ImVec2(10, 900));
                section_heading(p.heading_text, p.secondary_text, c.headings[i]);
                // Each heading's top is turned into content coordinates by adding back the current
                // scroll.
                tops[i] = ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            }
            ImGui::Dummy(ImVec2(10, 900));
            scroll = ImGui::GetScrollY();
        };
        ui.frame(page);
        // The request is used up once it scrolls or once it is older than 3 s; a young request
        // that matches nothing stays waiting.
        const bool used_up = c.scrolled_to || c.age > std::chrono::seconds(3);
        EXPECT_EQ(section_request().has_value(), !used_up) << c.request;
        ui.frame(page);
        ui.frame(page);
        if (c.scrolled_to) {
            // The page stops with the matched heading 44 points below the top of the view; the two
            // extra frames let the scroll settle.
            EXPECT_NEAR(scroll, tops[static_cast<std::size_t>(*c.scrolled_to)] - 44.0f, 1.0f)
                << c.request;
        } else {
            EXPECT_FLOAT_EQ(scroll, 0.0f) << c.request;
        }
        // The kit clock is cleared so the next case and later tests do not see this case's clock.
        set_kit_clock(nullptr);
    }
}

}  // namespace
