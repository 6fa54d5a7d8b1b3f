// Cards: the bubbles of one reminder on one overlay window. How a reminder's content becomes
// cards on every window (label by display mode, size, start position, motion, seeds), how a card
// lives from frame to frame (appearing, alive, fading, popping, gone) and how a click pops all
// cards of a reminder. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/enums.hpp"

namespace overlay {

enum class CardState : std::uint8_t { Appearing = 0, Alive = 1, Fading = 2, Gone = 3 };

// One bubble on one overlay window. Positions are fractions of the window; sizes and speeds are
// pixels. The card carries no colour of its own.
struct Card {
    std::string label;                // lines joined by line feeds; empty in visual_only mode
    std::optional<std::string> link;  // join link or one of the internal wrenbell:// links
    std::optional<float> pop;         // seconds since the pop began
    std::optional<float> lane_hold;   // lane across a straight path chosen after a wrap
    std::uint64_t group = 0;          // spawn number, shared by all cards of one reminder
    std::uint64_t index = 0;          // number within its spawn on its window
    std::uint64_t count = 0;          // bubble_count at spawn
    std::uint64_t seed = 0;           // the spawn's random value on this window; 0 for classic
    float x = 0.5f;
    float y = 0.5f;
    float size = 0.0f;  // base size s: the box is 3.5 s by 1.2 s + 0.55 s (lines - 1)
    float vx = 0.0f;    // pixels per second; only the classic path moves by velocity
    float vy = 0.0f;
    float alpha = 0.0f;
    float base_alpha = 0.0f;
    float lifetime = 0.0f;  // bubble_lifetime_secs + 2
    float age = 0.0f;
    float hover_time = 0.0f;
    float travel = 0.0f;  // distance along the path, in path units
    float speed = 1.0f;
    float edge_fade = 1.0f;
    float progress = 0.0f;  // last position along a straight path, 0 to 1
    float lateral = 0.5f;   // position across a straight path, 0 to 1
    std::uint32_t wraps = 0;
    bool hovered = false;
    bool wrapped = false;
    CardState state = CardState::Appearing;
    config::BubbleShape shape;
    config::BubblePath path;

    friend bool operator==(const Card&, const Card&) = default;
};

// The content of one reminder's cards.
struct CardContent {
    std::string title;
    std::optional<std::string> link;
    std::optional<std::string> time_text;
    std::optional<std::uint32_t> attendees;
    // Minutes the label shows: the alert time, fewer when the reminder came late; 0 for notices.
    std::uint32_t alert_minutes = 0;
    friend bool operator==(const CardContent&, const CardContent&) = default;
};

// Spawn numbers, unique in the process: the first spawn is group 1, and no card has group 0.
inline std::atomic<std::uint64_t> SPAWN_COUNTER{1};

// What the card logic needs of one overlay window: its size in pixels and its card list.
struct CardWindow {
    float width = 0.0f;
    float height = 0.0f;
    std::vector<Card>* cards = nullptr;
};

// A source of per-window seeds; random_seed in the program, a fixed sequence in tests.
using SeedSource = std::function<std::uint64_t()>;

// A fresh unpredictable 64-bit value, different on every call and in every run.
std::uint64_t random_seed();

// Appends bubble_count cards of the content to every window's list, in window order, and takes
// one spawn number even when there is nothing to add. mode is the display mode in force.
void spawn_cards(std::span<const CardWindow> windows, const config::Config& settings,
                 const CardContent& content, config::DisplayMode mode,
                 const SeedSource& seeds = random_seed);

// The label of a card in the given display mode.
std::string card_label(config::DisplayMode mode, const CardContent& content);

// "Zoom", "Google Meet", "Microsoft Teams", "Webex" or "Meeting link" by the link's host.
std::string_view provider_label(std::string_view link);

// True when host is domain or ends with "." and domain (bytes, already lower-cased).
bool host_matches(std::string_view host, std::string_view domain);

// One frame of a card's life: dt seconds (at most 0.1) in a window of W × H pixels.
void advance_card(Card& card, float dt, float W, float H);

// Starts the pop of every card of the group on every window; cards already popping keep their
// timer.
void pop_group(std::span<const CardWindow> windows, std::uint64_t group);

}  // namespace overlay
