// Loading config.toml from the data folder: the default file, corrections, range checks, saving,
// and readers that never see half a file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using calendar::CalendarError;
using config::Config;
using testing_support::LogCapture;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::write_text;

class Load : public testing::Test {
  protected:
    std::filesystem::path file() const { return home.data_dir() / "config.toml"; }

    // Writes the file, loads it, and checks the load left the file as it was.
    core::Result<Config, CalendarError> load_text(const std::string& text) {
        write_text(file(), text);
        auto result = config::load();
        EXPECT_EQ(read_text(file()), text);
        return result;
    }

    ScopedConfigHome home;
    LogCapture log;
};

TEST_F(Load, MissingFileIsWrittenWithDefaultsThenReadBack) {
    auto first = config::load();
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, Config{});
    EXPECT_EQ(read_text(file()), *config::serialize_config(Config{}));
    EXPECT_TRUE(
        log.contains("wrenbell::config|info|no config found \u2014 wrote default settings"));
    EXPECT_EQ(log.text().find("loaded config from"), std::string::npos);

    auto second = config::load();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, Config{});
    EXPECT_TRUE(log.contains("wrenbell::config|info|loaded config from " + file().string()));
}

TEST_F(Load, EmptyFileLoadsAsDefaults) {
    auto config = load_text("");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, Config{});
}

struct CorrectionCase {
    const char* text;
    std::function<void(Config&)> expected;  // as a change to the defaults
};

TEST_F(Load, CorrectsSoundAndSpeedValuesInMemoryOnly) {
    const CorrectionCase cases[] = {
        {"sound_volume = 1.5", [](Config& c) { c.sound_volume = 1.0f; }},
        {"sound_volume = nan", [](Config& c) { c.sound_volume = 0.5f; }},
        {"sound_volume = -inf", [](Config& c) { c.sound_volume = 0.0f; }},
        {"bubble_speed = 0.1", [](Config& c) { c.bubble_speed = 0.25f; }},
        {"bubble_speed = inf", [](Config& c) { c.bubble_speed = 2.0f; }},
        {"bubble_speed = nan", [](Config& c) { c.bubble_speed = 1.0f; }},
        // Shorter than the shortest selection: the length of a short file, kept.
        {"alert_sound_secs = 0.2", [](Config& c) { c.alert_sound_secs = 0.2f; }},
        {"alert_sound_secs = 0", [](Config& c) { c.alert_sound_secs = 0.5f; }},
        {"pop_sound_secs = -1", [](Config& c) { c.pop_sound_secs = 0.5f; }},
        {"alert_sound_secs = 12", [](Config& c) { c.alert_sound_secs = 10.0f; }},
        {"alert_sound_secs = inf", [](Config& c) { c.alert_sound_secs = 3.0f; }},
        {"alert_sound_start = -2", [](Config& c) { c.alert_sound_start = 0.0f; }},
        {"alert_sound_start = 900", [](Config& c) { c.alert_sound_start = 900.0f; }},
        {"alert_sound_start = nan", [](Config& c) { c.alert_sound_start = 0.0f; }},
        {"pop_sound_secs = -inf", [](Config& c) { c.pop_sound_secs = 3.0f; }},
        {"pop_sound_start = inf", [](Config& c) { c.pop_sound_start = 0.0f; }},
        {"alert_sound = \"custom\"\nalert_sound_file = \"\"", [](Config&) {}},
        {"alert_sound = \"custom\"\nalert_sound_file = \"/s/ding.wav\"",
         [](Config& c) {
             c.alert_sound = config::AlertSound::Custom;
             c.alert_sound_file = "/s/ding.wav";
         }},
        {"pop_sound = true\npop_sound_kind = \"custom\"", [](Config& c) { c.pop_sound = true; }},
        {"pop_sound_kind = \"click\"\npop_sound_file = \"\"",
         [](Config& c) { c.pop_sound_kind = config::PopSoundKind::Click; }},
    };
    for (const auto& row : cases) {
        auto loaded = load_text(row.text);
        ASSERT_TRUE(loaded) << row.text << ": " << loaded.error().text();
        Config expected;
        row.expected(expected);
        EXPECT_EQ(*loaded, expected) << row.text;
    }
}

TEST_F(Load, RangeChecksNameTheKeyAndItsRange) {
    // An empty message means the file loads.
    const std::pair<const char*, const char*> cases[] = {
        {"alert_minutes = []", "alert_minutes must contain at least one value"},
        {"alert_minutes = [1, 2, 3, 4, 5, 6, 7, 8, 9]",
         "alert_minutes has 9 values; at most 8 are allowed"},
        {"alert_minutes = [1, 2, 3, 4, 5, 6, 7, 1440]", ""},
        {"alert_minutes = [15, 0, 2000]", "alert_minutes value 0 is out of range (1\u20131440)"},
        {"alert_minutes = [15, 1441]", "alert_minutes value 1441 is out of range (1\u20131440)"},
        {"bubble_count = 0", "bubble_count 0 is out of range (1\u201330)"},
        {"bubble_count = 31", "bubble_count 31 is out of range (1\u201330)"},
        {"bubble_count = 30", ""},
        {"bubble_lifetime_secs = 4", "bubble_lifetime_secs 4 is out of range (5\u2013300)"},
        {"bubble_lifetime_secs = 301", "bubble_lifetime_secs 301 is out of range (5\u2013300)"},
        {"bubble_lifetime_secs = 5", ""},
        {"bubble_lifetime_secs = 300", ""},
        {"bubble_opacity = 0.1", ""},
        {"bubble_opacity = 1", ""},
        {"bubble_opacity = 0.05", "bubble_opacity 0.05 is out of range (0.1\u20131.0)"},
        {"bubble_opacity = nan", "bubble_opacity NaN is out of range (0.1\u20131.0)"},
        {"bubble_opacity = 1.25", "bubble_opacity 1.25 is out of range (0.1\u20131.0)"},
        {"bubble_color = [1.01, 0, 0]", "bubble_color channels must be in range 0.0\u20131.0"},
        {"bubble_color = [0, 0, -0.01]", "bubble_color channels must be in range 0.0\u20131.0"},
        {"bubble_color = [0, nan, 0]", "bubble_color channels must be in range 0.0\u20131.0"},
        {"bubble_color = [0, 0, 0]", ""},
        {"bubble_color = [1, 1, 1]", ""},
        {"bubble_radius = 19.5", "bubble_radius 19.5 is out of range (20\u2013200)"},
        {"bubble_radius = 250", "bubble_radius 250 is out of range (20\u2013200)"},
        {"bubble_radius = -inf", "bubble_radius -inf is out of range (20\u2013200)"},
        {"bubble_radius = 200", ""},
        {"alert_minutes = []\nbubble_count = 0", "alert_minutes must contain at least one value"},
    };
    for (const auto& [text, message] : cases) {
        auto loaded = load_text(text);
        if (*message == '\0') {
            EXPECT_TRUE(loaded) << text << ": " << loaded.error().text();
        } else {
            ASSERT_FALSE(loaded) << text;
            EXPECT_EQ(loaded.error(), CalendarError::config(message)) << text;
            EXPECT_EQ(loaded.error().text(), std::string("configuration error: ") + message);
        }
    }
}

TEST_F(Load, ReaderErrorsAreWrappedWithTheirPosition) {
    auto loaded = load_text("bubble_count = 3\ndisplay_mode = \"loud\"\n");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), CalendarError::Kind::Config);
    EXPECT_EQ(loaded.error().text(),
              "configuration error: TOML parse error: TOML parse error at line 2, column 16\n"
              "  |\n"
              "2 | display_mode = \"loud\"\n"
              "  |                ^^^^^^\n"
              "unknown variant `loud`, expected one of `visual_only`, `concise`, `verbose`");

    loaded = load_text("bubble_count = = 3\n");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().text().starts_with(
        "configuration error: TOML parse error: TOML parse error at line 1, column "))
        << loaded.error().text();
}

TEST_F(Load, UnreadableOrNonUtf8FileIsAnIoError) {
    auto loaded = load_text("calendar_path = \"/caf\xE9.ics\"\n");
    ASSERT_FALSE(loaded);
    // Said as what it is, not as an unreadable calendar.
    EXPECT_EQ(loaded.error(),
              CalendarError::config("config.toml is not valid UTF-8 text"));

    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    loaded = config::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), CalendarError::Kind::Io);
    EXPECT_TRUE(loaded.error().text().starts_with("failed to read calendar file: "));
}

// Nesting that would overflow the reader's stack is refused before the reader sees it, with the
// place it went too deep; the quoted line is clipped around it.
TEST_F(Load, TooDeepNestingIsRefusedWithItsPlace) {
    auto repeat = [](std::string_view part, std::size_t n, std::string_view sep) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += std::string(i ? sep : "") + std::string(part);
        return out;
    };
    struct Case {
        std::string text;
        std::uint32_t line;
        std::uint32_t column;  // where the 129th level begins
    };
    const std::vector<Case> cases = {
        {repeat("a", 40000, ".") + " = 1\n", 1, 256},
        {"bubble_count = 3\n[" + repeat("t", 40000, ".") + "]\nx = 1\n", 2, 257},
        {"[" + repeat("t", 100, ".") + "]\n" + repeat("k", 40, ".") + " = 1\n", 2, 56},
        {"x = " + std::string(200, '[') + std::string(200, ']') + "\n", 1, 132},
        {"x = " + repeat("{ a = ", 40000, "") + "1" + std::string(40000, '}') + "\n", 1, 389},
        {"x = [\n" + repeat("{ \"q.q\" = [", 64, "") + "{ a.b = 1 }" + "\n", 2, 463},
    };
    for (const auto& c : cases) {
        auto loaded = load_text(c.text);
        ASSERT_FALSE(loaded) << c.text.substr(0, 40);
        const auto text = loaded.error().text();
        EXPECT_TRUE(text.starts_with(fmt::format(
            "configuration error: TOML parse error: TOML parse error at line {}, column {}\n",
            c.line, c.column)))
            << text;
        EXPECT_TRUE(text.ends_with("tables, arrays and dotted keys nest more than 128 levels deep"))
            << text;
        EXPECT_LT(text.size(), 400u);
    }

    // Deep but within bounds, and dots inside strings, comments and values, are left to the reader.
    const std::string within = repeat("a", 120, ".") + " = 1 # " + repeat("c", 300, ".") +
                               "\n" + "calendar_path = \"" + repeat("p", 300, ".") +
                               "\"\nbubble_opacity = 0.5\nbubble_color = [" +
                               repeat("0.5", 300, ", ") + "]\n";
    auto loaded = load_text(within);
    EXPECT_TRUE(loaded) << loaded.error().text();
}

TEST_F(Load, ErrorInAHugeLineQuotesOnlyAWindowAroundIt) {
    std::string line = "alert_minutes = [";
    for (int i = 0; i < 200000; ++i) line += "15, ";
    const auto bad_at = line.size();
    line += "-5";
    for (int i = 0; i < 200000; ++i) line += ", 15";
    auto loaded = load_text(line + "]\n");
    ASSERT_FALSE(loaded);
    const auto text = loaded.error().text();
    EXPECT_LT(text.size(), 600u);
    EXPECT_TRUE(text.starts_with(fmt::format(
        "configuration error: TOML parse error: TOML parse error at line 1, column {}\n",
        bad_at + 1)))
        << text;
    // The caret stands under the "-5" of the quoted window.
    const auto quoted = text.substr(text.find("1 | ") + 4);
    const auto carets = text.substr(text.find("  | ", text.find("1 | ")) + 4);
    const auto value = quoted.find("-5");
    ASSERT_NE(value, std::string::npos);
    EXPECT_TRUE(quoted.starts_with("\u2026"));
    // The window starts with a three-byte ellipsis that is one column wide.
    EXPECT_EQ(carets.find('^'), value - 2);
    EXPECT_EQ(carets.substr(carets.find('^'), 3), "^^\n");
}

// A broken line that holds a calendar link is quoted without the link's password or token,
// whatever its scheme or letter case and however long it is: the error goes to the log, the
// settings window's note and its start notes as it stands. The carets still point at the fault.
TEST_F(Load, ErrorsQuoteNoSecretOfALink) {
    const std::string source = "[[calendar_sources]]\nkind = \"Ics\"\n";
    const struct {
        std::string text;
        std::string shown;  // the redacted value, as the quoted line or the reason holds it
        bool junk_after;    // the fault is the " x" after the value
    } rows[] = {
        {source + "path_or_url = \"webcal://ada:Pw1secret@cal.example.com/team.ics\" x\n",
         "path_or_url = \"webcal://cal.example.com/<redacted>\" x", true},
        {source + "path_or_url = \"HTTPS://EVE:UpperPass@HOST.example/Up.ics?token=Tk2secret\" x\n",
         "path_or_url = \"HTTPS://HOST.example/<redacted>\" x", true},
        // A user part long enough that a window cut from the raw line would lose the scheme.
        {source + "path_or_url = \"https://" + std::string(100, 'u') +
             ":Pw3secret@cal.example.com/team.ics\" x\n",
         "path_or_url = \"https://cal.example.com/<redacted>\" x", true},
        {"calendar_path = \"https://ada:Pw4secret@cal.example.com/a.ics?token=Tk4secret\" x\n",
         "calendar_path = \"https://cal.example.com/<redacted>\" x", true},
        {"[[calendar_sources]]\nkind = \"webcal://ada:Pw5secret@cal.example.com/x.ics\"\n",
         "unknown variant `webcal://cal.example.com/<redacted>", false},
    };
    for (const auto& row : rows) {
        auto loaded = load_text(row.text);
        ASSERT_FALSE(loaded) << row.text;
        const auto text = loaded.error().text();
        EXPECT_NE(text.find(row.shown), std::string::npos) << text;
        for (const char* secret : {"Pw", "Tk", "EVE", "ada", "uuu"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
        }
        // The log writer's redaction finds nothing more to cut: the log says the same.
        EXPECT_EQ(logging::redact_urls(text), text);
        if (row.junk_after) {
            // The header, the gutter, the quoted line and the carets, each after "N | ".
            std::vector<std::string> lines;
            for (std::size_t at = 0; at < text.size();) {
                const auto nl = std::min(text.find('\n', at), text.size());
                lines.push_back(text.substr(at, nl - at));
                at = nl + 1;
            }
            ASSERT_GE(lines.size(), 4u) << text;
            const auto quoted = lines[2].substr(lines[2].find(" | ") + 3);
            const auto carets = lines[3].substr(lines[3].find(" | ") + 3);
            EXPECT_EQ(carets, std::string(quoted.rfind('x'), ' ') + "^") << text;
        }
    }
}

TEST(LoadWithoutFolder, FolderThatCannotBeCreatedIsAnIoErrorAndNothingIsWritten) {
    testing_support::TempDir dir;
    write_text(dir / "not-a-folder", "x");
    testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "not-a-folder").string());
    auto loaded = config::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), CalendarError::Kind::Io) << loaded.error().text();
    auto saved = config::save(Config{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), CalendarError::Kind::Io) << saved.error().text();
    EXPECT_EQ(read_text(dir / "not-a-folder"), "x");
}

TEST(LoadWithoutFolder, NoKnownFolderIsAConfigError) {
    testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    testing_support::ScopedEnv home("HOME", std::nullopt);
    const auto expected = CalendarError::config("could not determine system config directory");
    EXPECT_EQ(config::load().error(), expected);
    EXPECT_EQ(config::save(Config{}).error(), expected);
}

Config full_record() {
    Config config;
    config.calendar_path = R"(C:\Users\me\old.ics)";
    config.calendar_sources = {{config::IcsSource{"https://x.test/a.ics", false}},
                               {config::OAuthSource{"google", "me@x.test", true}}};
    config.calendar_selection["google:me@x.test"] = {"primary", "team"};
    config.alert_minutes = {30, 10, 1};
    config.bubble_count = 12;
    config.bubble_opacity = 0.85f;
    config.bubble_color = {0.1f, 0.2f, 0.3f};
    config.bubble_shape = config::BubbleShape::Hexagon;
    config.bubble_path = config::BubblePath::Zigzag;
    config.alert_sound = config::AlertSound::Custom;
    config.alert_sound_file = "/s/alert \"one\".ogg";
    config.pop_sound = true;
    config.pop_sound_kind = config::PopSoundKind::Custom;
    config.pop_sound_file = "/s/pop.wav";
    config.alert_sound_start = 1.25f;
    config.alert_sound_secs = 4.5f;
    config.sound_volume = 0.3f;
    config.bubble_speed = 1.75f;
    config.display_mode = config::DisplayMode::Verbose;
    config.server_url = "https://server.test/";
    config.autostart = true;
    config.show_tray_title = false;
    config.update_notices = true;
    config.show_over_fullscreen = false;
    return config;
}

TEST_F(Load, SaveCreatesTheFolderAndLoadReturnsTheSameRecord) {
    ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
    const Config config = full_record();
    ASSERT_TRUE(config::save(config));
    EXPECT_TRUE(log.contains("wrenbell::config|info|saved config to " + file().string()));
    EXPECT_EQ(read_text(file()), *config::serialize_config(config));
    auto loaded = config::load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, config);
    // Only the saved file is in the folder: no temporary is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 1);
}

TEST_F(Load, SaveOfAPathThatIsNotUnicodeLeavesTheFileAlone) {
    ASSERT_TRUE(config::save(Config{}));
    const std::string before = read_text(file());
    Config config;
    config.alert_sound_file = "/s/\xff.wav";
    auto saved = config::save(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "configuration error: could not serialize config: path contains invalid UTF-8 "
              "characters");
    EXPECT_EQ(read_text(file()), before);
}

unsigned permissions(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777;
}

// The settings hold calendar addresses with their credentials: nobody but the user reads them.
TEST_F(Load, SettingsFileAndTheFolderWeCreateArePrivate) {
    ASSERT_TRUE(config::load());
    EXPECT_EQ(permissions(home.data_dir()), 0700u);
    EXPECT_EQ(permissions(file()), 0600u);

    // A file an older version left readable by everyone becomes private with the next save.
    std::filesystem::permissions(file(), std::filesystem::perms(0644));
    ASSERT_TRUE(config::save(Config{}));
    EXPECT_EQ(permissions(file()), 0600u);
}

// Settings kept as a link into a dotfiles folder: the defaults and every save go to the linked
// file, and the link stays a link.
TEST_F(Load, SettingsFileThatIsALinkStaysALink) {
    const auto dotfiles = home.home() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    std::filesystem::create_directories(home.data_dir());
    std::filesystem::create_symlink("../dotfiles/config.toml", file());  // dangling at first

    auto first = config::load();
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(log.contains("no config found \u2014 wrote default settings"));
    EXPECT_EQ(read_text(dotfiles / "config.toml"), *config::serialize_config(Config{}));

    Config changed;
    changed.bubble_count = 7;
    ASSERT_TRUE(config::save(changed));
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(config::load()->bubble_count, 7);
    EXPECT_EQ(read_text(dotfiles / "config.toml"), *config::serialize_config(changed));
}

TEST_F(Load, DefaultFileNeverReplacesAFileThatAppearedMeanwhile) {
    // What another program saved wins over the defaults a first load would write.
    std::filesystem::create_directories(home.data_dir());
    ASSERT_TRUE(platform::create_file_atomic(file(), "bubble_count = 9\n"));
    auto again = platform::create_file_atomic(file(), "bubble_count = 1\n");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::file_exists);
    EXPECT_EQ(config::load()->bubble_count, 9);
}

// One thread saves in a loop while others load and parse: every read must be one of the records
// written whole. A torn read would load defaults and, through the reload, stop every watcher.
TEST_F(Load, ReadersNeverSeeAPartialFile) {
    core::log::set_level(spdlog::level::warn);  // thousands of load and save lines otherwise
    Config a = full_record();
    Config b;
    for (int i = 0; i < 150; ++i) {
        a.calendar_sources.push_back({config::IcsSource{"/cal/a" + std::to_string(i) + ".ics"}});
        b.calendar_sources.push_back(
            {config::OAuthSource{"zoho", "b" + std::to_string(i) + "@x.test"}});
    }
    b.bubble_count = 20;
    ASSERT_TRUE(config::save(a));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    auto check = [&](const core::Result<Config, std::string>& config) {
        if (!config || (*config != a && *config != b)) ++bad;
        ++reads;
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            while (!done) {
                if (r == 0) {
                    auto bytes = platform::read_file(file());
                    check(bytes ? config::parse_config(*bytes)
                                : core::Result<Config, std::string>(core::fail(std::string())));
                } else {
                    auto loaded = config::load();
                    check(loaded ? core::Result<Config, std::string>(*loaded)
                                 : core::fail(loaded.error().text()));
                }
            }
        });
    }
    for (int i = 0; i < 150; ++i) {
        auto saved = config::save(i % 2 ? a : b);
        EXPECT_TRUE(saved);
        if (!saved) break;
    }
    done = true;
    for (auto& reader : readers) reader.join();
    core::log::set_level(spdlog::level::info);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

}  // namespace
