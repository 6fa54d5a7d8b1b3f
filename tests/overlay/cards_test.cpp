#include "overlay/cards.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "overlay/bubble_path.hpp"

namespace {

using config::BubblePath;
using config::DisplayMode;
using overlay::Card;
using overlay::CardContent;
using overlay::CardState;
using overlay::CardWindow;

constexpr float W = 1920.0f;
constexpr float H = 1080.0f;

const BubblePath ALL_PATHS[] = {BubblePath::Classic,     BubblePath::Rise,        BubblePath::Fall,
                                BubblePath::LeftToRight, BubblePath::RightToLeft, BubblePath::Wave,
                                BubblePath::Zigzag,      BubblePath::Perimeter};

// A seed source that counts up from a fixed start, so spawns are repeatable.
overlay::SeedSource counting_seeds(std::uint64_t start) {
    return [next = start]() mutable { return next++; };
}

CardContent meeting() {
    return {"Team sync", "https://teams.microsoft.com/l/meetup-join/1", "10:00\u201310:30",
            std::nullopt, 5};
}

std::vector<Card> spawn_one(const config::Config& settings, std::uint64_t seed = 7,
                            DisplayMode mode = DisplayMode::Concise, float w = W, float h = H) {
    std::vector<Card> cards;
    const CardWindow window{w, h, &cards};
    overlay::spawn_cards({&window, 1}, settings, meeting(), mode, counting_seeds(seed));
    return cards;
}

config::Config settings_for(BubblePath path, std::uint8_t count = 3) {
    config::Config settings;
    settings.bubble_path = path;
    settings.bubble_count = count;
    return settings;
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(CardLabel, ByDisplayMode) {
    const CardContent welcome{"Welcome to Wren Bell", "wrenbell://settings", std::nullopt,
                              std::nullopt, 0};
    const CardContent update{"Version 2 is out", "wrenbell://updates", std::nullopt, std::nullopt,
                             0};
    const struct {
        const char* name;
        DisplayMode mode;
        CardContent content;
        std::string expected;
    } cases[] = {
        {"visual only", DisplayMode::VisualOnly, meeting(), ""},
        {"concise", DisplayMode::Concise, meeting(), "Team sync \u00B7 5 min"},
        // The 24th character is a space: it stays, so two spaces stand before the dot.
        {"concise cut at 24 characters",
         DisplayMode::Concise,
         {"Project kickoff meeting with the design", std::nullopt, std::nullopt, std::nullopt, 5},
         "Project kickoff meeting  \u00B7 5 min"},
        {"concise cut counts characters, not bytes",
         DisplayMode::Concise,
         {"\u00DCberpr\u00FCfung der Ma\u00DFnahmen f\u00FCr das Quartal", std::nullopt,
          std::nullopt, std::nullopt, 15},
         "\u00DCberpr\u00FCfung der Ma\u00DFnahme \u00B7 15 min"},
        {"concise four-byte characters",
         DisplayMode::Concise,
         {repeat("\U0001F514", 30), std::nullopt, std::nullopt, std::nullopt, 1},
         repeat("\U0001F514", 24) + " \u00B7 1 min"},
        {"concise welcome", DisplayMode::Concise, welcome, "Welcome \u00B7 Open Settings"},
        {"concise update", DisplayMode::Concise, update, "Update \u00B7 Open Settings"},
        {"verbose with time and provider", DisplayMode::Verbose, meeting(),
         "Team sync\nin 5 min \u00B7 10:00\u201310:30\nMicrosoft Teams"},
        {"verbose with attendees, no link",
         DisplayMode::Verbose,
         {"Planning", std::nullopt, "09:00\u201309:30", 12, 15},
         "Planning\nin 15 min \u00B7 09:00\u201309:30 \u00B7 12 attendees"},
        {"verbose minimal",
         DisplayMode::Verbose,
         {"Planning", std::nullopt, std::nullopt, std::nullopt, 0},
         "Planning\nin 0 min"},
        {"verbose odd link",
         DisplayMode::Verbose,
         {"Planning", "see the room board", std::nullopt, std::nullopt, 5},
         "Planning\nin 5 min\nMeeting link"},
        {"verbose welcome", DisplayMode::Verbose, welcome,
         "Welcome to Wren Bell\nClick the arrow to open Settings"},
        {"verbose update", DisplayMode::Verbose, update,
         "Version 2 is out\nClick the arrow to open Settings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay::card_label(c.mode, c.content), c.expected) << c.name;
}

TEST(CardLabel, ProviderByHost) {
    const struct {
        const char* link;
        const char* label;
    } cases[] = {
        {"https://us02web.zoom.us/j/123?pwd=abc", "Zoom"},
        {"https://user:secret@ZOOM.US:443/j/1", "Zoom"},
        {"https://acme.zoom.com/j/1", "Zoom"},
        {"https://agency.zoomgov.com/j/1", "Zoom"},
        {"https://meet.google.com/abc-defg-hij", "Google Meet"},
        {"https://teams.microsoft.com/l/meetup-join/19%3a", "Microsoft Teams"},
        {"https://teams.live.com/meet/9312", "Microsoft Teams"},
        {"https://acme.webex.com/meet/jo", "Webex"},
        {"https://notzoom.us/j/1", "Meeting link"},
        {"https://zoom.us.example.net/j/1", "Meeting link"},
        {"https://example.net/redirect?to=zoom.us", "Meeting link"},
        {"https://example.net#@zoom.us", "Meeting link"},
        {"zoom.us/j/1", "Meeting link"},
        {"https:///j/1", "Meeting link"},
        {"", "Meeting link"},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay::provider_label(c.link), c.label) << c.link;

    EXPECT_TRUE(overlay::host_matches("zoom.us", "zoom.us"));
    EXPECT_TRUE(overlay::host_matches("a.b.zoom.us", "zoom.us"));
    EXPECT_FALSE(overlay::host_matches("azoom.us", "zoom.us"));
    EXPECT_FALSE(overlay::host_matches("zoom.us", "a.zoom.us"));
    EXPECT_FALSE(overlay::host_matches("", "zoom.us"));
}

TEST(SpawnCards, EveryWindowGetsTheCardsOfOneGroup) {
    std::vector<Card> left, right;
    const CardWindow windows[] = {{1920, 1080, &left}, {1280, 1024, &right}};
    const std::uint64_t group = overlay::SPAWN_COUNTER.load();
    overlay::spawn_cards(windows, settings_for(BubblePath::Rise), meeting(), DisplayMode::Concise,
                         counting_seeds(1));
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(right.size(), 3u);
    for (const auto* list : {&left, &right}) {
        for (std::uint64_t i = 0; i < 3; ++i) {
            const Card& c = (*list)[i];
            EXPECT_EQ(c.group, group);
            EXPECT_EQ(c.index, i);
            EXPECT_EQ(c.count, 3u);
            EXPECT_EQ(c.state, CardState::Appearing);
            EXPECT_EQ(c.link, meeting().link);
            EXPECT_EQ(c.label, "Team sync \u00B7 5 min");
            EXPECT_FLOAT_EQ(c.lifetime, 27.0f);
            EXPECT_FLOAT_EQ(c.alpha, 0.7f);
        }
    }
    // Each window has a seed of its own: the windows' first lanes differ.
    EXPECT_NE(left[0].seed, right[0].seed);
    EXPECT_EQ(left[0].seed, bubble_path::next(1));
    EXPECT_EQ(left[1].seed, left[0].seed);

    // Every call takes a spawn number, even one that adds nothing.
    overlay::spawn_cards({}, settings_for(BubblePath::Rise), meeting(), DisplayMode::Concise);
    overlay::spawn_cards(windows, settings_for(BubblePath::Rise, 0), meeting(),
                         DisplayMode::Concise);
    EXPECT_EQ(left.size(), 3u);
    overlay::spawn_cards(windows, settings_for(BubblePath::Classic), meeting(),
                         DisplayMode::Concise);
    EXPECT_EQ(left.back().group, group + 3);
    EXPECT_EQ(left.back().seed, 0u) << "classic cards carry no seed";
}

TEST(SpawnCards, SizeFromWindowAreaAndCount) {
    const struct {
        float w, h;
        std::uint8_t count;
        float radius;
        DisplayMode mode;
        float expected;
    } cases[] = {
        {1920, 1080, 3, 80, DisplayMode::Concise, 80},  // capped at the radius
        {1280, 720, 10, 200, DisplayMode::Concise, std::sqrt(0.4f * 1280 * 720 / 60.48f)},
        // Three verbose lines make a taller box, so a smaller size.
        {1280, 720, 10, 200, DisplayMode::Verbose,
         std::sqrt(0.4f * 1280 * 720 / ((1.2f + 1.1f) * 3.5f * 1.44f * 10))},
        {400, 300, 30, 80, DisplayMode::Concise, 20},  // never below 20
        {400, 300, 30, 15, DisplayMode::Concise, 15},  // unless the radius is smaller
        {0, 1080, 3, 80, DisplayMode::Concise, 80},    // no area: the radius
        {1920, 0, 3, 55, DisplayMode::Concise, 55},
    };
    for (const auto& c : cases) {
        config::Config settings = settings_for(BubblePath::Classic, c.count);
        settings.bubble_radius = c.radius;
        const auto cards = spawn_one(settings, 3, c.mode, c.w, c.h);
        ASSERT_EQ(cards.size(), c.count);
        EXPECT_NEAR(cards[0].size, c.expected, 1e-3f) << c.w << "x" << c.h << " " << int(c.count);
    }
    const auto visual = spawn_one(settings_for(BubblePath::Classic), 3, DisplayMode::VisualOnly);
    EXPECT_EQ(visual[0].label, "");
}

TEST(SpawnCards, MotionAndPlacement) {
    for (const BubblePath path : ALL_PATHS) {
        const auto cards = spawn_one(settings_for(path, 5), 11);
        for (const Card& c : cards) {
            const float speed = path == BubblePath::Classic ? 1.25f : 1.0f;
            EXPECT_FLOAT_EQ(c.speed, speed) << path.name();
            EXPECT_GE(std::fabs(c.vx), 40 * speed);
            EXPECT_LE(std::fabs(c.vx), 99 * speed);
            EXPECT_GE(std::fabs(c.vy), 30 * speed);
            EXPECT_LE(std::fabs(c.vy), 79 * speed);
            EXPECT_GE(c.x, 0.0f);
            EXPECT_LE(c.x, 1.0f);
            EXPECT_GE(c.y, 0.0f);
            EXPECT_LE(c.y, 1.0f);
            if (path == BubblePath::Classic) {
                EXPECT_GE(c.x, 0.1f);
                EXPECT_LT(c.x, 0.9f);
            }
        }
    }
}

TEST(SpawnCards, DeterministicForFixedSeeds) {
    for (const BubblePath path : ALL_PATHS) {
        for (const DisplayMode mode : {DisplayMode::Concise, DisplayMode::Verbose}) {
            auto a = spawn_one(settings_for(path, 6), 1234, mode);
            auto b = spawn_one(settings_for(path, 6), 1234, mode);
            bubble_path::clear_caches();  // the caches only save time
            auto c = spawn_one(settings_for(path, 6), 1234, mode);
            const auto other = spawn_one(settings_for(path, 6), 99, mode);
            ASSERT_EQ(a.size(), 6u);
            for (std::size_t i = 0; i < a.size(); ++i) {
                b[i].group = c[i].group = a[i].group;  // spawn numbers always differ
                EXPECT_EQ(a[i], b[i]) << path.name() << " card " << i;
                EXPECT_EQ(a[i], c[i]) << path.name() << " card " << i;
            }
            if (path == BubblePath::Classic || path == BubblePath::Rise) {
                EXPECT_NE(a[0].x + a[0].y, other[0].x + other[0].y) << path.name();
            }
            // The same frames give the same positions.
            for (int frame = 0; frame < 300; ++frame) {
                for (auto* list : {&a, &b}) {
                    for (Card& card : *list) overlay::advance_card(card, 0.05f, W, H);
                    bubble_path::lane_pass(*list, W, H);
                }
            }
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << path.name();
        }
    }
}

TEST(AdvanceCard, LifeFromAppearingToGone) {
    const struct {
        std::uint32_t lifetime_secs;
        BubblePath path;
    } cases[] = {{25, BubblePath::Classic},
                 {5, BubblePath::Rise},
                 {25, BubblePath::Wave},
                 {300, BubblePath::Perimeter}};
    for (const auto& c : cases) {
        config::Config settings = settings_for(c.path, 1);
        settings.bubble_lifetime_secs = c.lifetime_secs;
        Card card = spawn_one(settings)[0];
        float alive_at = -1, fading_at = -1, gone_at = -1;
        float appearing_x = card.x;
        bool still_while_appearing = true;
        for (int frame = 1; frame <= 10 * 400 && gone_at < 0; ++frame) {
            overlay::advance_card(card, 0.1f, W, H);
            const float t = static_cast<float>(frame) * 0.1f;
            if (card.state == CardState::Appearing) {
                still_while_appearing &= card.x == appearing_x;
                EXPECT_FLOAT_EQ(card.alpha, card.base_alpha);
            }
            if (card.state == CardState::Alive && alive_at < 0) alive_at = t;
            if (card.state == CardState::Fading && fading_at < 0) fading_at = t;
            if (card.state == CardState::Gone) gone_at = t;
        }
        const float life = static_cast<float>(c.lifetime_secs);
        EXPECT_TRUE(still_while_appearing);
        EXPECT_NEAR(alive_at, 1.0f, 0.11f) << c.lifetime_secs;
        EXPECT_NEAR(fading_at, life + 1.0f, 0.11f) << c.lifetime_secs;
        EXPECT_NEAR(gone_at, life + 2.0f, 0.11f) << c.lifetime_secs;
        EXPECT_EQ(card.alpha, 0.0f);
    }
}

TEST(AdvanceCard, StateAndOpacityAtGivenAges) {
    // Lifetime 27 (bubble_lifetime_secs 25), base opacity 0.8.
    const struct {
        float age;
        std::optional<float> pop;
        float previous_alpha;
        CardState state;
        float alpha;
    } cases[] = {
        {0.0f, {}, 0.8f, CardState::Appearing, 0.8f},
        {0.99f, {}, 0.8f, CardState::Appearing, 0.8f},
        {1.0f, {}, 0.8f, CardState::Alive, 0.8f},
        {25.99f, {}, 0.8f, CardState::Alive, 0.8f},
        {26.0f, {}, 0.8f, CardState::Fading, 0.8f},
        {26.5f, {}, 0.8f, CardState::Fading, 0.4f},
        {27.0f, {}, 0.8f, CardState::Gone, 0.0f},
        // A pop 0.1 s old: 0.6 of the base, unless the card was already fainter.
        {10.0f, 0.1f, 0.8f, CardState::Fading, 0.48f},
        {10.0f, 0.1f, 0.3f, CardState::Fading, 0.3f},
        {0.5f, 0.1f, 0.8f, CardState::Fading, 0.48f},  // popping wins over appearing
        {10.0f, 0.25f, 0.8f, CardState::Gone, 0.0f},
    };
    for (const auto& c : cases) {
        config::Config settings = settings_for(BubblePath::Classic, 1);
        settings.bubble_opacity = 0.8f;
        Card card = spawn_one(settings)[0];
        card.age = c.age;
        card.pop = c.pop;
        card.alpha = c.previous_alpha;
        overlay::advance_card(card, 0.0f, W, H);
        EXPECT_EQ(card.state, c.state) << "age " << c.age;
        EXPECT_NEAR(card.alpha, c.alpha, 1e-5f) << "age " << c.age;
    }
}

TEST(AdvanceCard, ClassicBouncesAtTheEdges) {
    Card card = spawn_one(settings_for(BubblePath::Classic, 1))[0];
    card.age = 5.0f;
    const float hx = 3.5f * card.size / W * 0.5f;
    const float hy = 1.2f * card.size * 0.5f / H;
    const struct {
        float x, y, vx, vy;
        float want_x, want_y, want_vx, want_vy;
    } cases[] = {
        {1 - hx - 0.001f, 0.5f, 100, 0, 1 - hx, 0.5f, -100, 0},
        {hx + 0.001f, 0.5f, -100, 0, hx, 0.5f, 100, 0},
        {0.5f, 1 - hy - 0.001f, 0, 100, 0.5f, 1 - hy, 0, -100},
        {0.5f, hy + 0.001f, 0, -100, 0.5f, hy, 0, 100},
        {0.5f, 0.5f, 192, -108, 0.51f, 0.49f, 192, -108},  // free flight
    };
    for (const auto& c : cases) {
        card.x = c.x;
        card.y = c.y;
        card.vx = c.vx;
        card.vy = c.vy;
        overlay::advance_card(card, 0.1f, W, H);
        EXPECT_NEAR(card.x, c.want_x, 1e-6f);
        EXPECT_NEAR(card.y, c.want_y, 1e-6f);
        EXPECT_EQ(card.vx, c.want_vx);
        EXPECT_EQ(card.vy, c.want_vy);
    }
}

TEST(AdvanceCard, HoveredCardsStayAndResume) {
    for (const BubblePath path : {BubblePath::Classic, BubblePath::Wave, BubblePath::Fall}) {
        Card card = spawn_one(settings_for(path, 1))[0];
        card.age = 5.0f;
        overlay::advance_card(card, 0.1f, W, H);
        const Card before = card;
        card.hovered = true;
        for (int i = 0; i < 5; ++i) overlay::advance_card(card, 0.1f, W, H);
        EXPECT_EQ(card.x, before.x) << path.name();
        EXPECT_EQ(card.y, before.y) << path.name();
        EXPECT_EQ(card.travel, before.travel) << path.name();
        EXPECT_NEAR(card.hover_time, 0.5f, 1e-5f);
        card.hovered = false;
        overlay::advance_card(card, 0.1f, W, H);
        EXPECT_EQ(card.hover_time, 0.0f);
        EXPECT_NE(card.x + card.y, before.x + before.y) << path.name() << " moves again";
        EXPECT_EQ(card.vx, before.vx);
    }
}

TEST(AdvanceCard, SpeedScalesWithBubbleSpeed) {
    const struct {
        float bubble_speed;
        float factor;
    } cases[] = {{1.0f, 1.0f}, {2.0f, 2.0f},  {0.5f, 0.5f},
                 {5.0f, 2.0f}, {0.1f, 0.25f}, {NAN, 1.0f}};
    for (const BubblePath path : ALL_PATHS) {
        float base_travel = 0, base_vx = 0;
        for (const auto& c : cases) {
            config::Config settings = settings_for(path, 1);
            settings.bubble_speed = c.bubble_speed;
            Card card = spawn_one(settings)[0];
            card.age = 5.0f;
            const float start = card.travel;
            overlay::advance_card(card, 0.1f, W, H);
            if (c.bubble_speed == 1.0f) {
                base_travel = card.travel - start;
                base_vx = card.vx;
            }
            if (path == BubblePath::Classic) {
                EXPECT_FLOAT_EQ(card.vx, base_vx * c.factor) << c.bubble_speed;
            } else {
                EXPECT_NEAR(card.travel - start, base_travel * c.factor, 1e-5f)
                    << path.name() << " " << c.bubble_speed;
            }
        }
    }
}

TEST(PopGroup, PopsEveryCardOfTheGroupOnEveryWindow) {
    std::vector<Card> left, right;
    const CardWindow windows[] = {{W, H, &left}, {800, 600, &right}};
    const auto settings = settings_for(BubblePath::Wave);
    overlay::spawn_cards(windows, settings, meeting(), DisplayMode::Concise, counting_seeds(5));
    overlay::spawn_cards(windows, settings, meeting(), DisplayMode::Concise, counting_seeds(9));
    const std::uint64_t first = left.front().group;
    left[1].pop = 0.2f;  // already popping: keeps its timer
    overlay::pop_group(windows, first);
    for (const auto* list : {&left, &right}) {
        for (const Card& c : *list) {
            if (c.group == first) {
                ASSERT_TRUE(c.pop);
                EXPECT_EQ(*c.pop, &c == &left[1] ? 0.2f : 0.0f);
            } else {
                EXPECT_FALSE(c.pop);
            }
        }
    }
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const Card& c) { return c.pop; }) +
                  std::count_if(right.begin(), right.end(), [](const Card& c) { return c.pop; }),
              6);
}

TEST(RandomSeed, DiffersOnEveryCall) {
    std::vector<std::uint64_t> seen;
    for (int i = 0; i < 1000; ++i) seen.push_back(overlay::random_seed());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
