// The settings window's event loop on SDL: one renderer after another until one starts, then
// frames only when something happened or was asked for, so that an idle window sleeps.
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/hash.hpp"
#include "core/log.hpp"
#include "platform/linux/settings/renderer.hpp"
#include "platform/settings_window.hpp"

namespace platform {
namespace {

enum : Sint32 { command_wake = 0, command_focus = 1 };

std::atomic<Uint32> g_command_event{0};
std::atomic<SDL_Window*> g_window{nullptr};
// The renderer of the running window, for the painter's textures (window thread only).
settings_window::Renderer* g_renderer = nullptr;

void push_command(Sint32 code) {
    const Uint32 type = g_command_event.load();
    if (type == 0 || type == static_cast<Uint32>(-1)) return;
    SDL_Event event{};
    event.type = type;
    event.user.code = code;
    SDL_PushEvent(&event);
}

// A fingerprint of what a frame would show: a frame whose draw data did not change is not drawn
// again, so the keep-awake frames of an idle window cost next to nothing.
std::uint64_t fingerprint(const ImDrawData* data) {
    core::Fingerprint print;
    auto mix = [&print](const void* bytes, std::size_t n) { print.mix(bytes, n); };
    mix(&data->DisplaySize, sizeof data->DisplaySize);
    mix(&data->FramebufferScale, sizeof data->FramebufferScale);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.size_in_bytes()));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
            mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
        }
    }
    return print.value();
}

bool is_input(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
            return true;
        default:
            return false;
    }
}

void set_icon(SDL_Window* window, const SettingsWindowSpec& spec) {
    if (spec.icon_rgba.empty()) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(spec.icon_rgba.data()), spec.icon_width, spec.icon_height, 32,
        spec.icon_width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// Runs the window until it is closed. Fails when the renderer fails while running.
core::Result<void, std::string> run_loop(settings_window::Renderer& renderer,
                                         const SettingsWindowHooks& hooks) {
    SDL_Window* window = renderer.window();
    const Uint32 window_id = SDL_GetWindowID(window);
    ImGuiIO& io = ImGui::GetIO();
    spdlog::logger& log = core::log::target("wrenbell::settings");
    FramePacer pacer;
    PointerTracker pointer;
    bool shown = false;
    std::uint64_t frames = 0;
    auto frame_start = std::chrono::steady_clock::now();

    while (true) {
        const bool held = io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2] ||
                          io.MouseDown[3] || io.MouseDown[4];
        const std::optional<core::MonoTime> wake =
            pacer.next_frame(frame_start, held, caret_blink_due());

        bool quit = false;
        auto handle = [&](const SDL_Event& e) {
            if (e.type == g_command_event.load()) {
                if (e.user.code == command_focus) {
                    SDL_RestoreWindow(window);
                    SDL_RaiseWindow(window);
                }
                pacer.wake();
                return;
            }
            ImGui_ImplSDL2_ProcessEvent(&e);
            if (e.type == SDL_QUIT) quit = true;
            if (e.type == SDL_MOUSEMOTION && e.motion.windowID == window_id) {
                pointer.moved({static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
            }
            if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) &&
                e.button.windowID == window_id) {
                pointer.button(e.button.button - 1, e.type == SDL_MOUSEBUTTONDOWN);
            }
            if (e.type == SDL_WINDOWEVENT && e.window.windowID == window_id) {
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                if (e.window.event == SDL_WINDOWEVENT_LEAVE) pointer.left();
                pacer.expose();
                pacer.wake();
            }
            if (is_input(e)) pacer.wake();
        };

        SDL_Event event;
        const auto now = std::chrono::steady_clock::now();
        if (!wake) {
            if (SDL_WaitEvent(&event)) handle(event);
        } else if (*wake > now) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
            if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(ms, 1 << 30)))) {
                handle(event);
            }
        }
        while (SDL_PollEvent(&event)) handle(event);
        if (quit) return {};

        frame_start = std::chrono::steady_clock::now();
        renderer.new_frame();
        {
            std::optional<PointerTracker::Point> global;
            if (ImGui::IsMousePosValid(&io.MousePos)) global.emplace(io.MousePos.x, io.MousePos.y);
            const auto at = pointer.frame(global);
            io.MousePos = at ? ImVec2(at->first, at->second) : ImVec2(-FLT_MAX, -FLT_MAX);
        }
        ImGui::NewFrame();
        if (hooks.frame) hooks.frame();
        ImGui::Render();
        const auto wanted = hooks.next_frame ? hooks.next_frame() : std::nullopt;

        ImDrawData* data = ImGui::GetDrawData();
        const bool show = pacer.finish_frame(wanted, *data);
        // WRENBELL_LOG=wrenbell::settings=trace counts the frames (bench/measure_settings.sh).
        log.trace("frame {} {}", ++frames, show ? "shown" : "unchanged");
        if (show) {
            const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
            const float rgba[4] = {clear.x, clear.y, clear.z, 1.0f};
            if (auto drawn = renderer.present(data, rgba); !drawn) return drawn;
        }
        if (!shown) {
            SDL_ShowWindow(window);
            shown = true;
            pacer.expose();
        }
    }
}

}  // namespace

void FramePacer::wake() { busy_frames_ = 2; }

void FramePacer::expose() { must_show_ = true; }

std::optional<core::MonoTime> FramePacer::next_frame(
    core::MonoTime last_start, bool button_held,
    std::optional<std::chrono::nanoseconds> caret_blink) const {
    std::optional<core::MonoTime> due;
    if (busy_frames_ > 0 || button_held) {
        due = last_start + animation_frame;
    } else {
        due = wanted_;
    }
    if (caret_blink) {
        const auto caret = last_start + *caret_blink;
        if (!due || caret < *due) due = caret;
    }
    // A page that asks for a frame at once on every frame (a moving playhead) gets one per
    // animation frame; vsync does nothing on a virtual display, so the loop keeps the pace.
    if (due) due = std::max(*due, last_start + animation_frame);
    return due;
}

bool FramePacer::finish_frame(std::optional<core::MonoTime> wanted, const ImDrawData& drawn) {
    wanted_ = wanted;
    if (busy_frames_ > 0) --busy_frames_;
    // A changed picture earns no frame of its own: every renderer draws each frame whole, and
    // an animation asks for its next frame itself. Were a change to wake the loop, anything
    // that moves (even out of sight) would keep the window drawing without end.
    const std::uint64_t print = fingerprint(&drawn);
    if (!must_show_ && print == shown_) return false;
    shown_ = print;
    must_show_ = false;
    return true;
}

void PointerTracker::moved(Point at) {
    own_ = at;
    own_stands_ = true;
    event_since_frame_ = true;
}

void PointerTracker::button(int index, bool down) {
    if (index < 0 || index > 31) return;
    const std::uint32_t bit = std::uint32_t{1} << index;
    held_ = down ? held_ | bit : held_ & ~bit;
}

void PointerTracker::left() {
    if (held_ != 0) return;
    own_.reset();
    own_stands_ = true;
    event_since_frame_ = true;
}

std::optional<PointerTracker::Point> PointerTracker::frame(std::optional<Point> global) {
    const bool event = std::exchange(event_since_frame_, false);
    if (own_stands_ && !event && global != last_global_) own_stands_ = false;
    last_global_ = global;
    return own_stands_ ? own_ : global;
}

std::optional<std::chrono::nanoseconds> caret_blink_due() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || !g->IO.WantTextInput || !g->IO.ConfigInputTextCursorBlink) return std::nullopt;
    // Text input that is not one of Dear ImGui's own fields: look again a few times a second.
    if (g->ActiveId == 0 || g->InputTextState.ID != g->ActiveId) {
        return std::chrono::milliseconds(100);
    }
    // The blink's clock runs from below zero after a key (the caret shows steadily), then the
    // caret shows up to 0.8 s into every 1.2 s.
    const float anim = g->InputTextState.CursorAnim;
    float left = 0.8f - anim;
    if (anim > 0.0f) {
        const float phase = std::fmod(anim, 1.2f);
        left = phase <= 0.8f ? 0.8f - phase : 1.2f - phase;
    }
    // A little past the change, so the frame that comes then sees it.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::duration<float>(left)) +
           std::chrono::milliseconds(1);
}

std::string_view renderer_name(SettingsRenderer renderer) {
    switch (renderer) {
        case SettingsRenderer::gl: return "OpenGL";
        case SettingsRenderer::vulkan: return "Vulkan";
        case SettingsRenderer::software: return "software";
    }
    return "software";
}

core::Result<std::vector<SettingsRenderer>, std::string> renderers_from_variable(
    const std::optional<std::string>& value) {
    if (!value) return std::vector{SettingsRenderer::gl, SettingsRenderer::software};
    if (*value == "gl") return std::vector{SettingsRenderer::gl};
    if (*value == "vulkan") return std::vector{SettingsRenderer::vulkan};
    if (*value == "dx12") return core::fail(std::string("DirectX 12 is not available on Linux"));
    if (*value == "metal") return core::fail(std::string("Metal is not available on Linux"));
    return core::fail(fmt::format("unknown graphics back-end \"{}\"", *value));
}

core::Result<void, std::string> init_media(std::string_view app_id) {
    // The window manager groups and names the window by this class. SDL has no hint for it and
    // reads it when video starts; a value the user set is kept.
    const std::string app(app_id);
    setenv("SDL_VIDEO_X11_WMCLASS", app.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", app.c_str(), 0);
    // Nothing here reports the window's start to the desktop, and the file chooser's toolkit
    // would take the start-up ID out of the environment later, with other threads running.
    unsetenv("DESKTOP_STARTUP_ID");
    // A desktop application, not a game: keep the compositor.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Only a driver that shows the window to a person: without a display SDL would fall back to
    // its off-screen driver, and a window nobody sees would hold the settings lock, so that every
    // later start forwards to it. SDL_VIDEODRIVER, when set, is the user's own choice.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const bool driver_named = set("SDL_VIDEODRIVER");
    // Wayland only where a session names its display: the client library would otherwise look
    // for a default one and complain on standard error when there is none.
    const bool wayland_session = set("WAYLAND_DISPLAY");
    if (!driver_named) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, wayland_session ? "x11,wayland" : "x11",
                                SDL_HINT_OVERRIDE);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (driver_named) return core::fail(settings_window::sdl_error("could not start SDL"));
        const std::string why = !set("DISPLAY") && !wayland_session
                                    ? "DISPLAY and WAYLAND_DISPLAY are not set"
                                    : SDL_GetError();
        return core::fail(
            fmt::format("no display: no X11 or Wayland display could be opened ({})", why));
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return core::fail(settings_window::sdl_error("could not start SDL"));
    }
    g_command_event = SDL_RegisterEvents(1);
    return {};
}

core::Result<void, std::string> run_settings_window(const SettingsWindowSpec& spec,
                                                    const std::vector<SettingsRenderer>& renderers,
                                                    const SettingsWindowHooks& hooks) {
    // A desktop application, not a game: keep the screen saver.
    SDL_EnableScreenSaver();

    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    std::vector<std::string> failures;
    for (const auto choice : renderers) {
        core::Result<std::unique_ptr<settings_window::Renderer>, std::string> made =
            choice == SettingsRenderer::gl       ? settings_window::make_gl(spec, flags)
            : choice == SettingsRenderer::vulkan ? settings_window::make_vulkan(spec, flags)
                                                 : settings_window::make_software(spec, flags);
        if (!made) {
            failures.push_back(fmt::format("{}: {}", renderer_name(choice), made.error()));
            core::log::target("wrenbell::settings").warn("{}", failures.back());
            continue;
        }
        auto& renderer = **made;
        SDL_SetWindowMinimumSize(renderer.window(), spec.min_width, spec.min_height);
        set_icon(renderer.window(), spec);

        ImGuiContext* context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing of the window is remembered between runs
        io.LogFilename = nullptr;
        if (hooks.setup) hooks.setup(io);
        g_renderer = &renderer;
        auto started = renderer.init_imgui();
        core::Result<void, std::string> outcome{};
        if (started) {
            core::log::target("wrenbell::settings").info("settings window drawn with {}",
                                                         renderer_name(choice));
            g_window = renderer.window();
            outcome = run_loop(renderer, hooks);
            g_window = nullptr;
        }
        if (hooks.teardown) hooks.teardown();
        renderer.shutdown_imgui();
        g_renderer = nullptr;
        ImGui::DestroyContext(context);
        if (!started) {
            failures.push_back(fmt::format("{}: {}", renderer_name(choice), started.error()));
            core::log::target("wrenbell::settings").warn("{}", failures.back());
            continue;
        }
        return outcome;
    }
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return core::fail(joined.empty() ? std::string("no renderer to try") : joined);
}

void wake_settings_window() { push_command(command_wake); }
void focus_settings_window() { push_command(command_focus); }

void raise_settings_window() {
    SDL_Window* window = g_window.load();
    if (!window) return;
    SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
    SDL_SetWindowAlwaysOnTop(window, SDL_TRUE);
    SDL_SetWindowAlwaysOnTop(window, SDL_FALSE);
}

std::optional<std::pair<float, float>> settings_window_screen_size() {
    SDL_Window* window = g_window.load();
    if (!window) return std::nullopt;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds;
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return std::nullopt;
    // SDL gives the display in the window's coordinates, which are Dear ImGui's points.
    return std::pair{static_cast<float>(bounds.w), static_cast<float>(bounds.h)};
}

void* create_settings_texture(const std::uint8_t* rgba, int width, int height) {
    if (!g_renderer || !rgba || width <= 0 || height <= 0) return nullptr;
    return g_renderer->create_texture(rgba, width, height);
}

void destroy_settings_texture(void* texture) {
    if (g_renderer && texture) g_renderer->destroy_texture(texture);
}

void show_settings_error_box(const std::string& caption, const std::string& text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr);
}

}  // namespace platform
