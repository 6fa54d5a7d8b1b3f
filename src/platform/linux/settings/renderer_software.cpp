// SDL's software renderer and Dear ImGui's SDL_Renderer back-end: no GPU needed.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include "platform/linux/settings/renderer.hpp"

namespace platform::settings_window {
namespace {

// Owns the window and SDL_Renderer from make_software; the renderer is destroyed before the window
// it draws to.
class SoftwareRenderer final : public Renderer {
  public:
    SoftwareRenderer(SDL_Window* window, SDL_Renderer* renderer)
        : window_(window), renderer_(renderer) {}
    ~SoftwareRenderer() override {
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    SDL_Window* window() const override { return window_; }

    // As with the other back-ends, each flag is set only after its half starts, so shutdown_imgui
    // undoes exactly what succeeded.
    core::Result<void, std::string> init_imgui() override {
        if (!ImGui_ImplSDL2_InitForSDLRenderer(window_)) {
            return core::fail(std::string("could not start the window input"));
        }
        sdl_ready_ = true;
        if (!ImGui_ImplSDLRenderer_Init(renderer_)) {
            return core::fail(std::string("could not start the software renderer"));
        }
        renderer_ready_ = true;
        return {};
    }

    void new_frame() override {
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
    }

    core::Result<void, std::string> present(ImDrawData* data, const float clear[4]) override {
        // Maps a 0..1 colour channel to a byte with rounding: 0.5 gives 0.5 * 255 + 0.5 = 128.0,
        // so 128; 1.0 gives 255.
        auto byte = [](float v) { return static_cast<Uint8>(v * 255.0f + 0.5f); };
        SDL_SetRenderDrawColor(renderer_, byte(clear[0]), byte(clear[1]), byte(clear[2]),
                               byte(clear[3]));
        SDL_RenderClear(renderer_);
        ImGui_ImplSDLRenderer_RenderDrawData(data);
        SDL_RenderPresent(renderer_);
        return {};
    }

    // RGBA32 names the byte order R, G, B, A in memory, matching the caller's straight RGBA
    // whatever the machine's endianness. Blending is enabled so the alpha channel shows.
    void* create_texture(const std::uint8_t* rgba, int width, int height) override {
        SDL_Texture* texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32,
                                                 SDL_TEXTUREACCESS_STATIC, width, height);
        if (!texture) return nullptr;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
        // The pitch is the tight row size, e.g. 100 pixels wide gives 400 bytes. If the upload
        // fails, the texture is destroyed so the caller gets null and nothing is left behind.
        if (SDL_UpdateTexture(texture, nullptr, rgba, width * 4) != 0) {
            SDL_DestroyTexture(texture);
            return nullptr;
        }
        return texture;
    }

    // The SDL_Texture pointer itself serves as the texture id, so it is cast straight back.
    void destroy_texture(void* texture) override {
        SDL_DestroyTexture(static_cast<SDL_Texture*>(texture));
    }

    // Reverse order of init_imgui, and only for the halves that started; clearing the flags makes
    // repeated calls harmless.
    void shutdown_imgui() override {
        if (renderer_ready_) ImGui_ImplSDLRenderer_Shutdown();
        if (sdl_ready_) ImGui_ImplSDL2_Shutdown();
        renderer_ready_ = sdl_ready_ = false;
    }

  private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool sdl_ready_ = false;
    bool renderer_ready_ = false;
};

}  // namespace

core::Result<std::unique_ptr<Renderer>, std::string> make_software(const SettingsWindowSpec& spec,
                                                                   Uint32 flags) {
    SDL_Window* window = SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, spec.width, spec.height, flags);
    if (!window) return core::fail(sdl_error("could not create the window"));
    // An index of -1 lets SDL choose the first driver that meets the SDL_RENDERER_SOFTWARE flag.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    // No SoftwareRenderer owns the window yet, so it is destroyed here after the error text is
    // taken.
    if (!renderer) {
        auto error = sdl_error("could not create the software renderer");
        SDL_DestroyWindow(window);
        return core::fail(error);
    }
    return std::unique_ptr<Renderer>(new SoftwareRenderer(window, renderer));
}

}  // namespace platform::settings_window
