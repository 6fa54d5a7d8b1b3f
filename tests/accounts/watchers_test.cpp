#include "accounts/watchers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "accounts/http_client.hpp"
#include "calendar/scheduler.hpp"
#include "config/config.hpp"
#include "config/source_status.hpp"
#include "platform/fs.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using calendar::IcsLocation;
using testing_support::LogCapture;
using testing_support::TempDir;
using watchers::CalendarReceiver;
using watchers::CalendarUpdate;
using Wait = core::ReceiveStatus;

// Waits up to `limit` for the next update; its status, and the update in `out` when one came.
Wait receive(CalendarReceiver& rx, steady_clock::duration limit,
             std::optional<CalendarUpdate>& out) {
    auto got = rx.receive_until(steady_clock::now() + limit);
    out = std::move(got.value);
    return got.status;
}

// 2024-03-04 09:00:00 UTC.
const core::SystemTime kNow = sys_days{year{2024} / March / 4} + hours{9};

class FixedClock final : public core::Clock {
  public:
    explicit FixedClock(core::SystemTime t) : t_(t) {}
    core::SystemTime now() const override { return t_; }
    core::MonoTime monotonic() const override { return steady_clock::now(); }

  private:
    core::SystemTime t_;
};

// Every one-second step of a wait blocks until the test lets one through.
class GateSleeper final : public core::Sleeper {
  public:
    void sleep_for(nanoseconds) override { permits_.acquire(); }
    void open() { permits_.release(); }

  private:
    std::counting_semaphore<1024> permits_{0};
};

std::string utc_stamp(core::SystemTime t) {
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd(day);
    const hh_mm_ss hms(secs - day);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
}

struct Meeting {
    std::string uid;
    std::string title;
    core::SystemTime start;
};

// A small, well-formed calendar with the meetings, each half an hour long.
std::string calendar_text(const std::vector<Meeting>& meetings) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//wrenbell tests//EN\r\n";
    for (const auto& m : meetings) {
        text += "BEGIN:VEVENT\r\nUID:" + m.uid + "\r\nDTSTAMP:" + utc_stamp(m.start) +
                "\r\nDTSTART:" + utc_stamp(m.start) +
                "\r\nDTEND:" + utc_stamp(m.start + minutes(30)) + "\r\nSUMMARY:" + m.title +
                "\r\nEND:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

const std::vector<Meeting> kTwoMeetings = {{"a@test", "Standup", kNow + hours(1)},
                                           {"b@test", "Review", kNow + hours(2)}};

std::vector<std::string> titles(const CalendarUpdate& update) {
    std::vector<std::string> out;
    for (const auto& e : update.events) out.push_back(e.title);
    return out;
}

// One .ics watcher thread run by the test, with its waits held at the gate, in a configuration
// folder of its own, where it records its status.
class RunningWatcher {
  public:
    RunningWatcher(IcsLocation location, std::string key) : clock_(kNow) {
        std::filesystem::create_directories(home_.data_dir());
        auto [tx, rx] = watchers::make_calendar_channel();
        rx_.emplace(std::move(rx));
        watchers::IcsWatcherOptions options{1, &gate_, &clock_};
        thread_ = std::thread(watchers::run_ics_watcher, std::move(tx), std::move(location),
                              std::move(key), stop_, options);
    }
    ~RunningWatcher() {
        watchers::request_stop(stop_);
        gate_.open();
        thread_.join();
    }

    CalendarUpdate next() {
        std::optional<CalendarUpdate> update;
        EXPECT_EQ(receive(*rx_, seconds(10), update), Wait::Value);
        return update.value_or(CalendarUpdate{});
    }
    // Lets the watcher's wait end, so it reads again.
    void read_again() { gate_.open(); }
    // The source's entry in status.json, if it has one.
    std::optional<source_status::SourceStatus> status(const std::string& key) const {
        const auto all = source_status::load_all();
        const auto* status = source_status::find(all, key);
        if (!status) return std::nullopt;
        return *status;
    }
    // Stops it and waits until the thread has let go of its sender.
    Wait stop() {
        watchers::request_stop(stop_);
        gate_.open();
        std::optional<CalendarUpdate> extra;
        return receive(*rx_, seconds(5), extra);
    }

  private:
    testing_support::ScopedConfigHome home_;
    FixedClock clock_;
    GateSleeper gate_;
    watchers::StopFlag stop_ = watchers::make_stop_flag();
    std::optional<CalendarReceiver> rx_;
    std::thread thread_;
};

// Every .ics source logs under the same label: its location may carry a secret.
constexpr const char* kUsingLastGood = " \xE2\x80\x94 using last good data (ics:<redacted>)";

TEST(IcsWatcher, FileMissingAppearingAndTurningInvalid) {
    TempDir dir;
    const auto path = dir / "team.ics";
    const std::string key = "ics:" + path.string();
    LogCapture log;
    RunningWatcher watcher({IcsLocation::LocalFile{path}}, key);

    auto update = watcher.next();  // missing: an empty list
    EXPECT_EQ(update.source, key);
    EXPECT_TRUE(update.events.empty());
    EXPECT_TRUE(log.contains(std::string("wrenbell::calendar|warning|calendar re-read failed: "
                                         "failed to read calendar file: No such file or "
                                         "directory") +
                             kUsingLastGood));

    testing_support::write_text(path, calendar_text(kTwoMeetings));
    watcher.read_again();
    update = watcher.next();
    EXPECT_EQ(titles(update), (std::vector<std::string>{"Standup", "Review"}));
    EXPECT_TRUE(log.contains("wrenbell::calendar|info|parsed 2 upcoming events from ics:<redacted>"));
    EXPECT_EQ(log.text().find(path.string()), std::string::npos);

    testing_support::write_text(path, "half a calendar");
    watcher.read_again();
    update = watcher.next();  // the last good list again
    EXPECT_EQ(titles(update), (std::vector<std::string>{"Standup", "Review"}));
    EXPECT_TRUE(log.contains(
        std::string("wrenbell::calendar|warning|calendar re-read failed: failed to parse "
                    "calendar file \xE2\x80\x94 check it is valid iCalendar format") +
        kUsingLastGood));

    testing_support::write_text(path, calendar_text({{"c@test", "Caf\xE9", kNow + hours(3)}}));
    watcher.read_again();
    update = watcher.next();  // Latin-1 bytes are a read failure
    EXPECT_EQ(update.events.size(), 2u);
    EXPECT_NE(log.text().find("failed to read calendar file: "), std::string::npos);
    EXPECT_EQ(watcher.stop(), Wait::Disconnected);
}

// What a file source names can be hostile: an endless device, a FIFO nobody writes, a folder, a
// huge file. Each is a read failure of that source, said with its label, and nothing blocks.
TEST(IcsWatcher, OnlyRegularFilesWithinTheCapAreRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.ics").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.ics");
    std::string big = calendar_text(kTwoMeetings);
    big.resize(http_client::kTextBodyLimit + 1, '\n');
    testing_support::write_text(dir / "big.ics", big);
    struct Case {
        std::filesystem::path path;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"/dev/zero", "not a regular file"},
        {dir / "fifo.ics", "not a regular file"},
        {dir / "folder.ics", "Is a directory"},
        {dir / "big.ics", "File too large"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        RunningWatcher watcher({IcsLocation::LocalFile{c.path}}, "ics:" + c.path.string());
        EXPECT_TRUE(watcher.next().events.empty()) << c.path;
        EXPECT_TRUE(log.contains("wrenbell::calendar|warning|calendar re-read failed: failed to "
                                 "read calendar file: " +
                                 c.cause + kUsingLastGood))
            << log.text();
        EXPECT_EQ(watcher.stop(), Wait::Disconnected);
    }
}

// A failed read goes to status.json as the account watchers' failures do: its error text, when
// it happened and since when the source has been failing; the next good read clears it.
TEST(IcsWatcher, FailuresAreRecordedUntilAGoodRead) {
    testing_support::LoopbackServer server;
    std::atomic<bool> published{false};
    server.get("/team.ics", [&](const httplib::Request&, httplib::Response& res) {
        if (!published) {
            res.status = 404;
            return;
        }
        res.set_content(calendar_text(kTwoMeetings), "text/calendar");
    });
    server.start();
    TempDir dir;
    const auto path = dir / "team.ics";
    const std::string url = "https://calendar.example.test/team.ics";
    struct Case {
        IcsLocation location;
        std::string key;
        std::string error;
        std::function<void()> mend;
    };
    const std::vector<Case> cases = {
        {{IcsLocation::LocalFile{path}}, "ics:" + path.string(),
         "failed to read calendar file: No such file or directory",
         [&] { testing_support::write_text(path, calendar_text(kTwoMeetings)); }},
        {{IcsLocation::Url{url}}, "ics:" + url,
         "failed to fetch calendar URL: https://calendar.example.test/<redacted>: status code 404",
         [&] { published = true; }},
    };
    for (const auto& c : cases) {
        RunningWatcher watcher(c.location, c.key);
        EXPECT_TRUE(watcher.next().events.empty());
        const auto first = watcher.status(c.key);
        ASSERT_TRUE(first) << c.key;
        EXPECT_EQ(first->last_error, c.error);
        ASSERT_TRUE(first->first_error_at);
        EXPECT_EQ(first->first_error_at, first->last_error_at);

        watcher.read_again();
        (void)watcher.next();
        const auto again = watcher.status(c.key);
        ASSERT_TRUE(again) << c.key;
        EXPECT_EQ(again->first_error_at, first->first_error_at);  // the same run of failures

        c.mend();
        watcher.read_again();
        EXPECT_EQ(watcher.next().events.size(), 2u) << c.key;
        EXPECT_FALSE(watcher.status(c.key)) << c.key;
        EXPECT_EQ(watcher.stop(), Wait::Disconnected);
    }
}

// Most reads change no entry of status.json, and then nothing is written: a good read of a source
// without an entry makes no file, and leaves another source's entry untouched.
TEST(IcsWatcher, AGoodReadWritesNoStatus) {
    TempDir dir;
    const auto path = dir / "team.ics";
    testing_support::write_text(path, calendar_text(kTwoMeetings));
    RunningWatcher watcher({IcsLocation::LocalFile{path}}, "ics:" + path.string());
    EXPECT_EQ(watcher.next().events.size(), 2u);
    const auto file = source_status::status_path().value();
    EXPECT_FALSE(std::filesystem::exists(file));

    source_status::record("ics:" + (dir / "other.ics").string(), "failed to read calendar file");
    // Every write replaces the file: its stamp holds the inode.
    const auto stamp = platform::file_stamp(file);
    ASSERT_TRUE(stamp);
    watcher.read_again();
    EXPECT_EQ(watcher.next().events.size(), 2u);
    EXPECT_EQ(platform::file_stamp(file), stamp);
    EXPECT_EQ(watcher.stop(), Wait::Disconnected);
}

TEST(IcsWatcher, StopsWithinASecondOfTheFlag) {
    testing_support::ScopedConfigHome home;
    TempDir dir;
    const auto path = dir / "c.ics";
    testing_support::write_text(path, calendar_text(kTwoMeetings));
    auto [tx, rx] = watchers::make_calendar_channel();
    auto stop = watchers::make_stop_flag();
    // Real one-second waits: the thread is detached, as in the program.
    std::thread(watchers::run_ics_watcher, std::move(tx), IcsLocation{IcsLocation::LocalFile{path}},
                "ics:c", stop, watchers::IcsWatcherOptions{})
        .detach();

    std::optional<CalendarUpdate> update;
    ASSERT_EQ(receive(rx, seconds(10), update), Wait::Value);
    LogCapture log;
    std::this_thread::sleep_for(milliseconds(300));  // well inside the minute's wait
    const auto set_at = steady_clock::now();
    watchers::request_stop(stop);
    update.reset();
    EXPECT_EQ(receive(rx, seconds(5), update), Wait::Disconnected);
    EXPECT_LT(steady_clock::now() - set_at, milliseconds(1500));
    EXPECT_EQ(log.text(), "");  // no further read, no line
}

TEST(IcsWatcher, SendFailureEndsTheThread) {
    testing_support::ScopedConfigHome home;
    TempDir dir;
    auto [tx, rx] = watchers::make_calendar_channel();
    { auto gone = std::move(rx); }  // the run loop has ended
    auto stop = watchers::make_stop_flag();
    auto done =
        std::async(std::launch::async, [tx = std::move(tx), path = dir / "x.ics", stop]() mutable {
            watchers::run_ics_watcher(std::move(tx), {IcsLocation::LocalFile{path}}, "ics:x", stop);
        });
    // Ends after its first send, long before the minute's wait would be over.
    EXPECT_EQ(done.wait_for(seconds(5)), std::future_status::ready);
}

TEST(IcsWatcher, Url) {
    testing_support::LoopbackServer server;
    const std::string body = calendar_text(kTwoMeetings);
    server.get("/team.ics", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/calendar");
    });
    server.get("/moved.ics", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "https://calendar.example.test/gone.ics");
    });
    server.get("/huge.ics", [&](const httplib::Request&, httplib::Response& res) {
        std::string big = body;
        big.resize(http_client::kTextBodyLimit + 1, ' ');
        res.set_content(big, "text/calendar");
    });
    server.get("/latin1.ics", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(calendar_text({{"c@test", "Caf\xE9", kNow + hours(3)}}), "text/calendar");
    });
    server.start();

    const std::string base = "https://calendar.example.test";
    struct Case {
        std::string path;
        std::size_t events;
        std::string line;  // the log line it must write
    };
    const std::string failed =
        "wrenbell::calendar|warning|calendar re-read failed: failed to "
        "fetch calendar URL: ";
    const std::vector<Case> cases = {
        {"/team.ics", 2,
         "wrenbell::calendar|info|parsed 2 upcoming events from ics:<redacted>"},
        {"/missing.ics", 0, failed + base + "/<redacted>: status code 404" + kUsingLastGood},
        {"/moved.ics", 0,
         failed + base + "/<redacted>: status code 404 (redirected from " + base +
             "/<redacted>)" + kUsingLastGood},
        {"/huge.ics", 0,
         failed + base + "/<redacted>: response body is larger than 10485760 bytes" +
             kUsingLastGood},
        {"/latin1.ics", 0,
         failed + base + "/<redacted>: response body is not valid UTF-8" + kUsingLastGood},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::string url = base + c.path;
        RunningWatcher watcher({IcsLocation::Url{url}}, "ics:" + url);
        const auto update = watcher.next();
        EXPECT_EQ(update.source, "ics:" + url);
        EXPECT_EQ(update.events.size(), c.events) << c.path;
        EXPECT_EQ(watcher.stop(), Wait::Disconnected);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

// A link's scheme is read in any letter case, and a subscription link (webcal) is fetched over
// https; everything else is a file path.
TEST(SpawnWatcher, LocationIsDecidedByTheScheme) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: a file path
    };
    const std::vector<Case> cases = {
        {"https://example.test/a.ics", "https://example.test/a.ics"},
        {"http://example.test/a.ics", "http://example.test/a.ics"},
        {"HTTPS://EVE:Pw@Example.test/A.ics?token=T", "https://EVE:Pw@Example.test/A.ics?token=T"},
        {"Http://example.test/a.ics", "http://example.test/a.ics"},
        {"webcal://example.test/a.ics", "https://example.test/a.ics"},
        {"WebCalS://example.test/a.ics", "https://example.test/a.ics"},
        {"ftp://example.test/a.ics", nullptr},
        {"webcal:/example.test/a.ics", nullptr},
        {"xhttps://example.test/a.ics", nullptr},
        {"/home/me/a.ics", nullptr},
        {"relative/a.ics", nullptr},
    };
    for (const auto& c : cases) {
        const auto location = watchers::ics_location(c.text);
        const auto* url = std::get_if<IcsLocation::Url>(&location.where);
        ASSERT_EQ(url != nullptr, c.url != nullptr) << c.text;
        if (url) {
            EXPECT_EQ(url->url, c.url) << c.text;
        }
    }
}

// Links typed by hand in another scheme or letter case are fetched, and their updates and status
// keep the configured text as the key; no password or token of them is logged or recorded.
TEST(SpawnWatcher, HandTypedLinksAreFetchedUnderTheirConfiguredKeys) {
    testing_support::ScopedConfigHome home;
    testing_support::LoopbackServer server;
    const auto now = system_clock::now();
    server.get("/team.ics", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(calendar_text({{"s@test", "Soon", now + hours(1)}}), "text/calendar");
    });
    server.start();

    LogCapture log;
    auto [tx, rx] = watchers::make_calendar_channel();
    const std::vector<std::string> links = {
        "webcal://dave:W3bPass@calendar.example.test/team.ics?token=Tk1secret#frag",
        "HTTPS://EVE:UpperPass@calendar.example.test/team.ics?token=Tk2secret",
        "webcal://dave:W3bPass@calendar.example.test/gone.ics?token=Tk3secret",
    };
    std::vector<watchers::StopFlag> flags;
    for (const auto& link : links) {
        auto flag = watchers::spawn_watcher({config::IcsSource{link}}, tx);
        ASSERT_TRUE(flag);
        flags.push_back(*flag);
    }
    { auto dropped = std::move(tx); }

    std::map<std::string, std::size_t> events;
    for (std::size_t i = 0; i < links.size(); ++i) {
        std::optional<CalendarUpdate> update;
        ASSERT_EQ(receive(rx, seconds(10), update), Wait::Value);
        events[update->source] = update->events.size();
    }
    EXPECT_EQ(events, (std::map<std::string, std::size_t>{
                          {"ics:" + links[0], 1}, {"ics:" + links[1], 1}, {"ics:" + links[2], 0}}));
    for (const auto& f : flags) watchers::request_stop(f);
    std::optional<CalendarUpdate> none;
    EXPECT_EQ(receive(rx, seconds(5), none), Wait::Disconnected);

    const auto recorded = source_status::load_all();
    std::string said = log.text();
    for (const auto& [key, status] : recorded) said += status.last_error.value_or("");
    for (const char* secret : {"W3bPass", "UpperPass", "Tk1secret", "Tk2secret", "Tk3secret"}) {
        EXPECT_EQ(said.find(secret), std::string::npos) << secret << " in " << said;
    }
}

TEST(SpawnWatcher, TwoSourcesSendUnderTheirOwnKeys) {
    testing_support::ScopedConfigHome home;
    TempDir dir;
    const auto now = system_clock::now();
    const std::vector<Meeting> soon = {{"s@test", "Soon", now + hours(1)}};
    testing_support::write_text(dir / "a.ics", calendar_text(soon));
    testing_support::LoopbackServer server;
    server.get("/b.ics", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(calendar_text(soon), "text/calendar");
    });
    server.start();

    auto [tx, rx] = watchers::make_calendar_channel();
    const std::vector<config::ConfiguredCalendarSource> sources = {
        {config::IcsSource{(dir / "a.ics").string()}},
        {config::IcsSource{"https://calendar.example.test/b.ics"}}};
    std::vector<watchers::StopFlag> flags;
    for (const auto& s : sources) {
        auto flag = watchers::spawn_watcher(s, tx);
        ASSERT_TRUE(flag);
        flags.push_back(*flag);
    }
    { auto dropped = std::move(tx); }

    std::vector<std::string> keys;
    for (int i = 0; i < 2; ++i) {
        std::optional<CalendarUpdate> update;
        ASSERT_EQ(receive(rx, seconds(10), update), Wait::Value);
        EXPECT_EQ(update->events.size(), 1u);
        keys.push_back(update->source);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"ics:" + (dir / "a.ics").string(),
                                              "ics:https://calendar.example.test/b.ics"}));
    for (const auto& f : flags) watchers::request_stop(f);
    std::optional<CalendarUpdate> none;
    EXPECT_EQ(receive(rx, seconds(5), none), Wait::Disconnected);
}

// Every known provider is watched now; a provider code that is not one of them starts nothing.
TEST(SpawnWatcher, UnknownProviderStartsNothing) {
    struct Case {
        const char* provider;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"Google", "wrenbell::watchers|error|unknown OAuth provider in calendar_sources: Google"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto [tx, rx] = watchers::make_calendar_channel();
        const config::ConfiguredCalendarSource source{
            config::OAuthSource{c.provider, "me@example.test"}};
        EXPECT_FALSE(watchers::spawn_watcher(source, std::move(tx))) << c.provider;
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(log.text().find("me@"), std::string::npos);  // no address in the log
        std::optional<CalendarUpdate> none;
        EXPECT_EQ(receive(rx, milliseconds(100), none), Wait::Disconnected);  // sender released
    }
}

// A spawner that starts nothing: it records the keys it was asked for and hands out flags,
// except for the keys it refuses (as an account refused at its first connection would be).
struct FakeSpawn {
    std::vector<std::string> refused;
    std::vector<std::string> calls;
    std::map<std::string, watchers::StopFlag> flags;

    watchers::Spawn spawn() {
        return [this](const config::ConfiguredCalendarSource& source,
                      watchers::CalendarSender) -> std::optional<watchers::StopFlag> {
            const auto key = source.source_key();
            calls.push_back(key);
            if (std::find(refused.begin(), refused.end(), key) != refused.end()) {
                return std::nullopt;
            }
            return flags[key] = watchers::make_stop_flag();
        };
    }
};

config::ConfiguredCalendarSource ics(std::string path, bool enabled = true) {
    return {config::IcsSource{std::move(path), enabled}};
}
config::ConfiguredCalendarSource account(std::string email, bool enabled = true) {
    return {config::OAuthSource{"zoho", std::move(email), enabled}};
}

TEST(WatcherTable, StartOneWatcherPerEnabledKey) {
    auto [tx, rx] = watchers::make_calendar_channel();
    FakeSpawn fake;
    fake.refused = {"zoho:refused@example.test"};
    const auto table =
        watchers::start_watchers({ics("/a.ics"), ics("/b.ics", false), ics("/a.ics"),
                                  account("refused@example.test"), account("me@example.test")},
                                 tx, fake.spawn());
    // The same file twice gets one watcher; the refused account and the disabled file none.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"ics:/a.ics", "zoho:refused@example.test",
                                                    "zoho:me@example.test"}));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("ics:/a.ics"), fake.flags["ics:/a.ics"]);
    EXPECT_TRUE(table.contains("zoho:me@example.test"));
}

TEST(WatcherTable, ReconcileStopsBeforeItStartsAndKeepsWhatStays) {
    auto [tx, rx] = watchers::make_calendar_channel();
    FakeSpawn fake;
    fake.refused = {"zoho:refused@example.test"};
    auto table = watchers::start_watchers(
        {ics("/a.ics"), ics("/b.ics"), account("me@example.test")}, tx, fake.spawn());
    const auto a = table.at("ics:/a.ics");
    const auto b = table.at("ics:/b.ics");
    const auto me = table.at("zoho:me@example.test");
    fake.calls.clear();

    LogCapture log;
    const std::vector<config::ConfiguredCalendarSource> changed = {
        ics("/a.ics"), ics("/b.ics", false), account("me@example.test", false),
        account("refused@example.test"), ics("/c.ics")};
    watchers::reconcile(table, changed, tx, fake.spawn());
    EXPECT_FALSE(watchers::stop_requested(a));
    EXPECT_TRUE(watchers::stop_requested(b));
    EXPECT_TRUE(watchers::stop_requested(me));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"zoho:refused@example.test", "ics:/c.ics"}));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("ics:/a.ics"), a);
    EXPECT_TRUE(table.contains("ics:/c.ics"));

    const std::string stopping =
        "wrenbell::watchers|info|calendar source removed or disabled, stopping watcher: ";
    const std::string spawning =
        "wrenbell::watchers|info|calendar source added or enabled, spawning watcher: ";
    EXPECT_TRUE(log.contains(stopping + "ics:<redacted>"));
    EXPECT_TRUE(log.contains(stopping + "zoho:m***@example.test"));
    EXPECT_TRUE(log.contains(spawning + "zoho:r***@example.test"));
    EXPECT_TRUE(log.contains(spawning + "ics:<redacted>"));
    // Every stop line comes before the first start line.
    EXPECT_LT(log.text().rfind("stopping watcher"), log.text().find("spawning watcher"));

    // Unchanged sources: only the source that never started is tried again.
    fake.calls.clear();
    watchers::reconcile(table, changed, tx, fake.spawn());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"zoho:refused@example.test"});
    EXPECT_EQ(table.size(), 2u);
}

// A watcher that ended by itself (an error, or its receiver gone) is marked so, and the next
// reconcile starts it again instead of keeping a dead entry for ever.
TEST(WatcherTable, AWatcherThatEndedIsStartedAgain) {
    TempDir dir;
    auto [tx, rx] = watchers::make_calendar_channel();
    const config::ConfiguredCalendarSource source{config::IcsSource{(dir / "a.ics").string()}};
    {
        auto [gone_tx, gone_rx] = watchers::make_calendar_channel();
        { auto dropped = std::move(gone_rx); }
        const auto flag = watchers::spawn_watcher(source, std::move(gone_tx));
        ASSERT_TRUE(flag);
        const auto deadline = steady_clock::now() + seconds(10);
        while (!watchers::has_ended(*flag) && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_TRUE(watchers::has_ended(*flag));  // its first send failed, so it ended
    }

    FakeSpawn fake;
    auto table = watchers::start_watchers({ics("/a.ics"), ics("/b.ics")}, tx, fake.spawn());
    const auto a = table.at("ics:/a.ics");
    watchers::mark_ended(table.at("ics:/b.ics"));
    fake.calls.clear();
    LogCapture log;
    const auto stopped = watchers::reconcile(table, {ics("/a.ics"), ics("/b.ics")}, tx, fake.spawn());
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"ics:/b.ics"});
    EXPECT_EQ(table.at("ics:/a.ics"), a);
    EXPECT_EQ(table.at("ics:/b.ics"), fake.flags["ics:/b.ics"]);
    EXPECT_FALSE(watchers::has_ended(table.at("ics:/b.ics")));
    EXPECT_TRUE(log.contains(
        "wrenbell::watchers|info|calendar watcher has ended, starting it again: ics:<redacted>"));
}

// From config.toml to a due reminder: the configured file is watched, its update reaches the
// channel, and the scheduler reminds of each meeting at its own alert time.
TEST(WatchersEndToEnd, ConfiguredFileBecomesDueReminders) {
    testing_support::ScopedConfigHome home;
    TempDir dir;
    const auto path = dir / "work.ics";
    const auto now = floor<seconds>(system_clock::now());
    testing_support::write_text(
        path, calendar_text({{"five@test", "Five ahead", now + minutes(5)},
                             {"twenty@test", "Twenty ahead", now + minutes(20)}}));
    testing_support::write_text(home.data_dir() / "config.toml",
                                "alert_minutes = [15, 5]\n\n[[calendar_sources]]\nkind = \"Ics\"\n"
                                "path_or_url = \"" +
                                    path.string() + "\"\nenabled = true\n");
    auto config = config::load();
    ASSERT_TRUE(config) << config.error().text();
    ASSERT_EQ(config->calendar_sources.size(), 1u);

    auto [tx, rx] = watchers::make_calendar_channel();
    watchers::WatcherTable table;
    for (const auto& source : config->calendar_sources) {
        if (!source.enabled()) continue;
        if (auto flag = watchers::spawn_watcher(source, tx)) table[source.source_key()] = *flag;
    }
    ASSERT_EQ(table.size(), 1u);

    std::optional<CalendarUpdate> update;
    ASSERT_EQ(receive(rx, seconds(10), update), Wait::Value);
    EXPECT_EQ(update->source, "ics:" + path.string());
    scheduler::SchedulerState state;
    scheduler::apply_update(state, std::move(*update));

    auto at = [&](seconds later) { return calendar::LocalDateTime{now + later, 0, 0}; };
    const auto& alerts = config->alert_minutes;
    auto due = scheduler::collect_due_reminders(state, at(seconds(0)), alerts);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].title, "Five ahead");
    EXPECT_EQ(due[0].alert_minutes, 5u);
    EXPECT_TRUE(scheduler::collect_due_reminders(state, at(minutes(4)), alerts).empty());
    due = scheduler::collect_due_reminders(state, at(minutes(5)), alerts);
    ASSERT_EQ(due.size(), 1u);  // the 15-minute alert of the later meeting, at its time
    EXPECT_EQ(due[0].title, "Twenty ahead");
    EXPECT_EQ(due[0].alert_minutes, 15u);

    for (auto& [key, flag] : table) watchers::request_stop(flag);
    { auto dropped = std::move(tx); }
    std::optional<CalendarUpdate> none;
    EXPECT_EQ(receive(rx, seconds(5), none), Wait::Disconnected);
}

}  // namespace
