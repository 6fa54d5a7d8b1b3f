// The text of config.toml: what our writer produces and what the reader accepts or refuses.
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <variant>

namespace {

using config::Config;

// The exact output for Config{}: keys in a fixed order, calendar_sources as an empty inline array,
// and unset optional keys left out. Arrays of two or more go one element per line with a trailing
// comma. Each float is the shortest text of its value widened to double, which is why 0.7f reads
// 0.699999988079071.
const char* const default_text = R"(calendar_path = ""
calendar_sources = []
alert_minutes = [
    15,
    5,
]
bubble_count = 3
bubble_lifetime_secs = 25
bubble_opacity = 0.699999988079071
bubble_color = [
    0.23100000619888306,
    0.5099999904632568,
    0.9649999737739563,
]
bubble_radius = 80.0
bubble_shape = "card"
bubble_path = "classic"
alert_sound = "off"
pop_sound = false
pop_sound_kind = "pop"
alert_sound_start = 0.0
alert_sound_secs = 3.0
pop_sound_start = 0.0
pop_sound_secs = 3.0
sound_volume = 0.5
bubble_speed = 1.0
display_mode = "concise"
autostart = false
show_tray_title = true
update_notices = false
show_over_fullscreen = true
)";

// A failed write fails the test but returns an empty string, so the comparison that follows still
// reports.
std::string serialized(const Config& config) {
    auto text = config::serialize_config(config);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// Likewise, a failed read reports the reader's error and gives the default record.
Config parsed(std::string_view text) {
    auto config = config::parse_config(text);
    EXPECT_TRUE(config) << config.error();
    return config ? *config : Config{};
}

// The last line of a reader error: its reason, after the position and the quoted line.
std::string reason_of(const std::string& error) { return error.substr(error.rfind('\n') + 1); }

TEST(ConfigText, DefaultRecordIsWrittenExactly) { EXPECT_EQ(serialized(Config{}), default_text); }

// An empty file, a lone byte order mark, and the default text with one before it all read as
// defaults.
TEST(ConfigText, DefaultTextAnEmptyFileAndABomReadAsDefaults) {
    EXPECT_EQ(parsed(default_text), Config{});
    EXPECT_EQ(parsed(""), Config{});
    EXPECT_EQ(parsed("\xEF\xBB\xBF"), Config{});
    EXPECT_EQ(parsed(std::string("\xEF\xBB\xBF") + default_text), Config{});
}

TEST(ConfigText, OneKeyChangesOnlyItsLine) {
    const Config config = parsed("bubble_count = 7\n");
    Config expected;
    expected.bubble_count = 7;
    EXPECT_EQ(config, expected);
    std::string text = default_text;
    // 16 is the length of "bubble_count = 3", so only the value changes in the expected text.
    text.replace(text.find("bubble_count = 3"), 16, "bubble_count = 7");
    EXPECT_EQ(serialized(config), text);
}

// One row per reading rule: the file text, and either the record it gives (as a change to the
// defaults) or the reason of the reader's error.
struct ReadCase {
    const char* name;
    const char* text;
    // Either a function that edits a default Config into the expected record, or the expected last
    // line of the error.
    std::variant<std::function<void(Config&)>, const char*> expected;
};

// Enum texts for shape, path, alert sound and pop sound kind fall back to their default when
// unknown or wrongly cased, while display_mode refuses them. Integers are read as floats, and a
// color takes the first three of four numbers but refuses two. Integers out of range or written as
// floats fail, unknown keys are dropped, and the first fault in file order is the one reported.
const ReadCase read_cases[] = {
    {"shape_wrong_case_is_card", "bubble_shape = \"Pill\"", [](Config&) {}},
    {"shape_known", "bubble_shape = \"hexagon\"",
     [](Config& c) { c.bubble_shape = config::BubbleShape::Hexagon; }},
    {"path_unknown_is_classic", "bubble_path = \"spiral\"", [](Config&) {}},
    {"path_known", "bubble_path = \"left_to_right\"",
     [](Config& c) { c.bubble_path = config::BubblePath::LeftToRight; }},
    {"alert_sound_wrong_case_is_off", "alert_sound = \"Chime\"", [](Config&) {}},
    {"pop_kind_empty_is_pop", "pop_sound_kind = \"\"", [](Config&) {}},
    {"display_mode_known", "display_mode = \"visual_only\"",
     [](Config& c) { c.display_mode = config::DisplayMode::VisualOnly; }},
    {"display_mode_wrong_case", "display_mode = \"Verbose\"",
     "unknown variant `Verbose`, expected one of `visual_only`, `concise`, `verbose`"},
    {"display_mode_not_text", "display_mode = 1", "wanted string or table"},
    {"shape_as_integer", "bubble_shape = 2", "invalid type: integer `2`, expected a string"},
    {"color_integers", "bubble_color = [1, 0, 0]",
     [](Config& c) {
         c.bubble_color = {1.0f, 0.0f, 0.0f};
     }},
    {"color_two_numbers", "bubble_color = [0.5, 0.5]",
     "invalid length 2, expected an array of length 3"},
    {"color_four_numbers", "bubble_color = [0.25, 0.5, 0.75, 1.0]",
     [](Config& c) {
         c.bubble_color = {0.25f, 0.5f, 0.75f};
     }},
    {"color_text_channel", "bubble_color = [0.5, \"x\", 0.5]",
     "invalid type: string \"x\", expected f32"},
    {"radius_integer", "bubble_radius = 100", [](Config& c) { c.bubble_radius = 100.0f; }},
    {"opacity_rounds_to_f32", "bubble_opacity = 0.85", [](Config& c) { c.bubble_opacity = 0.85f; }},
    {"speed_infinite_is_read", "bubble_speed = inf",
     [](Config& c) { c.bubble_speed = std::numeric_limits<float>::infinity(); }},
    {"count_too_large", "bubble_count = 300", "invalid value: integer `300`, expected u8"},
    {"count_negative", "bubble_count = -1", "invalid value: integer `-1`, expected u8"},
    {"count_zero_reads", "bubble_count = 0", [](Config& c) { c.bubble_count = 0; }},
    {"count_as_float", "bubble_count = 3.0", "invalid type: floating point `3.0`, expected u8"},
    {"lifetime_too_large", "bubble_lifetime_secs = 4294967296",
     "invalid value: integer `4294967296`, expected u32"},
    {"minutes_element_negative", "alert_minutes = [5, -5]",
     "invalid value: integer `-5`, expected u32"},
    {"minutes_not_array", "alert_minutes = 5", "invalid type: integer `5`, expected a sequence"},
    {"minutes_in_order", "alert_minutes = [1, 60, 30]",
     [](Config& c) {
         c.alert_minutes = {1, 60, 30};
     }},
    {"bool_as_text", "pop_sound = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
    {"path_as_bool", "calendar_path = true", "invalid type: boolean `true`, expected a string"},
    {"empty_sound_file_is_present", "alert_sound_file = \"\"",
     [](Config& c) { c.alert_sound_file = ""; }},
    {"unknown_key_dropped", "theme = \"dark\"\nbubble_count = 4",
     [](Config& c) { c.bubble_count = 4; }},
    {"selection", "[calendar_selection]\n\"google:a@b.c\" = [\"x\", \"y\"]",
     [](Config& c) {
         c.calendar_selection["google:a@b.c"] = {"x", "y"};
     }},
    {"selection_not_strings", "[calendar_selection]\n\"google:a@b.c\" = [1]",
     "invalid type: integer `1`, expected a string"},
    {"selection_not_table", "calendar_selection = []", "invalid type: sequence, expected a map"},
    {"first_fault_in_file_order", "pop_sound = 1\nbubble_count = 300",
     "invalid type: integer `1`, expected a boolean"},
    {"duplicate_key", "bubble_count = 3\nbubble_count = 4",
     "Error while parsing key-value pair: cannot redefine existing integer 'bubble_count'"},
};

class ConfigReading : public testing::TestWithParam<ReadCase> {};

// A success case compares the whole record, so a change to any other key also fails; an error case
// checks only the position prefix and the last line.
TEST_P(ConfigReading, GivesRecordOrReason) {
    const auto& row = GetParam();
    auto result = config::parse_config(row.text);
    if (const auto* change = std::get_if<std::function<void(Config&)>>(&row.expected)) {
        ASSERT_TRUE(result) << result.error();
        Config expected;
        (*change)(expected);
        EXPECT_EQ(*result, expected);
    } else {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("TOML parse error at line ")) << result.error();
        EXPECT_EQ(reason_of(result.error()), std::get<const char*>(row.expected));
    }
}

// Each row becomes its own test, named by its name field.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigReading, testing::ValuesIn(read_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Column 16 is where 300 starts, after the 15 characters of "bubble_count = ", and one caret
// stands under each of its three digits.
TEST(ConfigText, ErrorQuotesTheLineWithCaretsUnderTheValue) {
    auto result = config::parse_config("alert_minutes = [15]\nbubble_count = 300\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "TOML parse error at line 2, column 16\n"
              "  |\n"
              "2 | bubble_count = 300\n"
              "  |                ^^^\n"
              "invalid value: integer `300`, expected u8");

    result = config::parse_config("bubble_count = 3\nbubble_radius = [\n");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("TOML parse error at line 2, column")) << result.error();
}

// Each f32 is written as the shortest decimal of its double widening, never in exponent form and
// with .0 on whole numbers; infinities and NaNs are written as words with their sign. Reading the
// text back must give the same bits, which tells -0.0 from 0.0, while for NaN only NaN-ness is
// checked.
TEST(ConfigText, FloatsAreShortestRoundTripWithoutExponent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, const char*> cases[] = {
        {80.0f, "80.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.7f, "0.699999988079071"},
        {0.85f, "0.8500000238418579"},
        {2.5f, "2.5"},
        {1e-7f, "0.00000010000000116860974"},
        {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.0"},
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
        {-nan, "-nan"},
    };
    for (const auto& [value, text] : cases) {
        Config config;
        config.bubble_radius = value;
        const std::string written = serialized(config);
        EXPECT_NE(written.find("\nbubble_radius = " + std::string(text) + "\n"), std::string::npos)
            << text;
        const float back = parsed(written).bubble_radius;
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(back)) << text;
        } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value))
                << text;
        }
    }
}

// A float keeps the number its file gave it while that number still reads back as its value:
// what a person wrote, or the settings window set, is not rewritten as the widened double.
TEST(ConfigText, FloatsKeepTheNumbersTheFileGaveThem) {
    // Mixed forms: 0.7 and 0.35 as a person would write them, the integers 1 and 95 for floats,
    // and a value already written as the widened double.
    const std::string text =
        "bubble_opacity = 0.7\nbubble_color = [0.25, 0.51, 1]\nbubble_radius = 95\n"
        "sound_volume = 0.35\nbubble_speed = 0.699999988079071\n";
    // The reader fills this with each float's text and hands it to the writer, so the writer can
    // repeat that text.
    config::Decimals decimals;
    auto read = config::parse_config(text, &decimals);
    ASSERT_TRUE(read) << read.error();
    auto written = *config::serialize_config(*read, decimals);
    // Integers come back with .0 added, and the rest as they were read.
    for (const char* line : {"\nbubble_opacity = 0.7\n", "\n    0.25,\n    0.51,\n    1.0,\n",
                             "\nbubble_radius = 95.0\n", "\nsound_volume = 0.35\n",
                             "\nbubble_speed = 0.699999988079071\n"}) {
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
    }
    // A value changed since is written as itself; without numbers, as the widened double.
    read->sound_volume = 0.4f;
    written = *config::serialize_config(*read, decimals);
    EXPECT_NE(written.find("\nsound_volume = 0.4000000059604645\n"), std::string::npos);
    EXPECT_NE(serialized(*read).find("\nbubble_opacity = 0.699999988079071\n"), std::string::npos);
}

TEST(ConfigText, ArraysOfTwoOrMoreSpanLines) {
    Config config;
    config.alert_minutes = {15};
    EXPECT_NE(serialized(config).find("\nalert_minutes = [15]\n"), std::string::npos);
    config.alert_minutes = {};
    EXPECT_NE(serialized(config).find("\nalert_minutes = []\n"), std::string::npos);
    config.alert_minutes = {30, 10, 1};
    EXPECT_NE(serialized(config).find("\nalert_minutes = [\n    30,\n    10,\n    1,\n]\n"),
              std::string::npos);
}

// Optional keys are written only when set, each at a fixed place: calendar_path first, server_url
// after display_mode, and a sound file after its sound. Non-empty sources leave the top block and
// follow it as tables with a kind field, and the selection comes last as its own table.
TEST(ConfigText, OptionalsSourcesAndSelectionLayout) {
    Config config;
    config.calendar_path = "/home/u/old.ics";
    config.alert_sound = config::AlertSound::Custom;
    config.alert_sound_file = "/home/u/ding.wav";
    config.pop_sound_file = "";
    config.server_url = "https://example.test/";
    config.calendar_sources = {
        {config::IcsSource{"https://cal.example.test/a.ics", true}},
        {config::OAuthSource{"google", "a@example.test", false}},
    };
    // Written in byte order of the keys, whatever order they were added in.
    config.calendar_selection["zoho:z@example.test"] = {"only"};
    config.calendar_selection["google:a@example.test"] = {"primary", "work"};

    const std::string text = serialized(config);
    const char* const expected_tail = R"(display_mode = "concise"
server_url = "https://example.test/"
autostart = false
show_tray_title = true
update_notices = false
show_over_fullscreen = true

[[calendar_sources]]
kind = "Ics"
path_or_url = "https://cal.example.test/a.ics"
enabled = true

[[calendar_sources]]
kind = "OAuth"
provider = "google"
email = "a@example.test"
enabled = false

[calendar_selection]
"google:a@example.test" = [
    "primary",
    "work",
]
"zoho:z@example.test" = ["only"]
)";
    // With sources set, the empty calendar_sources line no longer follows calendar_path.
    EXPECT_TRUE(text.starts_with("calendar_path = \"/home/u/old.ics\"\nalert_minutes = [\n"))
        << text;
    EXPECT_TRUE(text.ends_with(expected_tail)) << text;
    EXPECT_NE(text.find("\nalert_sound = \"custom\"\nalert_sound_file = \"/home/u/ding.wav\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("\npop_sound_kind = \"pop\"\npop_sound_file = \"\"\n"), std::string::npos);
    // The laid-out text reads back to the same record, sources and selection included.
    EXPECT_EQ(parsed(text), config);
}

// Each text goes into every kind of string field and must read back unchanged, whatever quoting or
// escaping the writer chooses.
TEST(ConfigText, TextsReadBackUnchanged) {
    const char* const texts[] = {
        R"(C:\Users\me\cal.ics)",       // backslashes: a literal string
        R"(C:\it's "quoted")",          // backslash and quotes: escapes
        "line\nbreak\ttab\x01\x7f",     // control characters
        "caf\xC3\xA9 \xE2\x80\x94 ok",  // non-ASCII stays as it is
    };
    for (const char* text : texts) {
        Config config;
        config.calendar_path = text;
        config.server_url = text;
        config.calendar_selection[text] = {text, text};
        config.calendar_sources = {{config::IcsSource{text, true}}};
        EXPECT_EQ(parsed(serialized(config)), config) << text;
    }
    Config config;
    config.calendar_path = R"(C:\cal.ics)";
    // A backslash with no quotes is written as a single-quoted literal, where it needs no escape.
    EXPECT_TRUE(serialized(config).starts_with("calendar_path = 'C:\\cal.ics'\n"));
}

// Bytes that are not UTF-8 in a single path make the whole serialization fail with this message
// instead of giving text.
TEST(ConfigText, PathThatIsNotUnicodeFailsTheWholeWrite) {
    Config config;
    config.pop_sound_file = "/music/\xff\xfe.wav";
    auto text = config::serialize_config(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
