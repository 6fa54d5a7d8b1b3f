// What the tray program's .ics watcher records in status.json, read back as the settings window
// words a source's row.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounts/http_client.hpp"
#include "accounts/watchers.hpp"
#include "calendar/event.hpp"
#include "config/source_status.hpp"
#include "settings/source_problems.hpp"
#include "support/calendar_text.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/manual_clock.hpp"
#include "support/process.hpp"
#include "support/step_sleeper.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using testing_support::read_text;

// One read by the watcher the tray program runs for the source, recorded by the real recorder.
void read_once(const std::string& path_or_url) {
    testing_support::ManualClock clock;
    auto [tx, rx] = watchers::make_calendar_channel();
    auto stop = watchers::make_stop_flag();
    testing_support::StepSleeper sleeper(clock, stop);
    sleeper.stop_after(seconds(1));
    watchers::run_ics_watcher(std::move(tx), watchers::ics_location(path_or_url),
                              "ics:" + path_or_url, stop, {60, &sleeper, &clock});
}

// The status line of the source's row, once any grace period is over; nothing when the row has
// no problem.
std::optional<std::string> row_line(const std::string& path_or_url) {
    const auto now = system_clock::now() + seconds(source_status::TRANSIENT_PROBLEM_GRACE_SECS + 1);
    const auto statuses = source_status::load_all();
    const auto shown =
        source_status::shown_problem(source_status::find(statuses, "ics:" + path_or_url), now);
    if (!shown) return std::nullopt;
    return shown->status_line;
}

struct DataFolder {
    DataFolder() { std::filesystem::create_directories(home.data_dir()); }
    std::filesystem::path status_file() const { return home.data_dir() / "status.json"; }
    testing_support::ScopedConfigHome home;
};

// Calendar services hand out private links with a secret in the user information, the path or
// the query. Whatever characters a secret holds, none of it reaches status.json, for failing and
// working links alike, and each failing link's row still says what went wrong.
TEST(RecordedProblems, NoSecretOfALinkReachesTheStatusFile) {
    const auto calendar = testing_support::one_meeting_calendar(
        system_clock::now() + hours(1), minutes(30), "Standup", "");
    testing_support::LoopbackServer server;
    server.get("/missing/.*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
    });
    server.get("/private/.*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
    });
    server.get("/team/.*", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(calendar, "text/calendar");
    });
    server.start();
    // One more host, where nobody listens.
    http_client::set_test_route(http_client::TestRoute{
        {"down.example.test::127.0.0.1:9", ":80:127.0.0.1:" + std::to_string(server.http_port()),
         "::127.0.0.1:" + std::to_string(server.https_port())},
        testing_support::LoopbackServer::ca_file().string()});
    DataFolder folder;
    testing_support::LogCapture log;

    // Each secret piece holds one of the characters that user information, a path and a query
    // may hold ("%25" for a percent sign).
    const std::vector<std::string> characters = {"!", "$", "&", "'", "(", ")", "*", "+", ",",
                                                 ";", "=", ":", "~", "-", ".", "_", "%25"};
    const char* const fragments[] = {"Qq7", "Hh", "Jj", "Tt", "Uu4", "Nn", "Oo"};
    const struct {
        std::string link;  // "{}": the character
        std::optional<std::string> line;
    } shapes[] = {
        {"http://Qq7:Hh{}Jj@calendar.example.test/missing/Tt{}Uu4.ics?auth=Nn{}Oo",
         "No calendar at this link (404)."},
        {"https://Qq7:Hh{}Jj@calendar.example.test/private/Tt{}Uu4.ics?auth=Nn{}Oo",
         "Link refused by the server (403). It may be private or out of date."},
        {"http://Qq7:Hh{}Jj@down.example.test/Tt{}Uu4.ics?auth=Nn{}Oo",
         "No answer from down.example.test. Check the link and your internet connection."},
        {"https://Qq7:Hh{}Jj@calendar.example.test/team/Tt{}Uu4.ics?auth=Nn{}Oo", std::nullopt},
    };
    struct Source {
        std::string link;
        std::optional<std::string> line;
    };
    std::vector<Source> sources;
    for (const auto& c : characters) {
        for (const auto& shape : shapes) {
            std::string link = shape.link;
            for (auto at = link.find("{}"); at != std::string::npos; at = link.find("{}", at)) {
                link.replace(at, 2, c);
            }
            sources.push_back({link, shape.line});
        }
    }
    // Characters no link may hold still stand in what people paste: the client refuses such a
    // link, and its text carries the whole of it.
    sources.push_back({"https://Qq7:Hh Jj@calendar.example.test/missing/Tt Uu4.ics?auth=Nn\"Oo",
                       "Hover for the technical message."});
    sources.push_back({"http://calendar.example.test/missing/Tt@Uu4/Tt:Uu4.ics?auth=Nn/Oo@Nn:Oo",
                       "No calendar at this link (404)."});

    for (const auto& source : sources) read_once(source.link);

    const auto text = read_text(folder.status_file());
    for (const auto* fragment : fragments) {
        EXPECT_EQ(text.find(fragment), std::string::npos) << fragment << " in\n" << text;
        // The watcher's log line says the same as the file.
        EXPECT_EQ(log.text().find(fragment), std::string::npos) << fragment;
    }
    for (const auto& source : sources) {
        const auto line = row_line(source.link);
        if (!source.line) {
            EXPECT_FALSE(line) << source.link << ": " << line.value_or("");
            continue;
        }
        ASSERT_TRUE(line) << source.link;
        EXPECT_TRUE(line->starts_with(*source.line))
            << source.link << ": " << *line << "\n" << text;
    }
}

// The tray program runs GTK, which takes the user's locale, and the system's error texts with it;
// the settings window may read in another one. What the tray program records in German for a
// missing file and a refused one still words their rows read in the C locale.
TEST(RecordedProblems, FileProblemsAreWordedUnderAnotherLanguage) {
    DataFolder folder;
    testing_support::TempDir locales;
    // A German locale of our own; no other thread of this test runs yet, so the environment may
    // change here.
    const auto made = testing_support::run_process(
        {"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()},
        seconds(120));
    ASSERT_EQ(made.exit_code, 0) << made.out;
    testing_support::ScopedEnv locpath("LOCPATH", locales.path().string());
    testing_support::ScopedEnv language("LANGUAGE", std::nullopt);
    struct CLocaleAtEnd {
        ~CLocaleAtEnd() { std::setlocale(LC_ALL, "C"); }
    } restore;
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The system's own words are German now.
    ASSERT_STRNE(std::strerror(ENOENT), "No such file or directory");
    ASSERT_STRNE(std::strerror(EACCES), "Permission denied");

    testing_support::TempDir dir;
    const std::string missing = (dir / "team.ics").string();
    read_once(missing);
    // Run as root, a test cannot be refused a file: the refusal comes as the watcher words it.
    const std::string locked = (dir / "locked.ics").string();
    watchers::status_file_recorder()(
        "ics:" + locked,
        calendar::CalendarError::io(std::make_error_code(std::errc::permission_denied)).text());

    // The settings window reads them in the C locale's words.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    ASSERT_STREQ(std::strerror(ENOENT), "No such file or directory");

    const struct {
        const std::string& path;
        const char* line;
    } rows[] = {
        {missing, "There is no file at this path."},
        {locked, "No permission to read this file."},
    };
    for (const auto& row : rows) {
        const auto line = row_line(row.path).value_or("");
        EXPECT_TRUE(line.starts_with(row.line)) << line << "\n" << read_text(folder.status_file());
    }
}

}  // namespace
