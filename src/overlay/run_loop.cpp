/*
 * The overlay program's main loop: `run` builds a `Loop` that owns the settings, the calendar
 * channel, the watcher table, the display and its windows, the font, the tray and the schedule.
 * `Loop::run` opens the display, gives up when no window comes of it, spawns any initial cards,
 * presents each window once, sets up the tray and then repeats `turn` until it returns false,
 * after which `clean_up` drops everything. Each turn pumps events, reloads the configuration every
 * 5 s, checks for a restart or a tray quit, takes pending update and test cards, drains calendar
 * updates, runs the scheduler every 30 s, hit-tests the pointer, moves and draws the cards and
 * sleeps out the frame. Other code reaches the loop only through `RESTART_REQUESTED`, the
 * mutex-guarded `PENDING_UPDATE_NOTICE` and the `OVERLAY_CLICKED` flag, which each turn reads and
 * clears.
 */
#include "overlay/run_loop.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "audio/audio.hpp"
#include "build_settings.hpp"
#include "calendar/scheduler.hpp"
#include "calendar/tz.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "core/log.hpp"
#include "overlay/bubble_path.hpp"
#include "overlay/label_font.hpp"
#include "overlay/reload.hpp"
#include "overlay/tray_menu.hpp"
#include "overlay/windows.hpp"

namespace overlay::windows {

// Once set, it stays true until the next `Loop::run` clears it at its start.
bool RESTART_REQUESTED = false;
PendingUpdateNotice PENDING_UPDATE_NOTICE;

// A notice not yet taken is replaced, so only the latest one is ever spawned.
void PendingUpdateNotice::store(CardContent content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
}

// Empties the slot under the lock, so a stored notice is spawned by one turn only.
std::optional<CardContent> PendingUpdateNotice::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(content_, std::nullopt);
}

CardContent test_reminder_content(std::string_view homepage) {
    // A page address that already has a query gets "&ref=test", any other gets "?ref=test";
    // "h?x=1" becomes "h?x=1&ref=test".
    const char* joiner = homepage.find('?') == std::string_view::npos ? "?" : "&";
    return CardContent{
        .title = "Test reminder",
        .link = fmt::format("{}{}ref=test", homepage, joiner),
        .time_text = "2:00\u20132:30 PM",
        .attendees = std::nullopt,
        .alert_minutes = 5,
    };
}

CardContent reminder_content(const scheduler::DueReminder& due) {
    return CardContent{.title = due.title,
                       .link = due.join_link,
                       .time_text = due.time_text,
                       .attendees = std::nullopt,
                       .alert_minutes = due.shown_minutes};
}

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<float>;

constexpr auto kReloadEvery = 5s;
constexpr auto kRestartCheckEvery = 1s;
constexpr auto kTestPollEvery = 500ms;
constexpr auto kSchedulerEvery = 30s;
constexpr auto kFreshTestRequest = 10s;
constexpr auto kBusyFrame = 16ms;
constexpr auto kIdleFrame = 250ms;
constexpr float kMaxFrameStep = 0.1f;

spdlog::logger& log() { return core::log::target("wrenbell::overlay::windows"); }

class Loop {
public:
    // `seams_` is declared before `clock_` and `actions_`, so it is already moved in when they
    // read it; `seams_.clock` must point to a clock that outlives the loop. Without given actions
    // the system ones are built, with a no-op in place of an empty `open_settings`.
    Loop(config::Config settings, watchers::CalendarReceiver receiver,
         watchers::CalendarSender sender, watchers::WatcherTable table, RunSeams seams)
        : settings_(std::move(settings)),
          receiver_(std::move(receiver)),
          sender_(std::move(sender)),
          table_(std::move(table)),
          seams_(std::move(seams)),
          clock_(*seams_.clock),
          actions_(seams_.actions ? *seams_.actions
                                  : CommandActions::system(seams_.open_settings
                                                               ? seams_.open_settings
                                                               : [](std::string_view) {})) {}

    void run(std::optional<CardContent> initial) {
        // A restart that ended an earlier loop of this process is not a request to this one.
        RESTART_REQUESTED = false;
        // The baseline of config.toml, taken before the line that says the overlay is up: a change
        // after that line is one the loop sees.
        last_stamp_ = config::file_stamp();
        // A display that fails to open leaves `display_` null and `windows_` empty, which ends
        // `run` on the next check before any turn.
        auto display = seams_.open_display ? seams_.open_display()
                                           : platform::open_overlay_display();
        if (display) {
            display_ = std::move(*display);
            windows_ = create_overlays(*display_);
        }
        if (windows_.empty()) {
            log().error("no overlay window could be created");
            return;
        }
        log().info("overlay covers {} monitor(s)", windows_.size());

        font_ = load_label_font();
        if (!font_) log().warn("failed to load bundled font \u2014 labels disabled");

        // All three timers start here, so the first reload comes 5 s and the first scheduler pass
        // 30 s after start.
        last_reload_ = last_frame_ = last_schedule_ = clock_.monotonic();

        if (initial) {
            spawn(*initial);
            log().info("test mode \u2014 spawned cards on {} monitor(s)", windows_.size());
        }
        for (auto& window : windows_) {
            // Every window is presented once even without cards, with no pointer, so its picture
            // starts in a known state.
            if (auto shown = present(window, font_ ? &*font_ : nullptr, settings_, std::nullopt);
                !shown) {
                log().warn("initial present failed: {}", shown.error().text());
            }
            update_visibility(window, clock_.monotonic());
        }
        // The tray icon and its menu can wait until a first card is on the screen; nothing asks
        // for them before the first turn.
        if (seams_.tray_setup) tray_ = seams_.tray_setup(settings_);

        while (turn()) {
        }
        clean_up();
    }

private:
    // One turn of the loop; false when the program is to end.
    bool turn() {
        // Events come first so that the click flag and the pointer read later in the turn are
        // current.
        display_->pump_events();

        if (clock_.monotonic() - last_reload_ >= kReloadEvery) {
            last_reload_ = clock_.monotonic();
            reload();
        }

        bool quit = restart_requested();
        // `handle_tray_events` stands left of `||`, so tray events are still handled on the turn a
        // restart is seen.
        if (tray_) quit = handle_tray_events(*tray_, settings_, actions_) || quit;
        if (quit) {
            log().info("quit requested from tray \u2014 shutting down");
            return false;
        }
        if (tray_) sync_check_marks(*tray_);

        const auto frame_start = clock_.monotonic();
        // A clock that steps backwards gives a step of 0; a long gap is cut to 0.1 s, so an idle
        // frame of 250 ms moves cards by 0.1 s only.
        const float dt =
            frame_start < last_frame_
                ? 0.0f
                : std::min(Seconds(frame_start - last_frame_).count(), kMaxFrameStep);

        if (auto notice = PENDING_UPDATE_NOTICE.take()) spawn(*notice);
        poll_test_request();
        receive_updates();
        if (frame_start - last_schedule_ >= kSchedulerEvery) {
            // The scheduler works in local wall time, taken from the clock's `now`, while its 30 s
            // cadence runs on monotonic time.
            remind(tz::local_now(clock_.now()));
            last_schedule_ = frame_start;
        }
        // Without cards there is nothing to hover or click: spare the idle loop the round trip.
        const auto pointer = any_cards() ? display_->pointer_position() : std::nullopt;
        pointer_and_click(pointer);
        draw_frame(dt, pointer);
        pace(frame_start);
        // Taking the start of this frame, not its end, makes the next step span the whole frame
        // including the sleep in `pace`.
        last_frame_ = frame_start;
        return true;
    }

    void reload() {
        reload_config_if_changed(settings_, last_stamp_, table_, sender_, schedule_,
                                 seams_.spawn);
    }

    // A restart asked for by the settings program after an update, looked at once a second.
    bool restart_requested() {
        // The request file is read at most once a second; the first call reads it at once, since
        // no check time is recorded yet. Any content other than exactly "restart" leaves the flag
        // unset.
        if (!RESTART_REQUESTED) {
            const auto now = clock_.monotonic();
            if (last_restart_check_ && now - *last_restart_check_ < kRestartCheckEvery) {
                return false;
            }
            last_restart_check_ = now;
            auto dir = config::config_dir();
            if (!dir) return false;
            if (tray::take_view_request(*dir, "wrenbell") != std::optional<std::string>("restart")) {
                return false;
            }
            RESTART_REQUESTED = true;
        }
        core::log::target("wrenbell::tray").info("restart requested after an update");
        return true;
    }

    // The settings program's "show me a test reminder", taken when written in the last 10 s.
    void poll_test_request() {
        // Polled at most every 500 ms; a missing or unreadable file returns before anything is
        // removed.
        const auto now = clock_.monotonic();
        if (last_test_poll_ && now - *last_test_poll_ < kTestPollEvery) return;
        last_test_poll_ = now;
        auto dir = config::config_dir();
        if (!dir) return;
        const auto file = *dir / "test-reminder.request";
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(file, ec);
        if (ec) return;
        const auto written_at = std::chrono::file_clock::to_sys(written);
        const auto wall_now = clock_.now();
        // A write time ahead of the wall clock also counts as fresh, so a clock that steps back
        // does not drop the request.
        const bool fresh = written_at > wall_now || wall_now - written_at < kFreshTestRequest;
        // `remove` runs before the freshness test, so a stale file is deleted without a card being
        // shown.
        if (!std::filesystem::remove(file, ec) || ec || !fresh) return;

        // Reloading first lets the sound and cards follow settings written just before the
        // request.
        reload();
        actions_.play(audio::alert_request(settings_));
        spawn(test_reminder_content(seams_.homepage.empty() ? build_settings::homepage_url
                                                            : seams_.homepage));
    }

    void receive_updates() {
        // Drains every update waiting in the channel before the frame is drawn.
        while (auto update = receiver_.try_receive()) {
            log().info("calendar update ({}): {} events",
                       calendar::source_label_for_log(update->source), update->events.size());
            // A watcher that was just stopped may still deliver one last list; its source is
            // gone from the table and its meetings must not come back.
            if (!table_.contains(update->source)) continue;
            scheduler::apply_update(schedule_, std::move(*update), clock_.now());
        }
    }

    void remind(const calendar::LocalDateTime& now) {
        const std::vector<std::uint32_t> minutes = settings_.alert_minutes;
        // Each due reminder plays its own sound and spawns its own cards.
        for (const auto& due : scheduler::collect_due_reminders(schedule_, now, minutes)) {
            log().info("threshold fired: {} min \u2014 spawning {} cards per monitor",
                       due.alert_minutes, settings_.bubble_count);
            actions_.play(audio::alert_request(settings_));
            spawn(reminder_content(due));
        }
    }

    void pointer_and_click(const std::optional<platform::PointerPosition>& pointer) {
        // The flag is cleared every turn, so a click that lands on no card is dropped, not kept
        // for a later frame.
        const bool clicked = std::exchange(OVERLAY_CLICKED, false);
        std::vector<std::optional<CardHit>> hits;
        hits.reserve(windows_.size());
        bool any = false;
        for (auto& window : windows_) {
            // `hits` holds one entry per window in the order of `windows_`, which
            // `handle_card_click` pairs by position.
            hits.push_back(hit_test(window, pointer));
            any = any || hits.back().has_value();
        }
        if (clicked && any) handle_card_click(windows_, hits, settings_, actions_);
    }

    void draw_frame(float dt, const std::optional<platform::PointerPosition>& pointer) {
        for (auto& window : windows_) {
            // Taken before cards move and vanish, so a window whose last card just went away is
            // presented once more and loses its old picture.
            const bool had_cards = !window.cards.empty();
            for (auto& card : window.cards) {
                advance_card(card, dt, window.float_size[0], window.float_size[1]);
            }
            // Lanes are settled before gone cards are erased, so a gone card still takes part in
            // this pass.
            bubble_path::lane_pass(window.cards, window.float_size[0], window.float_size[1]);
            std::erase_if(window.cards, [](const Card& c) { return c.state == CardState::Gone; });
            if (had_cards) {
                std::optional<shape::Point> local;
                if (pointer) {
                    // Window-local position: a pointer at (2000, 300) over a window at x = 1920, y
                    // = 0 becomes (80, 300).
                    local = shape::Point{pointer->x - float(window.x), pointer->y - float(window.y)};
                }
                if (auto shown = present(window, font_ ? &*font_ : nullptr, settings_, local);
                    !shown) {
                    log().warn("present failed: {}", shown.error().text());
                }
            }
            update_visibility(window, clock_.monotonic());
        }
    }

    bool any_cards() const {
        return std::any_of(windows_.begin(), windows_.end(),
                           [](const OverlayWindow& w) { return !w.cards.empty(); });
    }

    void pace(core::MonoTime frame_start) {
        // With cards a frame lasts 16 ms, without them 250 ms; a busy frame that took 5 ms sleeps
        // 11 ms, and one that took 20 ms does not sleep.
        const std::chrono::nanoseconds target = any_cards() ? kBusyFrame : kIdleFrame;
        const auto elapsed = clock_.monotonic() - frame_start;
        const auto spent = elapsed < std::chrono::nanoseconds::zero()
                               ? std::chrono::nanoseconds::zero()
                               : std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
        if (spent < target) seams_.sleeper->sleep_for(target - spent);
    }

    void spawn(const CardContent& content) {
        const config::DisplayMode mode =
            tray::recorded_display_mode().value_or(settings_.display_mode);
        spawn_cards(card_windows(windows_), settings_, content, mode);
    }

    void clean_up() {
        schedule_ = {};
        tray_.reset();
        font_.reset();
        // Windows are released and cleared before the display is reset.
        for (auto& window : windows_) release(window);
        windows_.clear();
        display_.reset();
        table_.clear();
    }

    config::Config settings_;
    watchers::CalendarReceiver receiver_;
    watchers::CalendarSender sender_;
    watchers::WatcherTable table_;
    RunSeams seams_;
    const core::Clock& clock_;
    CommandActions actions_;

    std::unique_ptr<platform::OverlayDisplay> display_;
    std::vector<OverlayWindow> windows_;
    std::optional<LabelFont> font_;
    std::optional<tray::TrayHandle> tray_;
    scheduler::SchedulerState schedule_;
    // Empty until `run` takes the stamp of config.toml; `reload` compares against it.
    std::optional<platform::FileStamp> last_stamp_;
    core::MonoTime last_reload_{}, last_frame_{}, last_schedule_{};
    std::optional<core::MonoTime> last_restart_check_, last_test_poll_;
};

}  // namespace

void run(config::Config settings, watchers::CalendarReceiver receiver,
         watchers::CalendarSender sender, watchers::WatcherTable table,
         std::optional<CardContent> initial, RunSeams seams) {
    Loop loop(std::move(settings), std::move(receiver), std::move(sender), std::move(table),
              std::move(seams));
    loop.run(std::move(initial));
}

}  // namespace overlay::windows
