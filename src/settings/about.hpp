// The last two rows of the settings page: "Changes save automatically." with the version and
// copyright line, and the "Open-source licenses" link, which writes the licence texts of this
// build into the per-user data folder and opens the HTML one with the desktop's default handler.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings {

inline constexpr const char* font_licenses_name = "FONT-LICENSES.txt";
inline constexpr const char* third_party_licenses_name = "THIRD-PARTY-LICENSES.html";

// "Wren Bell 0.1.22 · {copyright line}".
std::string about_text();

void show_about_line(ImU32 muted_text);
// Draws the link; a click writes the files and hands the HTML file to the opener.
void open_license_texts(ImU32 link_colour);

// The licence texts built into this program.
std::string_view font_licenses_text();
std::string_view third_party_licenses_text();

// Writes both files into `licenses` of the per-user data folder (`local_data`: nothing when it
// is unknown) and gives the HTML file's path. The first failing step ends it.
core::Result<std::filesystem::path, std::string> write_license_texts(
    const std::optional<std::filesystem::path>& local_data);

// Hands a file or an address to the desktop's default handler from a detached thread, so the
// frame never waits for it; the outcome is not reported.
void open_in_background(std::string target);

// What open_in_background does instead, while set: tests install a recording stand-in; an empty
// function restores the desktop's handler.
using ExternalOpener = std::function<void(const std::string&)>;
void set_external_opener(ExternalOpener opener);

}  // namespace wrenbell_settings
