/*
 * Tests the reminder scheduler: event lists are loaded per source with apply_update, then
 * collect_due_reminders runs at chosen pass times with a list of alert minutes, and the reminders
 * it returns are checked. Every instant is a seconds offset from one fixed UTC base, so fractional
 * offsets can probe sub-second edges. The state remembers what has fired, so the passes within a
 * test depend on their order. RECENTLY_JOINED is shared by all tests, and a pass takes its list.
 */
#include "calendar/scheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using calendar::CalendarEvent;
using calendar::LocalDateTime;
using scheduler::DueReminder;

// 2024-03-04 09:00:00 UTC: every time below is an offset from it, in seconds.
const sys_seconds kBase = sys_days{year{2024} / March / 4} + hours{9};

// Whole seconds come from floor and the remainder is rounded to nanoseconds, so a negative offset
// keeps a non-negative fraction. For example, -0.4 gives the base minus 1 s plus 600000000 ns, and
// 240.000000001 gives 240 s plus 1 ns.
LocalDateTime at(double secs_from_base, std::int32_t offset_secs = 0) {
    const auto whole = static_cast<std::int64_t>(std::floor(secs_from_base));
    const auto nanos = static_cast<std::uint32_t>(std::llround((secs_from_base - whole) * 1e9));
    return {kBase + seconds(whole), nanos, offset_secs};
}

core::SystemTime system_at(double secs_from_base) {
    const LocalDateTime t = at(secs_from_base);
    return core::SystemTime(t.utc) + nanoseconds(t.nanos);
}

// Sets only id, title, start and, when given, end and join link; the times are offsets, as for
// at().
CalendarEvent event(std::string id, std::string title, double start, std::optional<double> end = {},
                    std::optional<std::string> link = {}) {
    CalendarEvent e;
    e.id = std::move(id);
    e.title = std::move(title);
    e.start = at(start);
    if (end) e.end = at(*end);
    e.join_link = std::move(link);
    return e;
}

void update(scheduler::SchedulerState& state, std::string source, std::vector<CalendarEvent> events,
            double now = 0) {
    scheduler::apply_update(state, {std::move(source), std::move(events)}, system_at(now));
}

std::vector<std::uint32_t> minutes_of(const std::vector<DueReminder>& reminders) {
    std::vector<std::uint32_t> out;
    for (const auto& r : reminders) out.push_back(r.alert_minutes);
    return out;
}

const std::vector<std::uint32_t> k15and5{15, 5};

// The pass is at 1000 and the start c.start seconds later. An alert of m minutes is due once the
// start is m*60 s or less away: 480 s gives 15 but not 5, and 901 s gives nothing. When several
// are due, only the smallest is reported. A start 0.4 s past still counts, while one 1.2 s past
// does not.
TEST(Scheduler, DueAtTheAlertTimes) {
    struct Case {
        const char* name;
        double start;  // seconds after the pass
        std::vector<std::uint32_t> alerts;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"both due at exactly 300 s: one reminder, the smaller", 300, k15and5, {5}},
        {"301 s is not yet due for 5", 301, {5}, {}},
        {"8 minutes away", 480, k15and5, {15}},
        {"exactly 900 s", 900, k15and5, {15}},
        {"901 s", 901, k15and5, {}},
        {"started 0.4 s ago still counts as 0 s", -0.4, k15and5, {5}},
        {"started 1.2 s ago is skipped", -1.2, k15and5, {}},
        {"repeated alert times give one reminder", 120, {5, 5}, {5}},
        {"alert time 0 at the start", 0.5, {0}, {0}},
        {"no alert times", 60, {}, {}},
    };
    for (const auto& c : cases) {
        scheduler::SchedulerState state;
        update(state, "ics:a", {event("e", "Standup", 1000 + c.start)});
        EXPECT_EQ(minutes_of(scheduler::collect_due_reminders(state, at(1000), c.alerts)),
                  c.expected)
            << c.name;
    }
}

// A pass may come late (a start or a wake from sleep just before the meeting, or simply the
// 30 s between passes): the card then shows the whole minutes left, rounded up, never more than
// the alert time and never less than 1, while the reminder keeps the alert time that fired.
TEST(Scheduler, ShownMinutesAreTheTimeLeft) {
    struct Case {
        const char* name;
        double start;  // seconds after the pass
        std::vector<std::uint32_t> alerts;
        std::uint32_t alert;
        std::uint32_t shown;
    };
    const std::vector<Case> cases = {
        {"on time", 300, k15and5, 5, 5},
        {"a second early, through the truncated seconds", 300.7, k15and5, 5, 5},
        {"a whole pass late", 270, k15and5, 5, 5},
        {"4:01 left rounds up", 241, k15and5, 5, 5},
        {"a nanosecond over 4 minutes rounds up", 240.000000001, k15and5, 5, 5},
        {"exactly 4 minutes", 240, k15and5, 5, 4},
        {"started two minutes before: both due", 120, k15and5, 5, 2},
        {"its first pass 30 s later", 90, k15and5, 5, 2},
        {"just over a minute", 60.5, k15and5, 5, 2},
        {"exactly a minute", 60, k15and5, 5, 1},
        {"half a second", 0.5, k15and5, 5, 1},
        {"at the start", 0, k15and5, 5, 1},
        {"begun 0.4 s ago", -0.4, k15and5, 5, 1},
        {"the larger alert late", 8 * 60, k15and5, 15, 8},
        {"the larger alert on time", 14 * 60 + 40, k15and5, 15, 15},
        {"alert time 0 keeps its 0", 0.5, {0}, 0, 0},
    };
    // Shown minutes are the time left, rounded up and capped at the alert time: 241 s left is 4
    // min 1 s, shown as 5; exactly 240 s shows 4; 480 s on the 15-minute alert shows 8. From a
    // minute left to just past the start the card shows 1, but alert time 0 keeps 0.
    for (const auto& c : cases) {
        scheduler::SchedulerState state;
        update(state, "ics:a", {event("e", "Standup", 1000 + c.start)});
        const auto due = scheduler::collect_due_reminders(state, at(1000), c.alerts);
        ASSERT_EQ(due.size(), 1u) << c.name;
        EXPECT_EQ(due[0].alert_minutes, c.alert) << c.name;
        EXPECT_EQ(due[0].shown_minutes, c.shown) << c.name;
        // What fired is recorded by its alert time: the next pass finds nothing more.
        EXPECT_TRUE(scheduler::collect_due_reminders(state, at(1000.5), c.alerts).empty())
            << c.name;
    }
}

// Passes in order against a start at 600: at 120 it is 480 s away, so 15 fires; at 150 the 15 is
// recorded and 450 s is beyond 5; at 300 exactly 300 s remain, so 5 fires; at 590 both are
// recorded.
TEST(Scheduler, EachAlertFiresOnce) {
    scheduler::SchedulerState state;
    update(state, "ics:a", {event("e", "Standup", 600)});
    EXPECT_EQ(minutes_of(scheduler::collect_due_reminders(state, at(120), k15and5)),
              std::vector<std::uint32_t>{15});  // 8 minutes before
    EXPECT_TRUE(scheduler::collect_due_reminders(state, at(150), k15and5).empty());
    EXPECT_EQ(minutes_of(scheduler::collect_due_reminders(state, at(300), k15and5)),
              std::vector<std::uint32_t>{5});
    EXPECT_TRUE(scheduler::collect_due_reminders(state, at(590), k15and5).empty());

    // After a pause both are due at once: one reminder with 5, and both recorded.
    scheduler::SchedulerState paused;
    update(paused, "ics:a", {event("e", "Standup", 600)});
    // 30 s before the start both alerts are due together; the empty pass at 580 shows that the 15
    // was recorded as well as the reported 5.
    EXPECT_EQ(minutes_of(scheduler::collect_due_reminders(paused, at(570), k15and5)),
              std::vector<std::uint32_t>{5});
    EXPECT_TRUE(scheduler::collect_due_reminders(paused, at(580), k15and5).empty());
}

// Each case gives how many reminders two copies of a meeting from two sources produce, and the
// first reminder's link where it is fixed. Copies merge through a shared dedup key: a link key
// needs the same start, a title key needs the same start and end, and a copy with neither has only
// its id.
TEST(Scheduler, TwinsFromTwoSourcesAreRemindedOnce) {
    const std::string link = "https://meet.google.com/abc-defg-hij";
    struct Case {
        const char* name;
        CalendarEvent a;
        CalendarEvent b;
        std::size_t reminders;
        std::optional<std::string> link;  // of the first reminder
    };
    const std::vector<Case> cases = {
        {"same link and start", event("a1", "Review", 300, {}, link),
         event("b1", "Design review", 300, {}, link), 1, link},
        {"links differ in trailing slashes and white space", event("a1", "Review", 300, {}, link),
         event("b1", "Review", 300, {}, "\xC2\xA0 " + link + "//\n"), 1, std::nullopt},
        {"titles differ in case and spacing; the copy with the link wins",
         event("a1", "Weekly  \xC3\x89QUIPE sync", 300, 1800),
         event("b1", "weekly \xC3\xA9quipe\tSync", 300, 1800, link), 1, link},
        {"same link, different start", event("a1", "Review", 300, {}, link),
         event("b1", "Review", 400, {}, link), 2, link},
        {"same title, different end", event("a1", "Sync", 300, 1800),
         event("b1", "Sync", 300, 1900), 2, std::nullopt},
        {"(no title) has no title key", event("a1", "(No Title)", 300, 1800),
         event("b1", "(no title)", 300, 1800), 2, std::nullopt},
        {"no end and no link: only the id", event("a1", "Sync", 300), event("b1", "Sync", 300), 2,
         std::nullopt},
        {"same id from two sources", event("x", "A", 300), event("x", "B", 300), 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both orders of arrival: which source comes first must not matter.
        for (const bool swap : {false, true}) {
            scheduler::SchedulerState state;
            update(state, swap ? "ics:b" : "ics:a", {c.a});
            update(state, swap ? "ics:a" : "ics:b", {c.b});
            const auto got = scheduler::collect_due_reminders(state, at(0), k15and5);
            const std::string name = std::string(c.name) + (swap ? " (swapped)" : "");
            ASSERT_EQ(got.size(), c.reminders) << name;
            if (c.link) {
                EXPECT_EQ(got[0].join_link, c.link) << name;
            }
            // A pass a second later is empty: what fired counts for every copy it covered.
            EXPECT_TRUE(scheduler::collect_due_reminders(state, at(1), k15and5).empty()) << name;
        }
    }
}

// soon and other start at 9:07, edge at 9:13 and later at 9:14. At 8:58:30 soon is 510 s away and
// edge 870 s away, so both are due for 15 but lie inside the join's reach. later, 930 s away, is
// not yet due, so only other reminds.
TEST(Scheduler, JoinedMeetingsStaySilent) {
    const std::string link = "https://zoom.us/j/123456789";
    // Joined at 8:58; the alert times reach 15 minutes ahead, to 9:13 inclusive.
    scheduler::SchedulerState state;
    update(state, "ics:a",
           {event("soon", "Planning", 7 * 60, 30 * 60, link),
            event("edge", "Planning", 13 * 60, 30 * 60, link),
            event("later", "Planning", 14 * 60, 30 * 60, link),
            event("other", "Other", 7 * 60, {}, "https://zoom.us/j/987654321")});
    // A twin without the link, from another source: silenced through its title key.
    update(state, "ics:b", {event("twin", "planning", 7 * 60, 30 * 60)});

    scheduler::RECENTLY_JOINED.record({link, at(-2 * 60)});
    auto due = scheduler::collect_due_reminders(state, at(-90), k15and5);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].title, "Other");
    EXPECT_TRUE(scheduler::RECENTLY_JOINED.take().empty());  // the pass took the list

    // At 9:00 later is 840 s away and fires 15. soon and edge stay silent although the join list
    // was already taken, so the silencing is kept in the state.
    due = scheduler::collect_due_reminders(state, at(0), k15and5);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].join_link, link);
    EXPECT_EQ(due[0].title, "Planning");
    EXPECT_EQ(due[0].time_text,
              "9:14\xE2\x80\x93"
              "9:30 AM");
    EXPECT_EQ(due[0].alert_minutes, 15u);

    // 9:10: only the meeting beyond the joined reach reminds again.
    due = scheduler::collect_due_reminders(state, at(10 * 60), k15and5);
    // Here edge is 180 s away and due for 5 but still silent; later is 240 s away.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].time_text,
              "9:14\xE2\x80\x93"
              "9:30 AM");
    EXPECT_EQ(due[0].alert_minutes, 5u);
}

// A join recorded while a pass has no alert times silences nothing: the next pass with alert times
// still reminds of the meeting 300 s away.
TEST(Scheduler, JoinsAreIgnoredWithoutAlertTimes) {
    const std::string link = "https://zoom.us/j/123456789";
    scheduler::SchedulerState state;
    update(state, "ics:a", {event("e", "Planning", 5 * 60, {}, link)});
    scheduler::RECENTLY_JOINED.record({link, at(0)});
    EXPECT_TRUE(scheduler::collect_due_reminders(state, at(0), {}).empty());
    EXPECT_EQ(scheduler::collect_due_reminders(state, at(0), k15and5).size(), 1u);
}

TEST(Scheduler, UpdatesReplaceListsAndForgetRemovedEvents) {
    scheduler::SchedulerState state;
    const auto standup = event("e", "Standup", 600, 900);
    update(state, "ics:a", {standup});
    EXPECT_EQ(scheduler::collect_due_reminders(state, at(120), k15and5).size(), 1u);

    update(state, "ics:a", {}, 130);  // removed: its fired pairs go
    EXPECT_TRUE(state.fired_by_id.empty());
    EXPECT_TRUE(state.fired_by_key.empty());
    EXPECT_TRUE(scheduler::collect_due_reminders(state, at(140), k15and5).empty());

    // At 160 the start is 440 s away, inside 15 minutes, so 15 fires again: nothing of the removed
    // event was remembered.
    update(state, "ics:a", {standup}, 150);  // back again: fires again
    EXPECT_EQ(minutes_of(scheduler::collect_due_reminders(state, at(160), k15and5)),
              std::vector<std::uint32_t>{15});

    // An update of another source keeps this one's list and fired pairs.
    update(state, "ics:b", {event("x", "Other", 5000)}, 170);
    // At 180 the 15 is still recorded from 160, and 420 s is beyond 5, so nothing is due; by_start
    // holds the standup and the other source's event.
    EXPECT_TRUE(scheduler::collect_due_reminders(state, at(180), k15and5).empty());
    EXPECT_EQ(state.by_start.size(), 2u);
}

// A link key joins the link, trimmed of white space and trailing slashes, with the start in Unix
// seconds. A title key joins the lowercased, space-collapsed title with the start and end. A
// slashes-only link, a title without an end, a blank title and (no title) in any case or spacing
// give no key, and the id is not among the keys.
TEST(Scheduler, DedupKeys) {
    struct Case {
        const char* name;
        CalendarEvent e;
        std::vector<std::string> keys;
    };
    const auto start = std::to_string(at(0).unix_seconds());
    const auto end = std::to_string(at(60).unix_seconds());
    const std::vector<Case> cases = {
        {"link and title",
         event("i", "  Team\xE2\x80\x83Sync ", 0, 60, " https://x/y/// "),
         {"url|https://x/y|" + start, "title|team sync|" + start + "|" + end}},
        {"link of slashes only", event("i", "T", 0, {}, " /// "), {}},
        {"no end: no title key", event("i", "T", 0), {}},
        {"blank title", event("i", " \t", 0, 60), {}},
        {"(no title) in any case", event("i", "(NO  TITLE)", 0, 60), {}},
        {"full case mapping",
         event("i", "STRASSE \xC4\xB0", 0, 60),
         {"title|strasse i\xCC\x87|" + start + "|" + end}},
    };
    for (const auto& c : cases) EXPECT_EQ(scheduler::event_dedup_keys(c.e), c.keys) << c.name;
}

// Bounds are minutes after local midnight on a 12-hour clock. The meridiem is written once when
// both bounds share it and on each bound when they differ; 0 is 12 AM and 720 is 12 PM.
TEST(Scheduler, TimeRangeTexts) {
    struct Case {
        int start_min;  // minutes after local midnight
        int end_min;
        const char* text;
    };
    const std::vector<Case> cases = {
        {9 * 60, 10 * 60,
         "9:00\xE2\x80\x93"
         "10:00 AM"},
        {11 * 60 + 30, 12 * 60 + 30,
         "11:30 AM\xE2\x80\x93"
         "12:30 PM"},
        {12 * 60, 12 * 60 + 45,
         "12:00\xE2\x80\x93"
         "12:45 PM"},
        {23 * 60 + 59, 0,
         "11:59 PM\xE2\x80\x93"
         "12:00 AM"},
        {5, 60,
         "12:05\xE2\x80\x93"
         "1:00 AM"},
        {13 * 60 + 7, 22 * 60 + 50,
         "1:07\xE2\x80\x93"
         "10:50 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scheduler::format_time_range(minutes(c.start_min), minutes(c.end_min)), c.text);
    }
}

// Each bound is shown in its own offset: 9:05 UTC at -5 h is 4:05, and the end at 9:30 UTC is
// 4:30. An end equal to the start gives no time text.
TEST(Scheduler, TimeTextUsesEachBoundsOwnOffsetAndNeedsALaterEnd) {
    scheduler::SchedulerState state;
    auto remote = event("r", "Remote", 300);
    remote.start.offset_secs = -5 * 3600;  // 9:05 UTC is 4:05 AM there
    remote.end = at(1800, -5 * 3600);
    auto instant = event("i", "Instant", 300, 300);
    update(state, "ics:a", {remote, instant});
    const auto due = scheduler::collect_due_reminders(state, at(0), k15and5);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].time_text,
              "4:05\xE2\x80\x93"
              "4:30 AM");
    EXPECT_EQ(due[1].time_text, std::nullopt);
}

}  // namespace
