#include "config/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(MaskEmail, KeepsFirstCharacterAndDomain) {
    const TextCase rows[] = {
        {"alice@example.com", "a***@example.com"},
        {"\xC3\xA9mile@example.com", "\xC3\xA9***@example.com"},  // a whole character, not a byte
        {"a@b@example.com", "a***@example.com"},                   // the last "@" counts
        {"@example.com", "***@example.com"},
        {"alice@", "***"},
        {"no-address", "***"},
        {"", "***"},
    };
    for (const auto& row : rows) EXPECT_EQ(logging::mask_email(row.input), row.expected) << row.input;
}

TEST(RedactUrls, KeepsSchemeAndHostOnly) {
    const TextCase rows[] = {
        {"fetch https://me@cal.example.com:8443/feeds/team.ics?x=1, retrying",
         "fetch https://cal.example.com:8443/<redacted>, retrying"},
        {"http://cal.example.com/", "http://cal.example.com"},
        {"https://cal.example.com", "https://cal.example.com"},
        {"https://cal.example.com?", "https://cal.example.com/<redacted>"},
        {"https://cal.example.com#frag", "https://cal.example.com/<redacted>"},
        {"(see https://cal.example.com/a/b)", "(see https://cal.example.com/<redacted>)"},
        {"at https://cal.example.com/a.", "at https://cal.example.com/<redacted>."},
        {"https://x.example/a;b,c:d;.", "https://x.example/<redacted>;."},
        {"a https://x.example/1 b http://y.example/2 c",
         "a https://x.example/<redacted> b http://y.example/<redacted> c"},
        {"xhttps://x.example/secret", "xhttps://x.example/<redacted>"},
        {"[https://x.example/a[1]]", "[https://x.example/<redacted>]"},
        {"<https://x.example/a>", "<https://x.example/<redacted>>"},
        {"(https://x.example)", "(https://x.example)"},
        {"https://x.example/wiki/A_(b)", "https://x.example/<redacted>"},
        {"https://[::1]:8080/a", "https://[::1]:8080/<redacted>"},
        {"https://user:pw/x@x.example/a", "https://<redacted>/<redacted>"},
        {"\"https://x.example/q\" 'http://y.example/r'",
         "\"https://x.example/<redacted>\" 'http://y.example/<redacted>'"},
        {"https://x.example/a\xC2\xA0tail", "https://x.example/<redacted>\xC2\xA0tail"},  // NBSP
        {"https://x.example/a\u2028tail", "https://x.example/<redacted>\u2028tail"},
        // Calendar links of every scheme and letter case, and any address with a password.
        {"HTTPS://x.example/secret", "HTTPS://x.example/<redacted>"},
        {"Http://u:Pw@X.example", "Http://X.example"},
        {"at \"webcal://ada:Pw9@cal.example.com/team.ics\" x",
         "at \"webcal://cal.example.com/<redacted>\" x"},
        {"WEBCALS://cal.example.com/a", "WEBCALS://cal.example.com/<redacted>"},
        {"ftp://ada:Pw@files.example/pub/a.ics", "ftp://files.example/<redacted>"},
        {"git+ssh://git@host.example/repo", "git+ssh://host.example/<redacted>"},
        {"ftp://ada:Pw/x@files.example", "ftp://<redacted>/<redacted>"},
        {"ftp://files.example/pub/a.ics", "ftp://files.example/pub/a.ics"},
        {"https://", "https://"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(logging::redact_urls(row.input), row.expected) << row.input;
        // Crash texts are redacted before the log writer redacts them again.
        EXPECT_EQ(logging::redact_urls(row.expected), row.expected) << row.expected;
    }
}

// Whatever a URL may hold around a secret, no part of the secret reaches the log: not in the user
// information, not in the path, not in the query; neither bare nor in a quoted debug form.
TEST(RedactUrls, NoCharacterLetsASecretThrough) {
    const std::string_view characters = "!$&'()*+,;=:/?#[]@%~-._<>{}|\\^`";
    const char* shapes[] = {
        "http://user:PAS{}WORD@cal.example.com/private/abc.ics",
        "webcal://user:PAS{}WORD@cal.example.com/private/abc.ics",
        "HTTPS://cal.example.com/x.ics?key=PAS{}WORD",
        "ftp://user:PAS{}WORD@files.example/x.ics",
        "https://cal.example.com/pri/PAS{}WORD/x.ics",
        "https://cal.example.com/x.ics?key=PAS{}WORD&y=1",
        "https://cal.example.com/x.ics#PAS{}WORD",
    };
    const char* frames[] = {"{}", "parsed 3 upcoming events from Url(\"{}\")",
                            "fetch ({}) failed: status code 404"};
    for (const char c : characters) {
        for (const auto* shape : shapes) {
            for (const auto* frame : frames) {
                std::string url = shape;
                url.replace(url.find("{}"), 2, std::string(1, c));
                std::string line = frame;
                line.replace(line.find("{}"), 2, url);
                const auto out = logging::redact_urls(line);
                EXPECT_EQ(out.find("PAS"), std::string::npos) << line << " -> " << out;
                EXPECT_EQ(out.find("WORD"), std::string::npos) << line << " -> " << out;
                EXPECT_EQ(out.find("user"), std::string::npos) << line << " -> " << out;
            }
        }
    }
}

TEST(RedactText, MasksAddressLikeWordsAfterUrls) {
    const TextCase rows[] = {
        {"sign-in for alice@example.com failed", "sign-in for a***@example.com failed"},
        {"<bob.smith+cal@example.co.uk>", "<b***@example.co.uk>"},
        {"built from v1.2@beta", "built from v***@beta"},  // a version tag is masked too
        {"ping @handle and trailing@", "ping @handle and trailing@"},
        {"see https://bob@cal.example.com/x.ics now", "see https://cal.example.com/<redacted> now"},
        {"\xC3\xBCser@example.com", "\xC3\xBC***@example.com"},
        {"a@b@c.example", "a***@c.example"},
    };
    for (const auto& row : rows) EXPECT_EQ(logging::redact_text(row.input), row.expected) << row.input;
}

TEST(SourceLabelForLog, HidesPathsAndMasksAccounts) {
    const TextCase rows[] = {
        {"ics:https://cal.example.com/private.ics", "ics:<redacted>"},
        {"ics:/home/alice/cal.ics", "ics:<redacted>"},
        {"ics:", "ics:<redacted>"},
        {"google:alice@example.com", "google:a***@example.com"},
        {"microsoft:", "microsoft:***"},
        {"ICS:/home/alice/cal.ics", "ICS:***"},
        {"no-colon", "***"},
        {"", "***"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(calendar::source_label_for_log(row.input), row.expected) << row.input;
    }
}

TEST(RedactingFile, RedactsChunksThatAreNotUtf8) {
    TempDir dir;
    auto file = platform::AppendFile::open(dir / "wrenbell.log");
    ASSERT_TRUE(file);
    logging::RedactingFile writer(std::move(*file));
    // A Latin-1 "é" in a path must not carry the token of the address past redaction.
    const std::string chunk = "read C:\\caf\xE9.ics and https://cal.example.com/token/abc\n";
    auto written = writer.write_all(chunk);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, chunk.size());
    ASSERT_TRUE(writer.write_all("second https://x.example/s\n"));
    EXPECT_EQ(read_text(dir / "wrenbell.log"),
              "read C:\\caf\xEF\xBF\xBD.ics and https://cal.example.com/<redacted>\n"
              "second https://x.example/<redacted>\n");
}

TEST(LevelFilter, ReadsDirectives) {
    const struct {
        const char* directives;
        const char* target;
        spdlog::level::level_enum expected;
    } rows[] = {
        {"", "wrenbell::config", spdlog::level::info},
        {"debug", "wrenbell::config", spdlog::level::debug},
        {"WARN", "wrenbell", spdlog::level::warn},
        {"warn,wrenbell::watchers=trace", "wrenbell::watchers", spdlog::level::trace},
        {"warn,wrenbell::watchers=trace", "wrenbell::watchers::ics", spdlog::level::trace},
        {"warn,wrenbell::watchers=trace", "wrenbell::watchersx", spdlog::level::warn},
        {"wrenbell=error, wrenbell::config=debug", "wrenbell::config", spdlog::level::debug},
        {"wrenbell::config=debug,wrenbell=error", "wrenbell::audio", spdlog::level::err},
        {"bogus,wrenbell=nope,=debug", "wrenbell", spdlog::level::info},
        {"off", "wrenbell", spdlog::level::off},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(logging::parse_level_filter(row.directives).level_for(row.target), row.expected)
            << row.directives << " / " << row.target;
    }
}

TEST(RotateLog, MovesOnlyLogsLargerThanOneMebibyte) {
    for (const std::uintmax_t size : {logging::log_rotate_bytes, logging::log_rotate_bytes + 1}) {
        TempDir dir;
        write_text(dir / "wrenbell.log", std::string(size, 'x'));
        write_text(dir / "wrenbell.log.old", "older generation");
        logging::rotate_log(dir.path());
        const bool rotated = size > logging::log_rotate_bytes;
        EXPECT_EQ(std::filesystem::exists(dir / "wrenbell.log"), !rotated) << size;
        EXPECT_EQ(std::filesystem::file_size(dir / "wrenbell.log.old"),
                  rotated ? size : std::string("older generation").size())
            << size;
    }
}

TEST(LineFormatter, WritesStampLevelTargetAndMessage) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "wrenbell::config", spdlog::level::warn,
                                 "config reloaded");
    msg.time = std::chrono::system_clock::time_point{} + std::chrono::seconds{1'772'439'304} +
               std::chrono::microseconds{123456};
    spdlog::memory_buf_t buf;
    logging::LineFormatter().format(msg, buf);
    const std::string line(buf.data(), buf.size());
    EXPECT_EQ(line, "2026-03-02T08:15:04.123456Z  WARN wrenbell::config: config reloaded\n");
    EXPECT_EQ(line.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start),
              " WARN");
}

// Read back from lines the formatter wrote: the last ERROR line's message, with the lines of a
// message of several lines, and nothing from the cut-off end of a line before the first stamp.
TEST(LineFormatter, TheLastErrorMessageIsReadBack) {
    const auto line = [](spdlog::level::level_enum level, std::string_view message) {
        spdlog::details::log_msg msg(spdlog::source_loc{}, "wrenbell::overlay", level, message);
        spdlog::memory_buf_t buf;
        logging::LineFormatter().format(msg, buf);
        return std::string(buf.data(), buf.size());
    };
    using spdlog::level::err;
    using spdlog::level::info;
    using spdlog::level::warn;
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> message;
    } cases[] = {
        {"none", line(info, "starting overlay") + line(warn, "no tray host"), std::nullopt},
        {"last of two", line(err, "first") + line(err, "second: with a colon") + line(info, "x"),
         "second: with a colon"},
        {"several lines",
         line(err, "failed to load config: TOML parse error at line 2\n2 | a = \r\n  |     ^") +
             line(info, "later"),
         "failed to load config: TOML parse error at line 2\n2 | a =\n  |     ^"},
        {"cut-off start", "ERROR wrenbell::overlay: half a line\n" + line(info, "x"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logging::last_error_message(c.text), c.message) << c.name;
    }
}

// The start of logging changes the whole process (sinks, crash hook), so it runs in a child.
TEST(StartLogging, RotatesAppendsRedactsAndFilters) {
    ScopedConfigHome home;
    ScopedEnv filter(logging::filter_variable, "warn,wrenbell::config=info");
    const auto log = home.data_dir() / "wrenbell.log";
    write_text(log, std::string(logging::log_rotate_bytes + 1, 'x'));

    EXPECT_EXIT(
        {
            const auto started = logging::start();
            core::log::target("wrenbell::config").info("loaded https://cal.example.com/t.ics");
            core::log::target("wrenbell::watchers").info("filtered out");
            core::log::target("wrenbell::watchers").warn("kept");
            std::exit(started.log_file == log ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    EXPECT_EQ(std::filesystem::file_size(home.data_dir() / "wrenbell.log.old"),
              logging::log_rotate_bytes + 1);
    const std::string text = read_text(log);
    const std::regex expected(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO wrenbell::config: loaded "
        "https://cal\\.example\\.com/<redacted>\n"
        "\\S+Z  WARN wrenbell::watchers: kept\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(StartLogging, FallsBackToStandardErrorColouredUnlessNoColor) {
    const struct {
        std::optional<std::string> no_color;
        const char* level;  // as the line shows it
    } rows[] = {
        {"1", "ERROR"},
        {std::nullopt, "\x1b\\[31mERROR\x1b\\[0m"},
        {"", "\x1b\\[31mERROR\x1b\\[0m"},
    };
    for (const auto& row : rows) {
        ScopedConfigHome home;
        ScopedEnv no_color("NO_COLOR", row.no_color);
        // A folder in the log's place: the log cannot be opened.
        std::filesystem::create_directories(home.data_dir() / "wrenbell.log");
        EXPECT_EXIT(
            {
                const auto started = logging::start();
                core::log::target("wrenbell").error("lost https://cal.example.com/t.ics");
                std::exit(started.log_file ? 1 : 0);
            },
            testing::ExitedWithCode(0),
            std::string("^\\S+Z .*WARN.* wrenbell: could not open wrenbell\\.log, logging to "
                        "standard error: Is a directory\n\\S+Z ") +
                row.level + " wrenbell: lost https://cal\\.example\\.com/<redacted>\n$");
    }
}

}  // namespace
