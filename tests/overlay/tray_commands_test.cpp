/*
 * Tests how tray menu events and clicks on reminder cards turn into actions. MemoryTrayIcon keeps
 * a five-item menu and its check marks in memory, and Recorder captures every action callback, so
 * the tests can assert what was opened or played. Tray events pass through a queue shared by the
 * whole process, so each tray test drains it first. The display-mode tests point the config home
 * at a temporary directory. The CardClick fixture spawns cards on two overlay windows, then clicks
 * through a list of hits with one entry per window.
 */
#include "overlay/tray_commands.hpp"

#include <gtest/gtest.h>

#include "calendar/scheduler.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::ScopedConfigHome;

// A menu that lives only in memory: identifiers "item-0" .. "item-4" and plain check marks.
class MemoryTrayIcon final : public platform::TrayIcon {
public:
    MemoryTrayIcon() {
        // The ids are item-0 to item-4, matching the five check-mark slots.
        for (int i = 0; i < 5; ++i) ids_.push_back("item-" + std::to_string(i));
    }
    // at() throws on an index past the five items instead of reading out of bounds.
    const std::string& item_id(std::size_t index) const override { return ids_.at(index); }
    bool checked(std::size_t index) const override { return checked_.at(index); }
    void set_checked(std::size_t index, bool checked) override { checked_.at(index) = checked; }

private:
    std::vector<std::string> ids_;
    // Value-initialised, so every mark starts unchecked.
    std::array<bool, 5> checked_{};
};

struct Recorder {
    std::vector<std::string> opened_views;
    std::vector<std::string> opened_links;
    std::vector<std::optional<audio::SoundRequest>> played;
    // Setting this to false makes open_join_link report failure, for the not-joined path.
    bool link_opens = true;

    // The lambdas capture this, so the Recorder must outlive the returned actions. local_now
    // always returns a default-constructed time.
    overlay::CommandActions actions() {
        return {
            .open_settings = [this](std::string_view v) { opened_views.emplace_back(v); },
            .open_join_link =
                [this](std::string_view l) {
                    opened_links.emplace_back(l);
                    return link_opens;
                },
            .play = [this](std::optional<audio::SoundRequest> r) { played.push_back(r); },
            .local_now = [] { return calendar::LocalDateTime{}; },
        };
    }
};

// Events left over from earlier tests would otherwise be handled by this test.
void drain_tray_events() {
    while (platform::try_receive_tray_event()) {
    }
}

TEST(TrayMenu, ItemsOpenSettingsHelpAndReportQuit) {
    drain_tray_events();
    tray::TrayHandle handle(std::make_unique<MemoryTrayIcon>());
    config::Config settings;
    Recorder rec;
    LogCapture log;

    // The unknown id is ignored, and the two valid ones open their views in the order they were
    // posted.
    platform::post_tray_event(handle.id(tray::HelpItem));
    platform::post_tray_event("not-an-item");
    platform::post_tray_event(handle.id(tray::SettingsItem));
    EXPECT_FALSE(overlay::windows::handle_tray_events(handle, settings, rec.actions()));
    EXPECT_EQ(rec.opened_views, (std::vector<std::string>{"--view=help", "--view=settings"}));

    // Quit is reported after the events before it in the same turn still took effect.
    platform::post_tray_event(handle.id(tray::HelpItem));
    platform::post_tray_event(handle.id(tray::QuitItem));
    // The call returns true only when Quit was among the handled events.
    EXPECT_TRUE(overlay::windows::handle_tray_events(handle, settings, rec.actions()));
    EXPECT_EQ(rec.opened_views.size(), 3u);
    EXPECT_TRUE(log.contains("wrenbell::tray|info|tray: Quit clicked"));
    EXPECT_TRUE(log.contains("wrenbell::tray|info|tray: Help clicked"));
}

TEST(TrayMenu, DisplayModeChangesOnlyThatKeyOnDiskAndMovesTheMarks) {
    drain_tray_events();
    // The config is read from and written to a temporary home for this test only.
    ScopedConfigHome home;
    // What the settings program wrote a moment ago, which our copy in memory has not seen.
    config::Config on_disk;
    on_disk.bubble_count = 9;
    on_disk.display_mode = config::DisplayMode::VisualOnly;
    ASSERT_TRUE(config::save(on_disk));

    // VisualOnly matches neither menu item, so both marks start cleared.
    tray::init_display_mode(config::DisplayMode::VisualOnly);
    tray::store_display_mode(config::DisplayMode::VisualOnly);
    tray::TrayHandle handle(std::make_unique<MemoryTrayIcon>());
    overlay::windows::sync_check_marks(handle);
    EXPECT_FALSE(handle.checked(tray::ConciseItem));
    EXPECT_FALSE(handle.checked(tray::VerboseItem));

    config::Config settings;  // stale: default bubble_count
    Recorder rec;
    platform::post_tray_event(handle.id(tray::VerboseItem));
    // The in-memory settings are stale, so the handler must reload the file and change only
    // display_mode. Otherwise bubble_count 9 would be lost.
    EXPECT_FALSE(overlay::windows::handle_tray_events(handle, settings, rec.actions()));
    overlay::windows::sync_check_marks(handle);

    EXPECT_EQ(settings.display_mode, config::DisplayMode::Verbose);
    EXPECT_EQ(tray::current_display_mode(), config::DisplayMode::Verbose);
    EXPECT_FALSE(handle.checked(tray::ConciseItem));
    EXPECT_TRUE(handle.checked(tray::VerboseItem));

    auto saved = config::load();
    ASSERT_TRUE(saved);
    on_disk.display_mode = config::DisplayMode::Verbose;
    EXPECT_EQ(*saved, on_disk);  // bubble_count 9 survived
}

TEST(TrayMenu, DisplayModeIsNotSavedOverAFileThatDoesNotLoad) {
    drain_tray_events();
    ScopedConfigHome home;
    const auto file = home.data_dir() / "config.toml";
    // bubble_count 0 fails to load, so the change is logged once and neither the file nor the
    // stored mode changes.
    testing_support::write_text(file, "bubble_count = 0\n");
    tray::init_display_mode(config::DisplayMode::Concise);
    tray::TrayHandle handle(std::make_unique<MemoryTrayIcon>());
    config::Config settings;
    Recorder rec;
    LogCapture log;

    platform::post_tray_event(handle.id(tray::ConciseItem));
    EXPECT_FALSE(overlay::windows::handle_tray_events(handle, settings, rec.actions()));
    EXPECT_EQ(testing_support::read_text(file), "bubble_count = 0\n");
    EXPECT_EQ(log.count("could not persist display mode change: configuration error:"), 1);
    EXPECT_EQ(tray::current_display_mode(), config::DisplayMode::Concise);
}

class CardClick : public ::testing::Test {
protected:
    // Each window's float size equals its pixel size. The count of 2 yields two cards per window
    // for each spawned reminder, which is why one reminder gives four popping cards in total.
    void SetUp() override {
        windows_.resize(2);
        for (auto& w : windows_) {
            w.width = 1000;
            w.height = 800;
            w.float_size = {1000.0f, 800.0f};
        }
        settings_.pop_sound = true;
        settings_.bubble_count = 2;
    }

    void spawn(const std::optional<std::string>& link) {
        overlay::CardContent content;
        content.title = "Standup";
        content.link = link;
        overlay::spawn_cards(overlay::windows::card_windows(windows_), settings_, content,
                             config::DisplayMode::Concise);
    }

    // A bool converts to 0 or 1, so this counts the cards that have a pop set.
    std::size_t popping() const {
        std::size_t n = 0;
        for (const auto& w : windows_) {
            for (const auto& c : w.cards) n += c.pop.has_value();
        }
        return n;
    }

    std::vector<overlay::windows::OverlayWindow> windows_;
    config::Config settings_;
    Recorder rec_;
};

TEST_F(CardClick, IconOpensTheJoinLinkRecordsTheJoinAndPopsWithoutSound) {
    spawn("https://meet.example.com/abc");
    spawn("https://meet.example.com/other");
    // The take() here empties the joined list first, so only this click's join is counted.
    std::ignore = scheduler::RECENTLY_JOINED.take();
    // The hits are indexed by window: window 0 has no hit, and window 1's card 0 is hit on its
    // icon.
    const std::vector<std::optional<overlay::windows::CardHit>> hits = {
        std::nullopt, overlay::windows::CardHit{0, overlay::windows::HitZone::Icon}};

    overlay::handle_card_click(windows_, hits, settings_, rec_.actions());

    EXPECT_EQ(rec_.opened_links, (std::vector<std::string>{"https://meet.example.com/abc"}));
    EXPECT_TRUE(rec_.played.empty());
    EXPECT_EQ(popping(), 4u);  // both cards of that reminder on both windows, not the other's
    const auto joined = scheduler::RECENTLY_JOINED.take();
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].link, "https://meet.example.com/abc");

    // A second click on a card that is already popping does nothing.
    overlay::handle_card_click(windows_, hits, settings_, rec_.actions());
    EXPECT_EQ(rec_.opened_links.size(), 1u);
}

TEST_F(CardClick, LinkThatFailsToOpenIsNotRecordedAsJoined) {
    spawn("https://meet.example.com/abc");
    std::ignore = scheduler::RECENTLY_JOINED.take();
    rec_.link_opens = false;
    // Card 1 of window 0 belongs to the single spawned reminder, so all four cards still pop even
    // though the join fails.
    const std::vector<std::optional<overlay::windows::CardHit>> hits = {
        overlay::windows::CardHit{1, overlay::windows::HitZone::Icon}, std::nullopt};
    overlay::handle_card_click(windows_, hits, settings_, rec_.actions());
    EXPECT_TRUE(scheduler::RECENTLY_JOINED.take().empty());
    EXPECT_EQ(popping(), 4u);
}

TEST_F(CardClick, BodyPlaysThePopSoundAndOpensNothing) {
    spawn("https://meet.example.com/abc");
    const std::vector<std::optional<overlay::windows::CardHit>> hits = {
        overlay::windows::CardHit{0, overlay::windows::HitZone::Body}, overlay::windows::CardHit{1, overlay::windows::HitZone::Icon}};
    overlay::handle_card_click(windows_, hits, settings_, rec_.actions());
    EXPECT_TRUE(rec_.opened_links.empty());  // only the first window with a hit counts
    ASSERT_EQ(rec_.played.size(), 1u);
    EXPECT_TRUE(rec_.played[0].has_value());
    EXPECT_EQ(popping(), 4u);
}

TEST_F(CardClick, InternalLinksOpenTheSettingsProgram) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wrenbell://settings", "--view=settings"}, {"wrenbell://updates", "--view=updates"}};
    // Cards and recorded views are cleared on each pass, so each internal link opens exactly one
    // settings view and no join link.
    for (const auto& [link, view] : cases) {
        windows_[0].cards.clear();
        windows_[1].cards.clear();
        rec_.opened_views.clear();
        spawn(link);
        const std::vector<std::optional<overlay::windows::CardHit>> hits = {
            overlay::windows::CardHit{0, overlay::windows::HitZone::Icon}, std::nullopt};
        overlay::handle_card_click(windows_, hits, settings_, rec_.actions());
        EXPECT_EQ(rec_.opened_views, std::vector<std::string>{view}) << link;
        EXPECT_TRUE(rec_.opened_links.empty()) << link;
    }
}

}  // namespace
