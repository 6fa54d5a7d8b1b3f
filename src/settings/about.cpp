/*
 * Draws the settings page's closing rows and carries out the licence link. The about row puts the
 * save note at the left and the product line at the right of the same row, both centred on the
 * taller text. The link is an invisible button whose text and underline are drawn by hand. A click
 * runs write_license_texts, which writes the built-in licence bytes into a private folder, then
 * hands the HTML path to open_in_background. That function uses the opener installed through
 * set_external_opener when one is set, reading it under a mutex shared with the setter, and
 * otherwise opens the target from a detached thread.
 */
#include "settings/about.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <mutex>

#include "build_settings.hpp"
#include "config/paths.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace assets {
extern const unsigned char font_licenses[];
extern const std::size_t font_licenses_size;
extern const unsigned char third_party_licenses[];
extern const std::size_t third_party_licenses_size;
}  // namespace assets

namespace wrenbell_settings {
namespace {

// Guards custom_opener between set_external_opener and open_in_background.
std::mutex opener_mutex;
ExternalOpener custom_opener;

// Top of an item of height item_h centred in a row: top 100, row 20 and item 14 give 103.
float centred_y(float top, float row_h, float item_h) { return top + (row_h - item_h) / 2.0f; }

}  // namespace

void open_in_background(std::string target) {
    // The opener is copied under the lock and called after the lock is released, so a slow opener
    // never holds the mutex and a concurrent set_external_opener cannot swap it mid-call.
    ExternalOpener opener;
    {
        std::lock_guard lock(opener_mutex);
        opener = custom_opener;
    }
    if (opener) {
        opener(target);
        return;
    }
    // The desktop's handler may take a while to start (a browser). Without a thread nothing is
    // opened, as when the handler fails.
    (void)platform::spawn_detached_thread(
        "open-url", platform::DEFAULT_THREAD_STACK_BYTES,
        [target = std::move(target)] { (void)platform::open_url(target); });
}

std::string about_text() {
    return fmt::format("{} {} \u00B7 {}", build_settings::product_name, build_settings::version,
                       build_settings::copyright);
}

std::string_view font_licenses_text() {
    return {reinterpret_cast<const char*>(assets::font_licenses), assets::font_licenses_size};
}

std::string_view third_party_licenses_text() {
    return {reinterpret_cast<const char*>(assets::third_party_licenses),
            assets::third_party_licenses_size};
}

void show_about_line(ImU32 muted_text) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const std::string about = about_text();
    // The row is as tall as the taller of the two texts, and the about text is centred on it.
    const float row_h =
        std::max(text_size("Changes save automatically.", 12.0f).y, text_size(about, 12.0f).y);
    text_line("Changes save automatically.", 12.0f, muted_text);
    note_item("Changes save automatically.");
    // Back to the row's start, so the about text shares the line, placed from the right.
    ImGui::SetCursorScreenPos(start);
    {
        RightToLeft row;
        const ImVec2 size = text_size(about, 12.0f);
        row.next(size.x);
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x, centred_y(start.y, row_h, size.y)));
        text_line(about, 12.0f, muted_text);
        note_item("about");
    }
}

void open_license_texts(ImU32 link_colour) {
    static constexpr const char* label = "Open-source licenses";
    const ImVec2 size = text_size(label, 12.0f);
    bool clicked = false;
    {
        RightToLeft row;
        row.next(size.x);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The button only detects the click and hover; its text and underline are drawn on the
        // window's draw list below.
        clicked = ImGui::InvisibleButton("##open-licenses", size);
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        note_item(label);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImFont* f = font(12.0f);
        dl->AddText(f, f->FontSize, at, link_colour, label);
        // Flooring and adding half a pixel puts the one-pixel line on a pixel centre, one pixel
        // above the text's bottom, so it does not blur across two rows of pixels.
        const float underline = std::floor(at.y + size.y - 1.0f) + 0.5f;
        dl->AddLine(ImVec2(at.x, underline), ImVec2(at.x + size.x, underline), link_colour, 1.0f);
    }
    if (!clicked) return;
    // Failures end the action quietly: there is nothing the user could do about them here.
    auto written = write_license_texts(config::local_data_dir());
    if (!written) return;
    open_in_background(written->string());
}

core::Result<std::filesystem::path, std::string> write_license_texts(
    const std::optional<std::filesystem::path>& local_data) {
    // Without a known data folder nothing is written.
    if (!local_data) return core::fail(std::string("no per-user cache directory"));
    const auto folder = *local_data / "licenses";
    if (auto made = platform::create_private_directories(folder); !made) {
        return core::fail(made.error().message());
    }
    // The font text is written first; when it fails, the HTML file is not attempted.
    if (auto w = platform::write_file_atomic(folder / font_licenses_name, font_licenses_text());
        !w) {
        return core::fail(w.error().message());
    }
    const auto html = folder / third_party_licenses_name;
    if (auto w = platform::write_file_atomic(html, third_party_licenses_text()); !w) {
        return core::fail(w.error().message());
    }
    return html;
}

void set_external_opener(ExternalOpener opener) {
    std::lock_guard lock(opener_mutex);
    custom_opener = std::move(opener);
}

}  // namespace wrenbell_settings
