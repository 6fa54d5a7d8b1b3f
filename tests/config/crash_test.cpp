#include "config/crash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "config/logging.hpp"
#include "platform/process_info.hpp"
#include "platform/thread.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::TempDir;
using testing_support::write_text;

std::set<std::string> file_names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::filesystem::path> crash_reports(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> reports;
    for (const auto& name : file_names(dir)) {
        if (logging::is_crash_report_name(name)) reports.push_back(dir / name);
    }
    return reports;
}

TEST(CrashReports, PruningKeepsTheFiveGreatestNames) {
    const struct {
        std::set<std::string> present;
        std::set<std::string> left;
    } rows[] = {
        // six old reports and a new one: the two oldest go
        {{"crash-1700000001-wrenbell.txt", "crash-1700000002-wrenbell.txt",
          "crash-1700000003-wrenbell-settings.txt", "crash-1700000004-wrenbell.txt",
          "crash-1700000005-wrenbell.txt", "crash-1700000006-wrenbell.txt",
          "crash-1700000007-wrenbell.txt"},
         {"crash-1700000003-wrenbell-settings.txt", "crash-1700000004-wrenbell.txt",
          "crash-1700000005-wrenbell.txt", "crash-1700000006-wrenbell.txt",
          "crash-1700000007-wrenbell.txt"}},
        // any crash-*.txt takes part; other names neither count nor go
        {{"crash-1.txt", "crash-2.txt", "crash-3.txt", "crash-4.txt", "crash-5.txt",
          "crash-notes.txt", "crash-0.log", "Crash-0.txt", "notes.txt", "crash-\xFF.txt"},
         {"crash-2.txt", "crash-3.txt", "crash-4.txt", "crash-5.txt", "crash-notes.txt",
          "crash-0.log", "Crash-0.txt", "notes.txt", "crash-\xFF.txt"}},
        // five or fewer: nothing goes
        {{"crash-1.txt", "crash-2.txt", "crash-3.txt", "crash-4.txt", "crash-5.txt"},
         {"crash-1.txt", "crash-2.txt", "crash-3.txt", "crash-4.txt", "crash-5.txt"}},
        {{}, {}},
    };
    for (const auto& row : rows) {
        TempDir dir;
        for (const auto& name : row.present) write_text(dir / name, "report");
        logging::prune_crash_reports(dir.path().c_str());
        EXPECT_EQ(file_names(dir.path()), row.left);
    }
}

TEST(CrashReports, DescriptionNamesPlaceAndMessage) {
    EXPECT_EQ(logging::crash_description({logging::CrashLocation{"src/a.cpp", 12, 5}, "boom"}),
              "panicked at src/a.cpp:12:5:\nboom");
    EXPECT_EQ(logging::crash_description({logging::CrashLocation{"src/a.cpp", 12, 5}, {}}),
              "panicked at src/a.cpp:12:5");
    EXPECT_EQ(logging::crash_description({std::nullopt, "uncaught exception: x"}),
              "panicked at <unknown>:\nuncaught exception: x");
}

// Runs the hook on a thread with the given name (or on this thread when there is none) and
// returns the report it wrote.
std::string report_from(const std::optional<std::string>& thread_name, const ScopedConfigHome& home) {
    for (const auto& old : crash_reports(home.data_dir())) std::filesystem::remove(old);
    const logging::CrashInfo info{logging::CrashLocation{"src/overlay/cards.cpp", 40, 9},
                                  "bad card for bob@example.com at https://cal.example.com/t/x.ics"};
    if (!thread_name) {
        logging::panic_hook(info);
    } else {
        std::thread([&] {
            if (!thread_name->empty()) platform::set_current_thread_name(*thread_name);
            logging::panic_hook(info);
        }).join();
    }
    const auto reports = crash_reports(home.data_dir());
    return reports.size() == 1 ? read_text(reports.front()) : std::string();
}

TEST(CrashReports, HookWritesRedactedReportAndLogsWhereItWent) {
    ScopedConfigHome home;
    LogCapture log;
    const auto stem = platform::executable_path()->stem().string();
    const auto before = std::chrono::system_clock::now();

    const std::string report = report_from(std::nullopt, home);
    std::smatch m;
    const std::regex layout(
        "Wren Bell crash report\n"
        "program: " + stem + "\n"
        "version: [0-9.]+\n"
        "os: linux \\S+\n"
        "unix time: ([0-9]+)\n"
        "thread: main\n"
        "\n"
        "panicked at src/overlay/cards.cpp:40:9:\n"
        "bad card for b\\*\\*\\*@example\\.com at https://cal\\.example\\.com/<redacted>\n"
        "\n"
        "backtrace:\n"
        "(.+\n)+");
    ASSERT_TRUE(std::regex_match(report, m, layout)) << report;
    const auto seconds = std::stoll(m[1]);
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(
                           before.time_since_epoch()).count());

    const auto path = home.data_dir() / ("crash-" + std::to_string(seconds) + "-" + stem + ".txt");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(log.text(),
              "wrenbell::logging|error|panic: panicked at src/overlay/cards.cpp:40:9:\nbad card for "
              "b***@example.com at https://cal.example.com/<redacted>\n"
              "wrenbell::logging|error|crash report written to " + path.string() + "\n");
}

TEST(CrashReports, ThreadLineNamesTheCrashingThread) {
    ScopedConfigHome home;
    LogCapture quiet;
    const struct {
        std::optional<std::string> thread;
        const char* line;
    } rows[] = {
        {std::nullopt, "\nthread: main\n"},
        {"update-notice", "\nthread: update-notice\n"},
        {"", "\nthread: <unnamed>\n"},
    };
    for (const auto& row : rows) {
        EXPECT_NE(report_from(row.thread, home).find(row.line), std::string::npos) << row.line;
    }
}

TEST(CrashReports, NoDataFolderOnlyLogs) {
    testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    testing_support::ScopedEnv home("HOME", std::nullopt);
    LogCapture log;
    logging::panic_hook({std::nullopt, "boom"});
    EXPECT_EQ(log.text(), "wrenbell::logging|error|panic: panicked at <unknown>:\nboom\n");
}

// Real crashes, each in a child process that starts logging (and so the crash hook) the way
// the programs do and then dies.
class RealCrash : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.data_dir());
        // Six older reports: the crash's own report must be among the five kept.
        for (int i = 1; i <= 6; ++i) {
            write_text(home_.data_dir() / ("crash-100000000" + std::to_string(i) + "-old.txt"), "");
        }
    }

    // The one new report, checked for the layout every report has.
    std::string new_report(const std::string& thread = "main") {
        const auto reports = crash_reports(home_.data_dir());
        EXPECT_EQ(reports.size(), 5u);
        for (const auto& path : reports) {
            if (path.filename().string().find("-old.txt") == std::string::npos) {
                const auto text = read_text(path);
                EXPECT_TRUE(text.starts_with("Wren Bell crash report\nprogram: ")) << text;
                EXPECT_NE(text.find("\nthread: " + thread + "\n\n"), std::string::npos) << text;
                EXPECT_NE(text.find("\n\nbacktrace:\n"), std::string::npos) << text;
                EXPECT_TRUE(text.ends_with("\n")) << text;
                return text;
            }
        }
        ADD_FAILURE() << "no new crash report";
        return {};
    }

    std::string log_text() const { return read_text(home_.data_dir() / "wrenbell.log"); }

    ScopedConfigHome home_;
};

TEST_F(RealCrash, BrokenInvariant) {
    EXPECT_EXIT(
        {
            (void)logging::start();
            const std::string url = "https://cal.example.com/private/abc.ics";
            WRENBELL_INVARIANT(url.empty(), "unexpected " + url + " for alice@example.com");
        },
        testing::KilledBySignal(SIGABRT), "");
    const auto report = new_report();
    EXPECT_TRUE(std::regex_search(
        report, std::regex("\n\npanicked at \\S*crash_test\\.cpp:[0-9]+:[0-9]+:\n"
                           "unexpected https://cal\\.example\\.com/<redacted> for "
                           "a\\*\\*\\*@example\\.com\n\nbacktrace:\n")))
        << report;
    EXPECT_EQ(report.find("alice"), std::string::npos);
    const auto log = log_text();
    EXPECT_NE(log.find(" ERROR wrenbell::logging: panic: panicked at "), std::string::npos) << log;
    EXPECT_NE(log.find(" ERROR wrenbell::logging: crash report written to "), std::string::npos);
    EXPECT_NE(log.find("unexpected https://cal.example.com/<redacted> for a***@example.com\n"),
              std::string::npos)
        << log;
}

// A real invalid store. The sanitizers would report it themselves before the signal; here the
// crash hook is what is under test.
__attribute__((no_sanitize("address", "undefined"))) void store_through_null() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST_F(RealCrash, SegmentationFault) {
    EXPECT_EXIT(
        {
            (void)logging::start();
            store_through_null();
        },
        testing::KilledBySignal(SIGSEGV), "");
    const auto report = new_report();
    EXPECT_NE(report.find("\n\nfatal signal SIGSEGV\n\nbacktrace:\n"), std::string::npos) << report;
    const auto log = log_text();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\\S+Z ERROR wrenbell::logging: panic: fatal signal SIGSEGV\n"
                        "\\S+Z ERROR wrenbell::logging: crash report written to \\S+/crash-[0-9]+-"
                        "\\S+\\.txt\n$")))
        << log;
}

// Deeper and deeper until the thread's stack runs out. The condition is never met; it only keeps
// the compiler from seeing an endless recursion.
volatile int g_never = -1;
__attribute__((noinline, no_sanitize("address", "undefined"))) int recurse(int depth) {
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    if (depth == g_never) return frame[0];
    return recurse(depth + 1) + frame[depth % 512];
}

// The fault happens on the stack that overflowed, so the report can only be written on a stack
// of the thread's own.
TEST_F(RealCrash, StackOverflowOnAWorkerThread) {
    EXPECT_EXIT(
        {
            (void)logging::start();
            auto started = platform::spawn_detached_thread("deep-worker", 256 * 1024,
                                                           [] { (void)recurse(0); });
            if (started) std::this_thread::sleep_for(std::chrono::seconds(30));
            std::_Exit(3);
        },
        testing::KilledBySignal(SIGSEGV), "");
    const auto report = new_report("deep-worker");
    EXPECT_NE(report.find("\n\nfatal signal SIGSEGV\n\nbacktrace:\n"), std::string::npos) << report;
}

TEST_F(RealCrash, UncaughtException) {
    EXPECT_EXIT(
        {
            (void)logging::start();
            std::thread([] {
                platform::set_current_thread_name("update-notice");
                throw std::runtime_error("lost https://cal.example.com/secret.ics");
            }).join();
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(new_report("update-notice").find("\n\npanicked at <unknown>:\nuncaught exception: lost "
                                "https://cal.example.com/<redacted>\n\nbacktrace:\n"),
              std::string::npos);
}

}  // namespace
