// Pictures of the harness's last frame, drawn by SDL's software renderer into memory with the
// same Dear ImGui back-end the window's software renderer uses, so that tests can save what a
// page looks like without a display.
#pragma once

#include <filesystem>

namespace settings_test {

// Renders the current ImGui context's last frame and saves it as a PNG. False when the frame
// could not be drawn or saved.
bool save_screenshot(const std::filesystem::path& png);

}  // namespace settings_test
