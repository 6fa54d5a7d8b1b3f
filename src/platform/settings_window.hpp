// The settings program's one window: a desktop window drawn by Dear ImGui through a GPU renderer
// (OpenGL 3 or Vulkan) or the software renderer, with an event loop that sleeps while nothing
// needs drawing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"

struct ImDrawData;
struct ImGuiIO;

namespace platform {

enum class SettingsRenderer { gl, vulkan, software };

// "OpenGL", "Vulkan", "software".
std::string_view renderer_name(SettingsRenderer renderer);

// The renderers to try, from the value of the renderer's back-end variable: "gl" and "vulkan"
// name one; without the variable, OpenGL and then the software renderer. "dx12" and "metal"
// cannot be had here, nor can any other name: the error text says so.
core::Result<std::vector<SettingsRenderer>, std::string> renderers_from_variable(
    const std::optional<std::string>& value);

struct SettingsWindowSpec {
    std::string title;
    int width = 640;
    int height = 780;
    int min_width = 520;
    int min_height = 480;
    // Straight RGBA, rows top-down; empty for no icon.
    std::vector<std::uint8_t> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
};

struct SettingsWindowHooks {
    // After the ImGui context exists and before the renderer uploads the font atlas.
    std::function<void(ImGuiIO&)> setup;
    // One frame, between ImGui::NewFrame and ImGui::Render.
    std::function<void()> frame;
    // After each frame: when the next frame is wanted at the latest (nothing: only on input).
    std::function<std::optional<core::MonoTime>()> next_frame;
    // Before the ImGui context is destroyed.
    std::function<void()> teardown;
};

// When the window draws. An idle window sleeps: a frame comes for input, a window event or a
// command (and one more after it, since Dear ImGui settles hover and layout a frame late), at
// the time a page asked for, every animation frame while a pointer button is held, and when the
// caret of a text field that has the keyboard blinks. Frames that come by the clock are at least
// one animation frame apart. A frame whose picture is the one on the screen is not shown again.
class FramePacer {
  public:
    static constexpr std::chrono::milliseconds animation_frame{16};

    // Input, a window event or a command arrived.
    void wake();
    // The window was shown, resized or exposed: the next frame is shown even when unchanged.
    void expose();
    // When the frame after the one that started at `last_start` is due, given how long after
    // that start the caret blinks next (nothing while no text field has the keyboard); nothing:
    // only when an event comes.
    std::optional<core::MonoTime> next_frame(
        core::MonoTime last_start, bool button_held,
        std::optional<std::chrono::nanoseconds> caret_blink) const;
    // After a frame: the repaint its page asked for, and what it drew. True when the frame
    // must reach the screen.
    bool finish_frame(std::optional<core::MonoTime> wanted, const ImDrawData& drawn);

  private:
    int busy_frames_ = 2;
    bool must_show_ = true;
    std::uint64_t shown_ = 0;
    std::optional<core::MonoTime> wanted_;
};

// Where Dear ImGui sees the pointer. Its SDL back-end reads SDL's global pointer state every
// frame, which on X11 follows only XInput2's raw motion; input injected through XTest (remote
// desktops, on-screen pointer tools) makes none, so while a button is held that state stays where
// the button went down. The window's own motion events come either way, in window points, and
// keep coming outside the window while a drag holds the pointer. Their place stands until the
// global state moves on its own (a window moved under a still pointer); before the first one
// the global state is all there is.
class PointerTracker {
  public:
    using Point = std::pair<float, float>;

    // A motion event of the window.
    void moved(Point at);
    // A button of the window went down or up (index 0 to 31).
    void button(int index, bool down);
    // The pointer left the window: with no button held it is nowhere until it moves again; a
    // drag keeps following its motion events.
    void left();
    // Once a frame, after the back-end read the global state (`global`, nothing when it gave no
    // place): where the pointer is this frame, nothing when nowhere.
    std::optional<Point> frame(std::optional<Point> global);

  private:
    std::optional<Point> own_;
    bool own_stands_ = false;
    bool event_since_frame_ = false;
    std::uint32_t held_ = 0;
    std::optional<Point> last_global_;
};

// How long until the caret of the text field being edited blinks on or off (Dear ImGui shows it
// 0.8 s of every 1.2 s, and steadily for a moment after each key), for the current context;
// nothing while no text field has the keyboard.
std::optional<std::chrono::nanoseconds> caret_blink_due();

// Starts the video and audio subsystems once, before any window or sound (the audio thread
// opens and closes its device on its own; starting both here keeps that from racing the
// window's start). Fails with SDL's text. It first puts the window's class for the window
// manager (`app_id`) into the environment, where SDL reads it: so it must run before the program
// starts any thread, since a thread reading the environment while it changes can crash. (SDL's
// own threads start here too.)
core::Result<void, std::string> init_media(std::string_view app_id);

// Opens the window with the first renderer of `renderers` that starts and runs it until it is
// closed. Fails with a description when no renderer could start.
core::Result<void, std::string> run_settings_window(const SettingsWindowSpec& spec,
                                                    const std::vector<SettingsRenderer>& renderers,
                                                    const SettingsWindowHooks& hooks);

// ---- Commands for the running window; safe from any thread -----------------------------------

// Asks for a frame as soon as possible.
void wake_settings_window();
// Leaves the minimised state and takes the keyboard focus.
void focus_settings_window();

// ---- Only on the window's thread, inside a frame -----------------------------------------------

// Leaves the minimised state, takes the focus, and comes to the front (always on top, then back
// to normal).
void raise_settings_window();

// The size of the monitor that holds the window, in the window's points; nothing while there is
// no window or the display cannot tell.
std::optional<std::pair<float, float>> settings_window_screen_size();

// A texture of straight RGBA pixels (rows top-down) with linear filtering, made by the running
// renderer for Dear ImGui's painter (an ImTextureID); null when there is no renderer or it failed.
void* create_settings_texture(const std::uint8_t* rgba, int width, int height);
// Frees a texture made above. Textures the painter still shows in a frame on its way to the
// screen stay until that frame is done.
void destroy_settings_texture(void* texture);

// Whether the desktop prefers a dark look: the settings portal's colour scheme, else GNOME's
// colour-scheme setting, else a GTK theme name ending in "-dark"; nothing when none says.
std::optional<bool> desktop_prefers_dark();

// The system's message box with the error icon and an OK button; returns when it is closed.
void show_settings_error_box(const std::string& caption, const std::string& text);

}  // namespace platform
