// Entries of `calendar_sources`: how each form is read, every refusal, and how entries are written.
#include "config/sources.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "config/config.hpp"

namespace {

using config::ConfiguredCalendarSource;
using config::IcsSource;
using config::OAuthSource;
using Sources = std::vector<ConfiguredCalendarSource>;

// One row of the table below. Its `name` becomes the gtest parameter name, so it must be unique
// and use only letters, digits and underscores.
struct SourceCase {
    const char* name;
    const char* text;                             // a whole config.toml
    // An expected reason is compared only with the last line of the error text, not with the
    // heading that carries the position.
    std::variant<Sources, const char*> expected;  // the entries, or the reason of the error
};

// The rows show what the reader accepts. `enabled` defaults to true, keys may come in any order,
// unknown keys are dropped, and `kind` must match `Ics` or `OAuth` exactly, down to case and
// blanks. One bad entry fails the whole config instead of being skipped. When both account fields
// are absent, only `provider` is named.
const SourceCase source_cases[] = {
    {"ics_without_enabled_is_enabled",
     "[[calendar_sources]]\nkind = \"Ics\"\npath_or_url = \"/c.ics\"",
     Sources{{IcsSource{"/c.ics", true}}}},
    {"kind_may_stand_last",
     "[[calendar_sources]]\npath_or_url = \"/c.ics\"\nenabled = false\nkind = \"Ics\"",
     Sources{{IcsSource{"/c.ics", false}}}},
    {"account_inline_table",
     "calendar_sources = [{ kind = \"OAuth\", provider = \"zoho\", email = \"z@example.test\" }]",
     Sources{{OAuthSource{"zoho", "z@example.test", true}}}},
    {"other_provider_reads_fine",
     "[[calendar_sources]]\nkind = \"OAuth\"\nprovider = \"yahoo\"\nemail = \"y@example.test\"",
     Sources{{OAuthSource{"yahoo", "y@example.test", true}}}},
    {"stray_key_ignored", "[[calendar_sources]]\nkind = \"Ics\"\npath_or_url = \"\"\nemail = 5",
     Sources{{IcsSource{"", true}}}},
    {"empty_list", "calendar_sources = []", Sources{}},
    {"lower_case_kind", "[[calendar_sources]]\nkind = \"ics\"\npath_or_url = \"/c.ics\"",
     "unknown variant `ics`, expected `Ics` or `OAuth`"},
    {"kind_with_blank", "[[calendar_sources]]\nkind = \"Ics \"\npath_or_url = \"/c.ics\"",
     "unknown variant `Ics `, expected `Ics` or `OAuth`"},
    {"kind_not_text", "[[calendar_sources]]\nkind = 1\npath_or_url = \"/c.ics\"",
     "invalid type: integer `1`, expected variant identifier"},
    {"kind_missing", "[[calendar_sources]]\npath_or_url = \"/c.ics\"", "missing field `kind`"},
    {"account_lacks_both", "[[calendar_sources]]\nkind = \"OAuth\"", "missing field `provider`"},
    {"account_lacks_email", "[[calendar_sources]]\nkind = \"OAuth\"\nprovider = \"google\"",
     "missing field `email`"},
    {"ics_lacks_path", "[[calendar_sources]]\nkind = \"Ics\"\nprovider = \"google\"",
     "missing field `path_or_url`"},
    {"path_not_text", "[[calendar_sources]]\nkind = \"Ics\"\npath_or_url = 5",
     "invalid type: integer `5`, expected a string"},
    {"enabled_not_bool",
     "[[calendar_sources]]\nkind = \"Ics\"\npath_or_url = \"/c\"\nenabled = \"yes\"",
     "invalid type: string \"yes\", expected a boolean"},
    {"bare_text_element", "calendar_sources = [\"/c.ics\"]",
     "invalid type: string \"/c.ics\", expected internally tagged enum ConfiguredCalendarSource"},
    {"date_element", "calendar_sources = [1979-05-27]",
     "invalid type: date `1979-05-27`, expected internally tagged enum ConfiguredCalendarSource"},
    {"not_an_array", "calendar_sources = \"/c.ics\"",
     "invalid type: string \"/c.ics\", expected a sequence"},
    {"a_bad_entry_fails_the_record",
     "[[calendar_sources]]\nkind = \"Ics\"\npath_or_url = \"/a\"\n\n[[calendar_sources]]\nkind = "
     "\"X\"",
     "unknown variant `X`, expected `Ics` or `OAuth`"},
    // The positional form, which nothing writes.
    {"array_ics", "calendar_sources = [[\"Ics\", \"/c.ics\"]]",
     Sources{{IcsSource{"/c.ics", true}}}},
    {"array_account_disabled",
     "calendar_sources = [[\"OAuth\", \"apple\", \"me@example.test\", false]]",
     Sources{{OAuthSource{"apple", "me@example.test", false}}}},
    {"array_empty", "calendar_sources = [[]]", "missing field `kind`"},
    {"array_ics_too_short", "calendar_sources = [[\"Ics\"]]",
     "invalid length 0, expected struct variant ConfiguredCalendarSource::Ics with 2 elements"},
    {"array_account_too_short", "calendar_sources = [[\"OAuth\", \"google\"]]",
     "invalid length 1, expected struct variant ConfiguredCalendarSource::OAuth with 3 elements"},
    {"array_too_long", "calendar_sources = [[\"Ics\", \"/c\", true, 1]]",
     "invalid length 3, expected 2 elements in sequence"},
    {"array_kind_not_text", "calendar_sources = [[true, \"/c\"]]",
     "invalid type: boolean `true`, expected variant identifier"},
    {"array_enabled_not_bool", "calendar_sources = [[\"Ics\", \"/c\", 1]]",
     "invalid type: integer `1`, expected a boolean"},
};

// An empty fixture: every check lives in the parameterized test, which runs once per row.
class SourceReading : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceReading, GivesEntriesOrReason) {
    const auto& row = GetParam();
    auto result = config::parse_config(row.text);
    if (const auto* sources = std::get_if<Sources>(&row.expected)) {
        // On success the whole list must equal the expected one, so an extra, missing or reordered
        // entry also fails.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->calendar_sources, *sources);
    } else {
        ASSERT_FALSE(result);
        // The heading's line number changes with the text, so only its fixed start is checked.
        EXPECT_TRUE(result.error().starts_with("TOML parse error at line ")) << result.error();
        // `rfind('\n') + 1` keeps the text after the last line break, or the whole message if it
        // has none.
        EXPECT_EQ(result.error().substr(result.error().rfind('\n') + 1),
                  std::get<const char*>(row.expected));
    }
}

// Naming each instance after its row shows a failure as
// `Cases/SourceReading.GivesEntriesOrReason/<name>`.
INSTANTIATE_TEST_SUITE_P(Cases, SourceReading, testing::ValuesIn(source_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// One positional entry and one inline-table entry with a stray key both come back in the
// `[[calendar_sources]]` form. Keys are written in a fixed order (`kind`, the fields, then
// `enabled`), `enabled` is written even at its default, and the stray key is gone.
TEST(SourceWriting, EveryFormComesBackAsATableWithEnabledWritten) {
    auto config = config::parse_config(
        "calendar_sources = [[\"Ics\", \"/c.ics\"], { kind = \"OAuth\", email = \"e@x.test\", "
        "provider = \"microsoft\", stray = 1 }]\n");
    ASSERT_TRUE(config) << config.error();
    auto text = config::serialize_config(*config);
    ASSERT_TRUE(text);
    // The sources must close the file, right after `show_over_fullscreen`, each block set off by a
    // blank line.
    EXPECT_TRUE(
        text->ends_with("show_over_fullscreen = true\n"
                        "\n"
                        "[[calendar_sources]]\n"
                        "kind = \"Ics\"\n"
                        "path_or_url = \"/c.ics\"\n"
                        "enabled = true\n"
                        "\n"
                        "[[calendar_sources]]\n"
                        "kind = \"OAuth\"\n"
                        "provider = \"microsoft\"\n"
                        "email = \"e@x.test\"\n"
                        "enabled = true\n"))
        << *text;
    // The list is written only as tables, never also as an inline array.
    EXPECT_EQ(text->find("calendar_sources = []"), std::string::npos);
    // `serialize_source_kind` gives just the `kind` line of one entry.
    EXPECT_EQ(config::serialize_source_kind({OAuthSource{"google", "g@x.test", true}}),
              "kind = \"OAuth\"\n");
}

// The path holds bytes that are not valid UTF-8. The write fails with an error instead of
// producing text.
TEST(SourceWriting, TextThatIsNotUnicodeFailsTheWrite) {
    config::Config config;
    config.calendar_sources = {{IcsSource{"/cal/\xC3(.ics", true}}};
    auto text = config::serialize_config(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "text contains invalid UTF-8 characters");
}

// The key is `ics:` plus the path or URL for a file, or `provider:email` for an account. `enabled`
// plays no part, as the first, disabled entry shows.
TEST(SourceKey, NamesTheFileOrTheAccount) {
    EXPECT_EQ((ConfiguredCalendarSource{IcsSource{"https://x.test/a.ics", false}}.source_key()),
              "ics:https://x.test/a.ics");
    EXPECT_EQ((ConfiguredCalendarSource{OAuthSource{"apple", "me@x.test", true}}.source_key()),
              "apple:me@x.test");
}

}  // namespace
