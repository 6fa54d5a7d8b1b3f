// OpenGL 3 through SDL's GL context and Dear ImGui's OpenGL 3 renderer.
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstdint>

#include "platform/linux/settings/renderer.hpp"

namespace platform::settings_window {
namespace {

// Owns the window and GL context that make_gl hands over; it is built only after both exist, so a
// failed make_gl never produces a half-filled GlRenderer.
class GlRenderer final : public Renderer {
  public:
    GlRenderer(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
    // The context is deleted before the window it was created on, so it is never left pointing at
    // a destroyed window.
    ~GlRenderer() override {
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
    }

    SDL_Window* window() const override { return window_; }

    // Each half's flag is set only once its start succeeds, so shutdown_imgui undoes exactly what
    // started; if the OpenGL half fails, the SDL half stays flagged and is still shut down.
    core::Result<void, std::string> init_imgui() override {
        if (!ImGui_ImplSDL2_InitForOpenGL(window_, context_)) {
            return core::fail(std::string("could not start the OpenGL window input"));
        }
        sdl_ready_ = true;
        // GLSL 1.50 is the shader language of OpenGL 3.2, the context version make_gl asks for.
        if (!ImGui_ImplOpenGL3_Init("#version 150")) {
            return core::fail(std::string("could not start the OpenGL renderer"));
        }
        gl_ready_ = true;
        return {};
    }

    void new_frame() override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
    }

    core::Result<void, std::string> present(ImDrawData* data, const float clear[4]) override {
        int w = 0;
        int h = 0;
        // The drawable size is in pixels and can be larger than the window size on high-DPI
        // displays; using it makes the viewport cover the whole framebuffer.
        SDL_GL_GetDrawableSize(window_, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        // With the swap interval of 1 set in make_gl, the swap waits for the display's refresh;
        // this back-end never reports a lost device.
        SDL_GL_SwapWindow(window_);
        return {};
    }

    // The GL texture name is returned widened into a pointer, the form Dear ImGui takes as a
    // texture id; a name of 0 means nothing was created. The texture bound beforehand is restored,
    // so Dear ImGui's own binding is left as it was.
    void* create_texture(const std::uint8_t* rgba, int width, int height) override {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        if (texture == 0) return nullptr;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Rows are width * 4 bytes, always a multiple of 4, so an alignment of 4 reads tightly
        // packed rows without padding.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        return reinterpret_cast<void*>(static_cast<std::intptr_t>(texture));
    }

    void destroy_texture(void* texture) override {
        // A frame already handed to the driver keeps what it draws with.
        const auto name = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
        glDeleteTextures(1, &name);
    }

    // Reverse order of init_imgui, and only for the halves that started; clearing the flags makes
    // a second call do nothing.
    void shutdown_imgui() override {
        if (gl_ready_) ImGui_ImplOpenGL3_Shutdown();
        if (sdl_ready_) ImGui_ImplSDL2_Shutdown();
        gl_ready_ = sdl_ready_ = false;
    }

  private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    bool sdl_ready_ = false;
    bool gl_ready_ = false;
};

}  // namespace

// SDL reads these attributes when the window and context are created, so they must be set first: a
// forward-compatible 3.2 core profile, double-buffered.
core::Result<std::unique_ptr<Renderer>, std::string> make_gl(const SettingsWindowSpec& spec,
                                                             Uint32 flags) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window =
        SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         spec.width, spec.height, flags | SDL_WINDOW_OPENGL);
    if (!window) return core::fail(sdl_error("could not create the OpenGL window"));
    SDL_GLContext context = SDL_GL_CreateContext(window);
    // No GlRenderer owns the window yet, so it is destroyed here; the error text is taken first,
    // before the destroy call can replace SDL's message.
    if (!context) {
        auto error = sdl_error("could not create an OpenGL 3 context");
        SDL_DestroyWindow(window);
        return core::fail(error);
    }
    SDL_GL_MakeCurrent(window, context);
    // A swap interval of 1 syncs swaps to the display's refresh; its result is ignored, so a
    // driver without vsync does not stop the window from opening.
    SDL_GL_SetSwapInterval(1);
    return std::unique_ptr<Renderer>(new GlRenderer(window, context));
}

// With no SDL message, `what` comes back alone, e.g. "could not create the window"; otherwise the
// text is "what: detail".
std::string sdl_error(const char* what) {
    const char* detail = SDL_GetError();
    if (!detail || !*detail) return what;
    return std::string(what) + ": " + detail;
}

}  // namespace platform::settings_window
