/*
 * Replays the current ImGui draw data through SDL's software renderer into an ARGB surface in
 * memory. It writes that surface as a binary PPM next to the target path, then runs ImageMagick's
 * convert to turn it into the PNG. For the render, the draw commands' blank texture ids are
 * pointed at the font atlas, and afterwards every command's id is blanked again. The renderer
 * back-end is initialised and shut down inside the call.
 */
#include "settings/harness/screenshot.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>

#include <cstring>
#include <fstream>

#include "support/process.hpp"

namespace settings_test {

bool save_screenshot(const std::filesystem::path& png) {
    ImDrawData* data = ImGui::GetDrawData();
    // Nothing has been rendered yet, or the draw data is no longer valid, so there is nothing to
    // draw.
    if (data == nullptr || !data->Valid) return false;
    const int width = static_cast<int>(data->DisplaySize.x);
    const int height = static_cast<int>(data->DisplaySize.y);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return false;
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    if (renderer == nullptr) {
        SDL_FreeSurface(surface);
        return false;
    }
    ImGui_ImplSDLRenderer_Init(renderer);
    ImGui_ImplSDLRenderer_NewFrame();  // uploads the font atlas
    // The harness draws without a renderer, so its frame names no texture: the font atlas is the
    // only one the kit uses.
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (auto& command : data->CmdLists[i]->CmdBuffer) {
            if (command.TextureId == ImTextureID{}) command.TextureId = ImGui::GetIO().Fonts->TexID;
        }
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    ImGui_ImplSDLRenderer_RenderDrawData(data);
    SDL_RenderFlush(renderer);
    ImGui_ImplSDLRenderer_Shutdown();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (auto& command : data->CmdLists[i]->CmdBuffer) command.TextureId = ImTextureID{};
    }

    // A PPM for ImageMagick to turn into the PNG.
    const auto ppm = std::filesystem::path(png).replace_extension(".ppm");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        SDL_LockSurface(surface);
        for (int y = 0; y < height; ++y) {
            const auto* row =
                static_cast<const unsigned char*>(surface->pixels) + y * surface->pitch;
            for (int x = 0; x < width; ++x) {
                Uint32 pixel = 0;
                // memcpy reads the pixel as a native Uint32 without an unaligned load; for example
                // 0xFF336699 writes the bytes 0x33, 0x66, 0x99.
                std::memcpy(&pixel, row + 4 * x, 4);
                const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF),
                                     static_cast<char>((pixel >> 8) & 0xFF),
                                     static_cast<char>(pixel & 0xFF)};
                out.write(rgb, 3);
            }
        }
        SDL_UnlockSurface(surface);
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    const auto converted = testing_support::run_process({"convert", ppm.string(), png.string()});
    // The PPM is removed whether or not the conversion succeeded.
    std::filesystem::remove(ppm);
    return converted.exit_code == 0;
}

}  // namespace settings_test
