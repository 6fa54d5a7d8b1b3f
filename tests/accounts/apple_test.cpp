// The iCloud poll thread against a scripted CalDAV stand-in: the thread runs on the test's own
// thread with a manual clock and a sleeper that counts one-second slices, so each wait is
// measured exactly and the stop flag is set at a chosen slice.
#include "accounts/apple.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/caldav.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "support/any_method_server.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono;
using testing_support::AnyMethodServer;
using testing_support::LogCapture;
using testing_support::RawRequest;
using testing_support::RawResponse;

const std::string kHost = std::string("caldav.") + build_settings::icloud_domain;
const std::string kHome = "https://" + kHost + "/home/";
const std::string kId = "ada@example.test";
const std::string kKey = "apple:" + kId;
const std::string kPassword = "good-pass";

RawResponse reply(int status, std::string body = "") {
    RawResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A PROPFIND multistatus listing one calendar resource for each path.
std::string listing(const std::vector<std::string>& paths) {
    std::string responses;
    for (const auto& path : paths) {
        responses += "<d:response><d:href>" + path +
                     "</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/>"
                     "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                     "</d:propstat></d:response>";
    }
    return "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
           responses + "</d:multistatus>";
}

// A calendar-query answer with one event per title, an hour apart from `first` on.
std::string events(sys_seconds first, const std::vector<std::string>& titles) {
    std::string responses;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto start = first + hours(i);
        // UID and SUMMARY are both the title. DTSTART is UTC in basic form; for example, 09:00 on
        // 1 March 2030 becomes 20300301T090000Z.
        const std::string ics = fmt::format(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:{}\r\nDTSTART:{:%Y%m%dT%H%M%SZ}"
            "\r\nSUMMARY:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
            titles[i], start, titles[i]);
        responses += "<d:response><d:propstat><d:prop><c:calendar-data>" + ics +
                     "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                     "</d:propstat></d:response>";
    }
    return "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
           responses + "</d:multistatus>";
}

// Counts one-second slices, calls the test at each, and stops the watcher at a chosen one.
class SliceSleeper final : public core::Sleeper {
  public:
    void sleep_for(nanoseconds d) override {
        // The watcher is expected to wait in one-second slices, so slices counts the seconds spent
        // waiting.
        EXPECT_EQ(d, seconds(1));
        ++slices;
        if (on_slice) on_slice(slices);
        if (slices == stop_at) watchers::request_stop(stop);
    }
    int slices = 0;
    // Slices count up from 1, so -1 never matches and the watcher is never stopped.
    int stop_at = -1;
    watchers::StopFlag stop = watchers::make_stop_flag();
    std::function<void(int)> on_slice;
};

class AppleWatcher : public ::testing::Test {
  protected:
    // The slice count at each calendar listing, and how long each wait between them was.
    std::vector<int> waits() const {
        // Each wait is the difference between the slice counts at two consecutive listings;
        // listings at 0, 180 and 360 give {180, 180}.
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        for (std::size_t i = 1; i < listings_.size(); ++i) {
            out.push_back(listings_[i] - listings_[i - 1]);
        }
        return out;
    }

    // Serves the listing at kHome; every other request goes to `answer`.
    AnyMethodServer serve(std::function<RawResponse(const RawRequest&, int cycle)> answer,
                          std::vector<std::string> calendars) {
        // answer and calendars are captured by copy. The mutex is needed because requests arrive
        // on the server's thread.
        return AnyMethodServer({kHost}, [this, answer, calendars](const RawRequest& r) {
            int cycle = 0;
            {
                std::lock_guard lock(mutex_);
                // Only a Depth 1 PROPFIND of /home/ counts as a listing. cycle is the listing
                // count, so the first cycle's reads see 1.
                if (r.method == "PROPFIND" && r.header("Depth") == "1" && r.target == "/home/") {
                    listings_.push_back(sleeper_.slices);
                }
                cycle = static_cast<int>(listings_.size());
            }
            // Any PROPFIND of /home/ gets the listing, whatever its Depth header.
            if (r.method == "PROPFIND" && r.target == "/home/") return reply(207, listing(calendars));
            return answer(r, cycle);
        });
    }

    // run_watcher blocks until the sleeper sets the flag. The channel holds the updates, so they
    // are drained afterwards with try_receive.
    void run(std::string password = kPassword) {
        auto [tx, rx] = watchers::make_calendar_channel();
        apple::WatcherSeams seams{&clock_, &sleeper_,
                                  [this](const watchers::SourceKey& key,
                                         std::optional<std::string> error) {
                                      EXPECT_EQ(key, kKey);
                                      statuses_.push_back(error.value_or("cleared"));
                                  }};
        // A ready login made of the password and home URL, so connect and the token store are
        // skipped.
        apple::run_watcher({std::move(password), kHome}, kId, std::move(tx), sleeper_.stop,
                           std::move(seams));
        while (auto update = rx.try_receive()) {
            EXPECT_EQ(update->source, kKey);
            std::vector<std::string> titles;
            for (const auto& e : update->events) titles.push_back(e.title);
            updates_.push_back(titles);
        }
    }

    // Floored to whole seconds to match the second-precision start= value in the REPORT body.
    sys_seconds now() const { return floor<seconds>(clock_.now()); }

    testing_support::ManualClock clock_;
    SliceSleeper sleeper_;
    testing_support::ScopedTokenStore tokens_;
    mutable std::mutex mutex_;
    std::vector<int> listings_;
    std::vector<std::string> statuses_;
    std::vector<std::vector<std::string>> updates_;
};

TEST_F(AppleWatcher, AFailedCalendarKeepsItsLastEventsAndTheCycleSucceeds) {
    const sys_seconds soon = now() + hours(2);
    auto server = serve(
        [&](const RawRequest& r, int cycle) {
            EXPECT_EQ(r.method, "REPORT");
            EXPECT_EQ(r.header("Depth"), "1");
            // Every REPORT must ask for events starting at the manual clock's current second.
            const std::string start = fmt::format("start=\"{:%Y%m%dT%H%M%SZ}\"", now());
            EXPECT_NE(r.body.find(start), std::string::npos) << r.body;
            if (r.target == "/home/a/") return reply(207, events(soon, {"A"}));
            if (r.target == "/home/c/") return reply(207, events(soon + hours(5), {"C"}));
            // b: fails in the first and third cycles, and reads "B" in the second.
            if (cycle == 2) return reply(207, events(soon - hours(1), {"B"}));
            return reply(500);
        },
        {"/home/a/", "/home/b/", "/home/c/"});
    // Two 180-s waits, then the stop at the first slice of the third wait, which makes three
    // cycles.
    sleeper_.stop_at = 2 * 180 + 1;
    run();
    // B starts an hour before A, so it sorts first. In the third cycle b fails, but its events
    // from the second cycle are still sent.
    EXPECT_EQ(updates_, (std::vector<std::vector<std::string>>{
                            {"A", "C"}, {"B", "A", "C"}, {"B", "A", "C"}}))
        << "sorted by start; b's events of its last good read stay";
    // A cycle with one failed calendar still counts as good and clears the status.
    EXPECT_EQ(statuses_, (std::vector<std::string>{"cleared", "cleared", "cleared"}));
    EXPECT_EQ(waits(), (std::vector<int>{180, 180}));
}

TEST_F(AppleWatcher, FailedCyclesBackOffAndSendNothing) {
    // Every read fails, with a 500 for a and a 404 for b, so each cycle fails.
    auto server = serve(
        [](const RawRequest& r, int) { return reply(r.target == "/home/a/" ? 500 : 404); },
        {"/home/a/", "/home/b/"});
    // The waits 30, 60, 120, 240 and 240 add up to 690 s; stopping one slice later gives six
    // failed cycles, matching six statuses.
    sleeper_.stop_at = 30 + 60 + 120 + 240 + 240 + 1;
    LogCapture log;
    run();
    EXPECT_TRUE(updates_.empty());
    EXPECT_EQ(waits(), (std::vector<int>{30, 60, 120, 240, 240}));
    ASSERT_EQ(statuses_.size(), 6u);
    EXPECT_EQ(statuses_[0], "caldav request failed: status code 500");
    EXPECT_TRUE(log.contains(
        "wrenbell::apple|warning|icloud calendar re-read failed: caldav request failed: status code 500"))
        << log.text();
    EXPECT_TRUE(log.contains(
        "wrenbell::apple|warning|could not read one iCloud calendar: caldav request failed: status code 404"));
}

TEST_F(AppleWatcher, ACalendarListedTwiceIsReadTwiceAndFailsOnlyWhenNoReadWorked) {
    struct Case {
        std::string name;
        std::vector<int> statuses;  // of the two reads of /home/a/
        std::vector<std::vector<std::string>> updates;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"both fail", {500, 500}, {}, "caldav request failed: status code 500"},
        {"second works", {500, 207}, {{"A"}}, "cleared"},
        {"both work", {207, 207}, {{"A", "A"}}, "cleared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sleeper_ = {};
        statuses_.clear();
        updates_.clear();
        int read = 0;
        auto server = serve(
            [&](const RawRequest&, int) {
                // Alternates between the case's two statuses, because /home/a/ is read twice per
                // cycle.
                const int status = c.statuses[static_cast<std::size_t>(read++ % 2)];
                return reply(status, status == 207 ? events(now() + hours(1), {"A"}) : "");
            },
            {"/home/a/", "/home/a/"});
        // A single cycle, then the stop at the first slice of the following wait.
        sleeper_.stop_at = 1;
        run();
        EXPECT_EQ(read, 2);
        EXPECT_EQ(updates_, c.updates);
        ASSERT_EQ(statuses_.size(), 1u);
        EXPECT_EQ(statuses_[0], c.status);
    }
}

TEST_F(AppleWatcher, ReadsTheFirst25CalendarsOnly) {
    std::vector<std::string> calendars;
    // 26 calendars, one more than are read.
    for (int i = 0; i < 26; ++i) calendars.push_back("/home/" + std::to_string(i) + "/");
    std::vector<std::string> read;
    auto server = serve(
        [&](const RawRequest& r, int) {
            read.push_back(r.target);
            // substr(6, 2) takes the two characters after "/home/", so "/home/7/" gives "E7/" and
            // "/home/24/" gives "E24".
            return reply(207, events(now() + hours(1), {"E" + r.target.substr(6, 2)}));
        },
        calendars);
    sleeper_.stop_at = 1;
    LogCapture log;
    run();
    ASSERT_EQ(read.size(), 25u);
    // Calendars are read in listed order, from /home/0/ through /home/24/.
    EXPECT_EQ(read.back(), "/home/24/");
    ASSERT_EQ(updates_.size(), 1u);
    EXPECT_EQ(updates_[0].size(), 25u);
    EXPECT_TRUE(log.contains("wrenbell::apple|warning|iCloud account has 26 calendars; reading the first 25"));
    EXPECT_TRUE(log.contains("wrenbell::apple|info|icloud: read 25 upcoming events"));
}

TEST_F(AppleWatcher, AnEmptyAccountSendsAnEmptyList) {
    // With no calendars listed, answer is never called; the empty list is still sent and the
    // status cleared.
    auto server = serve([](const RawRequest&, int) { return reply(500); }, {});
    sleeper_.stop_at = 1;
    run();
    EXPECT_EQ(updates_, (std::vector<std::vector<std::string>>{{}}));
    EXPECT_EQ(statuses_, (std::vector<std::string>{"cleared"}));
}

TEST_F(AppleWatcher, ARejectedPasswordIsReadAgainEvery30sUntilItChanges) {
    const std::string good = apple::basic_authorization(kId, "new-pass");
    ASSERT_TRUE(token_store::save_token({"apple", kId}, "old-pass"));
    std::vector<std::string> auths;
    AnyMethodServer server({kHost}, [&](const RawRequest& r) {
        const std::string auth = r.header("Authorization").value_or("");
        if (r.target == "/home/") {
            std::lock_guard lock(mutex_);
            listings_.push_back(sleeper_.slices);
            auths.push_back(auth);
        }
        if (auth != good) return reply(401);
        if (r.target == "/home/") return reply(207, listing({"/home/a/"}));
        return reply(207, events(now() + hours(1), {"A"}));
    });
    // The settings program stores the new password 75 s into the wait: the third re-read finds it.
    sleeper_.on_slice = [](int slice) {
        if (slice == 75) {
            ASSERT_TRUE(token_store::save_token({"apple", kId}, "new-pass"));
        }
    };
    // Stops at the first slice after the cycle that succeeds with the new password.
    sleeper_.stop_at = 91;
    run("old-pass");
    EXPECT_EQ(auths, (std::vector<std::string>{apple::basic_authorization(kId, "old-pass"), good}));
    EXPECT_EQ(waits(), (std::vector<int>{90}));
    EXPECT_EQ(statuses_, (std::vector<std::string>{"caldav request failed: status code 401",
                                                   "cleared"}));
    EXPECT_EQ(updates_, (std::vector<std::vector<std::string>>{{"A"}}));
}

TEST_F(AppleWatcher, AfterThirtyMinutesTheOldPasswordIsTriedAgain) {
    ASSERT_TRUE(token_store::save_token({"apple", kId}, kPassword));
    AnyMethodServer refusing({kHost}, [&](const RawRequest& r) {
        if (r.target == "/home/") {
            std::lock_guard lock(mutex_);
            listings_.push_back(sleeper_.slices);
        }
        return reply(403);
    });
    // 403 answers keep the same password. Two 1800-s waits and the stop at slice 3601 give three
    // tries.
    sleeper_.stop_at = 2 * 1800 + 1;
    run();
    EXPECT_EQ(waits(), (std::vector<int>{1800, 1800}));
    EXPECT_EQ(statuses_, std::vector<std::string>(3, "caldav request failed: status code 403"));
}

TEST_F(AppleWatcher, AFailedListingLooksForTheHomeAgain) {
    AnyMethodServer server({kHost}, [&](const RawRequest& r) {
        // The 404 on the known home makes the watcher look the home up again: the principal from
        // "/", then the calendar-home-set, which gives /moved/.
        if (r.target == "/home/") return reply(404);
        if (r.target == "/") {
            return reply(207, "<m xmlns='DAV:'><current-user-principal><href>/p/</href>"
                              "</current-user-principal></m>");
        }
        if (r.target == "/p/") {
            return reply(207, "<m xmlns='DAV:' xmlns:c='urn:ietf:params:xml:ns:caldav'>"
                              "<c:calendar-home-set><href>/moved/</href></c:calendar-home-set></m>");
        }
        if (r.target == "/moved/") return reply(207, listing({"/moved/a/"}));
        return reply(207, events(now() + hours(1), {"A"}));
    });
    // One 180-s wait, which makes two cycles.
    sleeper_.stop_at = 181;
    run();
    EXPECT_EQ(updates_, (std::vector<std::vector<std::string>>{{"A"}, {"A"}}));
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    // The second cycle goes straight to /moved/ without looking the home up again.
    EXPECT_EQ(targets, (std::vector<std::string>{"/home/", "/", "/p/", "/moved/", "/moved/a/",
                                                 "/moved/", "/moved/a/"}))
        << "the new home stays for later cycles";
}

TEST_F(AppleWatcher, ConnectReadsThePasswordFromTheTokenStore) {
    // No password is stored yet. The error text is expected to count as an auth failure.
    const auto missing = apple::connect(kId);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "no stored refresh token: the saved app-specific password is missing");
    EXPECT_TRUE(watchers::is_auth_failure(missing.error().text()));

    ASSERT_TRUE(token_store::save_token({"apple", kId}, kPassword));
    // From here every keyring read fails, so reading the password fails with a prefixed error.
    tokens_.keyring().fail_reads("the keyring is locked");
    const auto locked = apple::read_app_password(kId);
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().text().starts_with("could not read the saved app-specific password: "))
        << locked.error().text();
}

TEST(AppleBackoff, DoublesFrom30To240) {
    // The delay starts at 30 s and doubles for each failure up to 240 s. The UINT32_MAX case
    // checks that a huge count still gives the cap.
    EXPECT_EQ(apple::backoff(1), seconds(30));
    EXPECT_EQ(apple::backoff(2), seconds(60));
    EXPECT_EQ(apple::backoff(3), seconds(120));
    EXPECT_EQ(apple::backoff(4), seconds(240));
    EXPECT_EQ(apple::backoff(5), seconds(240));
    EXPECT_EQ(apple::backoff(UINT32_MAX), seconds(240));
}

}  // namespace
