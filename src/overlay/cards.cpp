/*
 * Builds the cards of a reminder and runs their life frame by frame. spawn_cards takes one group
 * number, then for each window draws a seed, builds the label with card_label (which uses
 * provider_label and host_matches for links) and sizes the card for the window and its line count.
 * It then places the card either at a hashed spot with a bouncing velocity (classic) or at the
 * start of its lane or train through bubble_path::step. advance_card moves each card through
 * appearing, alive, fading and gone by age, and a pop timer started by pop_group overrides those
 * age-based states. random_seed is the default seed source for spawning.
 */
#include "overlay/cards.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/utf8.hpp"
#include "overlay/bubble_path.hpp"
#include "overlay/shape.hpp"

namespace overlay {
namespace {

using config::BubblePath;
using config::DisplayMode;

// Links that mark a card as a welcome or update notice; card_label gives such cards fixed settings
// text instead of minutes and provider.
constexpr std::string_view WELCOME_LINK = "wrenbell://settings";
constexpr std::string_view UPDATE_LINK = "wrenbell://updates";
constexpr std::string_view SEPARATOR = " \u00B7 ";
// Concise labels keep at most this many code points of the title, counted after UTF-8 decoding.
constexpr std::size_t CONCISE_TITLE_CHARS = 24;

// The meeting hosts of each provider, tried in this order; a subdomain matches too
// ("us02web.zoom.us" is Zoom).
struct Provider {
    std::string_view host;
    std::string_view label;
};
constexpr std::array<Provider, 7> PROVIDERS{{
    {"zoom.us", "Zoom"},
    {"zoom.com", "Zoom"},
    {"zoomgov.com", "Zoom"},
    {"meet.google.com", "Google Meet"},
    {"teams.microsoft.com", "Microsoft Teams"},
    {"teams.live.com", "Microsoft Teams"},
    {"webex.com", "Webex"},
}};
// Label for any link whose host matches no provider, including links without a scheme separator.
constexpr std::string_view NO_PROVIDER = "Meeting link";

// The first n characters of the text, cut as they are.
std::string first_chars(std::string_view text, std::size_t n) {
    // Decoding first means the cut counts code points, so a multi-byte character is kept whole or
    // dropped whole; no ellipsis is added.
    const std::u32string chars = core::utf8::decode(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size() && i < n; ++i) core::utf8::append(out, chars[i]);
    return out;
}

float clamp_speed(float speed) {
    if (std::isnan(speed)) return 1.0f;
    return std::fmin(std::fmax(speed, 0.25f), 2.0f);
}

// Picks a base size so all of a reminder's cards fit in the window, but never above the configured
// radius and never below the smaller of that radius and 20.
float card_size(const config::Config& settings, std::size_t lines, float W, float H) {
    const float radius = settings.bubble_radius;
    // A window with no positive area, or with a NaN dimension, uses the radius as it is.
    if (!(W > 0.0f && H > 0.0f)) return radius;
    // The cards of one reminder cover at most about 40 % of the window, each box spaced by 1.2
    // each way.
    const float k = (1.2f + 0.55f * static_cast<float>(lines - 1)) * 3.5f * 1.2f * 1.2f *
                    static_cast<float>(settings.bubble_count);
    // Example: one line, three cards and 1920 × 1080 give k = 1.2 × 3.5 × 1.44 × 3 ≈ 18.14 and
    // size ≈ sqrt(829440 / 18.14) ≈ 214, which a radius of 40 then caps at 40.
    float size = std::sqrt(0.4f * W * H / k);
    size = std::fmin(radius, size);  // fmin turns a NaN size into the radius
    return std::fmax(size, std::fmin(radius, 20.0f));
}

// Sum of the label's bytes as unsigned values, wrapping modulo 2^32; it makes card velocities
// depend on the text as well as on the index.
std::uint32_t label_byte_sum(std::string_view label) {
    std::uint32_t sum = 0;
    for (char c : label) sum += static_cast<unsigned char>(c);
    return sum;
}

// Keeps a classic card's box inside the window on one axis: at an edge it stops exactly there and
// its velocity turns back inwards.
void bounce(float& position, float& velocity, float half_extent) {
    // When the box is wider than the window, both tests hold and the first edge wins, so the card
    // is pinned at half_extent.
    if (position - half_extent <= 0.0f) {
        position = half_extent;
        velocity = std::fabs(velocity);
    } else if (position + half_extent >= 1.0f) {
        position = 1.0f - half_extent;
        velocity = -std::fabs(velocity);
    }
}

}  // namespace

std::uint64_t random_seed() {
    // A keyed hash of a counter and the time: the counter makes every value different, the keys
    // (from the system's random source, once per thread) make them unpredictable.
    static std::atomic<std::uint64_t> counter{0};
    thread_local const auto keys = [] {
        std::array<std::uint64_t, 2> k{};
        // sodium_init must succeed before randombytes_buf may be used; if it fails, the process
        // ends.
        if (sodium_init() < 0) std::terminate();
        randombytes_buf(k.data(), sizeof k);
        return k;
    }();
    // A per-thread copy of the first key half, raised by one after each call, so every call on a
    // thread also hashes with a different key.
    thread_local std::uint64_t first_key = keys[0];

    unsigned char message[8 + 16];
    // Relaxed ordering is enough because only the uniqueness of the counter value matters, not its
    // order against other memory.
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(message, &n, 8);
    std::size_t length = 8;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock before the epoch gives a negative count; the time is then left out and only the 8
    // counter bytes are hashed.
    if (nanos >= 0) {
        // The time as a 128-bit little-endian number; the high half is 0 for any 64-bit count.
        const auto low = static_cast<std::uint64_t>(nanos);
        const std::uint64_t high = 0;
        std::memcpy(message + 8, &low, 8);
        std::memcpy(message + 16, &high, 8);
        length += 16;
    }
    unsigned char key[crypto_shorthash_KEYBYTES];
    std::memcpy(key, &first_key, 8);
    std::memcpy(key + 8, &keys[1], 8);
    first_key += 1;
    unsigned char out[crypto_shorthash_BYTES];
    // crypto_shorthash is libsodium's keyed SipHash-2-4 with a 16-byte key and an 8-byte output,
    // so the whole output becomes the seed.
    crypto_shorthash(out, message, length, key);
    std::uint64_t value;
    std::memcpy(&value, out, 8);
    return value;
}

// Matches exactly or as a subdomain: "a.example.com" matches "example.com", but "myexample.com"
// does not, because the byte before the suffix must be a dot.
bool host_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

std::string_view provider_label(std::string_view link) {
    // Without "://" there is no host to read, so the link gets the generic label.
    const std::size_t scheme_end = link.find("://");
    if (scheme_end == std::string_view::npos) return NO_PROVIDER;
    std::string_view rest = link.substr(scheme_end + 3);
    // The authority ends at the first path, query or fragment mark, or at the end of the link.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host(rest);
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Drop user information and the port.
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    // The first provider whose host matches wins, in table order.
    for (const Provider& provider : PROVIDERS) {
        if (host_matches(host, provider.host)) return provider.label;
    }
    return NO_PROVIDER;
}

std::string card_label(DisplayMode mode, const CardContent& content) {
    // Only an exact match with one of the internal links counts; a missing link is neither.
    const bool welcome = content.link && *content.link == WELCOME_LINK;
    const bool update = content.link && *content.link == UPDATE_LINK;
    switch (mode) {
        case DisplayMode::VisualOnly:
            return {};
        case DisplayMode::Concise: {
            if (welcome) return "Welcome \u00B7 Open Settings";
            if (update) return "Update \u00B7 Open Settings";
            // Example: the title "Quarterly planning review meeting" at 15 minutes gives
            // "Quarterly planning revie", the separator and "15 min".
            std::string label = first_chars(content.title, CONCISE_TITLE_CHARS);
            label += SEPARATOR;
            label += std::to_string(content.alert_minutes);
            label += " min";
            return label;
        }
        case DisplayMode::Verbose:
            break;
    }
    // Verbose labels have a title line and a detail line, plus a provider line when there is a
    // link that is not an internal one; the lines are joined with line feeds, which line_count and
    // card_size then count.
    std::string label = content.title;
    label += '\n';
    if (welcome || update) {
        label += "Click the arrow to open Settings";
    } else {
        label += "in " + std::to_string(content.alert_minutes) + " min";
        if (content.time_text) {
            label += SEPARATOR;
            label += *content.time_text;
        }
        if (content.attendees) {
            label += SEPARATOR;
            label += std::to_string(*content.attendees) + " attendees";
        }
        if (content.link) {
            label += '\n';
            label += provider_label(*content.link);
        }
    }
    return label;
}

void spawn_cards(std::span<const CardWindow> windows, const config::Config& settings,
                 const CardContent& content, DisplayMode mode, const SeedSource& seeds) {
    // The number is taken before the empty check, so every call uses up one group even when it
    // adds no cards.
    const std::uint64_t group = SPAWN_COUNTER.fetch_add(1);
    const std::uint64_t count = settings.bubble_count;
    if (windows.empty() || count == 0) return;

    const BubblePath path = settings.bubble_path;
    // Classic cards move 25 % faster than the clamped speed; the other paths use the clamped speed
    // as the factor on travel.
    const float speed =
        clamp_speed(settings.bubble_speed) * (path == BubblePath::Classic ? 1.25f : 1.0f);
    // Two seconds more than configured: advance_card spends the first second appearing and the
    // last one fading.
    const float lifetime = static_cast<float>(settings.bubble_lifetime_secs) + 2.0f;

    for (const CardWindow& window : windows) {
        const float W = window.width;
        const float H = window.height;
        // One seed per window, drawn in window order, so a fixed SeedSource reproduces the layout
        // of every window.
        const std::uint64_t ws = seeds();
        const std::uint64_t z = bubble_path::next(ws);
        // unit returns a value below 1, so jitter lies in [-0.5, 0.5); every card of this window
        // shares it, which shifts the window's whole train by the same amount.
        const float jitter = std::fmin(1.0f, bubble_path::unit(z)) - 0.5f;

        for (std::uint64_t i = 0; i < count; ++i) {
            Card card;
            card.label = card_label(mode, content);
            const std::size_t lines = shape::line_count(card.label);
            const float size = card_size(settings, lines, W, H);
            // A multiplicative hash of the index plus the label's byte sum, modulo 2^32; vx takes
            // 40 to 99 and vy 30 to 79 pixels a second before speed, with signs from bits 0 and 1.
            // Example: index 0 and byte sum 300 give r = 300, vx = 40 × speed and vy = 30 × speed,
            // both positive.
            const std::uint32_t r =
                static_cast<std::uint32_t>(i) * 2654435761u + label_byte_sum(card.label);
            card.vx = static_cast<float>(r % 60 + 40) * speed;
            if (r & 1u) card.vx = -card.vx;
            card.vy = static_cast<float>(r % 50 + 30) * speed;
            if (r & 2u) card.vy = -card.vy;

            card.link = content.link;
            card.group = group;
            card.index = i;
            card.count = count;
            card.seed = 0;
            card.size = size;
            card.alpha = card.base_alpha = settings.bubble_opacity;
            card.lifetime = lifetime;
            card.speed = speed;
            card.shape = settings.bubble_shape;
            card.path = path;

            // The first placement runs with seed and travel still 0; on a straight path it can
            // leave a progress from which the real placement below counts as a wrap.
            if (path != BubblePath::Classic) bubble_path::step(card, W, H);

            switch (path) {
                case BubblePath::Classic: {
                    // Classic start point: two further SplitMix64 steps from the window seed mixed
                    // with the index give x and y in [0.1, 0.9), and bits 0 and 1 of the first
                    // step flip the velocity signs again.
                    const std::uint64_t h = ws ^ bubble_path::next(i);
                    const std::uint64_t x1 = bubble_path::next(h);
                    const std::uint64_t x2 = bubble_path::next(x1);
                    card.x = 0.1f + 0.8f * bubble_path::unit(x1);
                    card.y = 0.1f + 0.8f * bubble_path::unit(x2);
                    if (x1 & 1u) card.vx = -card.vx;
                    if (x1 & 2u) card.vy = -card.vy;
                    break;
                }
                case BubblePath::Rise:
                case BubblePath::Fall:
                case BubblePath::LeftToRight:
                case BubblePath::RightToLeft:
                    // All straight cards of a window share seed z and start at travel 0;
                    // lane_position separates them by index.
                    card.travel = 0.0f;
                    card.seed = z;
                    bubble_path::step(card, W, H);
                    break;
                case BubblePath::Wave:
                case BubblePath::Zigzag:
                case BubblePath::Perimeter: {
                    // Shift the window's train by up to half a card spacing.
                    const float spread = path == BubblePath::Perimeter ? 1.0f : 0.8f;
                    const float cycle = bubble_path::cycle_length(path);
                    // Example: wave (cycle 30, spread 0.8) with four cards and jitter 0.25 gives
                    // travel 0.8 / 4 × 0.25 × 30 = 1.5 path units.
                    card.travel = spread / static_cast<float>(std::max<std::uint64_t>(count, 1)) *
                                  jitter * cycle;
                    card.seed = z;
                    bubble_path::step(card, W, H);
                    break;
                }
            }
            // Cards are appended in index order after the cards already in the window's list.
            window.cards->push_back(std::move(card));
        }
    }
}

// States are decided in a fixed order (pop, appearing, gone, fading, alive), and each earlier
// state returns before any motion, so cards move only while alive.
void advance_card(Card& card, float dt, float W, float H) {
    card.age += dt;
    // Hover time counts continuous hovering and goes back to 0 on the first frame without hover.
    card.hover_time = card.hovered ? card.hover_time + dt : 0.0f;

    if (card.pop) {
        *card.pop += dt;
        // A pop lasts 0.25 s, whatever the card's age.
        if (*card.pop >= 0.25f) {
            card.state = CardState::Gone;
            card.alpha = 0.0f;
        } else {
            card.state = CardState::Fading;
            // A linear fade from full to nothing over the pop; fmin keeps a card that was already
            // dimmer from brightening. Example: 0.1 s into a pop gives at most 0.6 × base_alpha.
            card.alpha = std::fmin(card.alpha, (1.0f - 4.0f * *card.pop) * card.base_alpha);
        }
        return;
    }
    // For the first second the card shows at full base alpha and does not move; a traced or
    // straight card stays where spawn_cards placed it.
    if (card.age < 1.0f) {
        card.state = CardState::Appearing;
        card.alpha = card.base_alpha;
        return;
    }
    if (card.age >= card.lifetime) {
        card.state = CardState::Gone;
        card.alpha = 0.0f;
        return;
    }
    const bool classic = card.path == BubblePath::Classic;
    if (card.age >= card.lifetime - 1.0f) {
        card.state = CardState::Fading;
        // Example: lifetime 12 and age 11.5 give 0.5 × base_alpha; non-classic cards keep the edge
        // fade from their last step, since fading cards are not stepped.
        card.alpha = std::fmax(card.lifetime - card.age, 0.0f) * card.base_alpha;
        if (!classic) card.alpha *= card.edge_fade;
        return;
    }

    card.state = CardState::Alive;
    if (classic) {
        if (!card.hovered) {
            card.x += card.vx * dt / W;
            card.y += card.vy * dt / H;
            const float lines = static_cast<float>(shape::line_count(card.label));
            // Half the box in window fractions: 3.5 s wide, and 1.2 s plus 0.55 s per extra line
            // high. Example: s = 40 in a 1920-pixel-wide window gives hx ≈ 0.036.
            const float hx = 3.5f * card.size / W * 0.5f;
            const float hy = (1.2f * card.size + 0.55f * card.size * (lines - 1.0f)) * 0.5f / H;
            bounce(card.x, card.vx, hx);
            bounce(card.y, card.vy, hy);
        }
        card.alpha = card.base_alpha;
        return;
    }
    // A hovered card keeps its travel, so it stays put and resumes from the same place.
    if (!card.hovered) bubble_path::advance_travel(card, dt, W, H);
    // step both places the card and returns its edge fade, so on every alive frame alpha follows
    // the path's edges, even while the card is hovered.
    card.alpha = bubble_path::step(card, W, H) * card.base_alpha;
}

// Groups are shared across windows, so one call pops a reminder's cards everywhere; advance_card
// then runs each pop timer.
void pop_group(std::span<const CardWindow> windows, std::uint64_t group) {
    for (const CardWindow& window : windows) {
        for (Card& card : *window.cards) {
            if (card.group == group && !card.pop) card.pop = 0.0f;
        }
    }
}

}  // namespace overlay
