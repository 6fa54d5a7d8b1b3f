/*
 * Keeps, for each ImGui context, a most-recently-drawn list of uploaded textures keyed by a
 * fingerprint of an image's size and bytes. cached_texture hashes the image, scans the current
 * context's list for an equal entry and moves it to the front, or else uploads through the global
 * host, puts the new entry first and destroys entries from the back past texture_cache_limit.
 * forget_textures frees one context's whole list. Nothing uploads until set_texture_host has been
 * given a host.
 */
#include "settings/textures.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>

#include "core/hash.hpp"

namespace wrenbell_settings {
namespace {

struct Entry {
    std::uint64_t hash = 0;
    Image image;  // kept to tell apart two pictures of one hash
    ImTextureID texture = nullptr;
};

// Most recently drawn first.
using Cache = std::list<Entry>;

// A function-local static, so the map is built on first use.
std::unordered_map<ImGuiContext*, Cache>& caches() {
    static std::unordered_map<ImGuiContext*, Cache> map;
    return map;
}

TextureHost* g_host = nullptr;

std::uint64_t hash_image(const Image& image) {
    core::Fingerprint print;
    print.mix(&image.width, sizeof image.width);
    print.mix(&image.height, sizeof image.height);
    print.mix(image.rgba.data(), image.rgba.size());
    return print.value();
}

bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

}  // namespace

Image from_premultiplied_bgra(std::span<const std::uint8_t> bgra, int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(bgra.size());
    // The `i + 3 < size` test skips a trailing partial pixel; its bytes stay zero from the resize.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        auto straight = [a](unsigned c) {
            if (a == 0) return std::uint8_t{0};
            // Rounds to the nearest value: c = 64, a = 128 gives (16320 + 64) / 128 = 128. The min
            // keeps a channel larger than its alpha within a byte.
            return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
        };
        out.rgba[i] = straight(bgra[i + 2]);
        out.rgba[i + 1] = straight(bgra[i + 1]);
        out.rgba[i + 2] = straight(bgra[i]);
        out.rgba[i + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

void set_texture_host(TextureHost* host) { g_host = host; }
TextureHost* texture_host() { return g_host; }

ImTextureID cached_texture(const Image& image) {
    if (!g_host) return nullptr;
    Cache& cache = caches()[ImGui::GetCurrentContext()];
    const std::uint64_t hash = hash_image(image);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->hash == hash && same(it->image, image)) {
            // splice relinks the found node at the front without copying its image, so the front
            // entry is the one just found.
            cache.splice(cache.begin(), cache, it);
            return cache.front().texture;
        }
    }
    const ImTextureID texture = g_host->create_texture(image);
    // A failed upload is not cached, so the next call with the same image tries again.
    if (!texture) return nullptr;
    cache.push_front(Entry{hash, image, texture});
    // Each dropped entry's texture is destroyed before the entry goes, since the list holds the
    // only record of its id.
    while (cache.size() > texture_cache_limit) {
        g_host->destroy_texture(cache.back().texture);
        cache.pop_back();
    }
    return texture;
}

std::size_t cached_texture_count() {
    auto it = caches().find(ImGui::GetCurrentContext());
    return it == caches().end() ? 0 : it->second.size();
}

void forget_textures(ImGuiContext* context) {
    auto it = caches().find(context);
    if (it == caches().end()) return;
    // With no host set, the entries are dropped without any texture being destroyed.
    if (g_host) {
        for (const Entry& e : it->second) g_host->destroy_texture(e.texture);
    }
    caches().erase(it);
}

}  // namespace wrenbell_settings
