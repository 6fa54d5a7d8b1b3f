/*
 * Tests the iCalendar reader layer by layer. unfold_lines joins folded lines, and parse_property
 * and parse_component each read one item and return it with the unread rest of the text.
 * build_property_map turns a component into a record keyed by property name, parse_date_value
 * reads date values, and parse_calendar_text reads a whole document. A Soft failure of the only
 * component still yields an empty document from parse_calendar_text, while a Hard one makes it
 * fail. Results are views into the text and allocate from a memory resource, so the fixture keeps
 * both alive for the length of a test.
 */
#include "calendar/ical.hpp"

#include <chrono>
#include <deque>
#include <memory_resource>
#include <string>

#include <gtest/gtest.h>

namespace {

using ical::Failure;

// Parses texts that the fixture keeps alive, since the results are views into them.
class IcalTest : public ::testing::Test {
protected:
    // Returns the component together with the text left after it, or the failure kind.
    ical::Parsed<ical::IcalComponent> component(std::string text) {
        return ical::parse_component(keep(std::move(text)), arena_);
    }
    ical::Parsed<ical::IcalProperty> property(std::string text) {
        return ical::parse_property(keep(std::move(text)), arena_);
    }
    // Parses, then builds the map from the component alone; any rest of the text is dropped.
    ical::IcalComponentRecord record(std::string text) {
        auto parsed = component(text);
        EXPECT_TRUE(parsed.has_value()) << text;
        return ical::build_property_map(parsed.value().first, arena_);
    }
    // The date value of the first property of a one-line VEVENT.
    ical::IcalDateValue date_value(const std::string& line) {
        // Any component name works here. The record holds exactly one property, so begin() is that
        // line's property.
        auto rec = record("BEGIN:X\n" + line + "\nEND:X\n");
        return ical::parse_date_value(*rec.properties.begin());
    }

    // A deque never moves its elements on emplace_back, so views handed out for earlier texts stay
    // valid. A vector could reallocate and leave them dangling.
    std::string_view keep(std::string text) { return texts_.emplace_back(std::move(text)); }

    std::deque<std::string> texts_;
    // A monotonic resource releases memory only when the fixture is destroyed, so every record
    // built in a test stays valid to its end.
    std::pmr::monotonic_buffer_resource arena_;
};

std::string value_of(const ical::IcalProperty& p) { return std::string(p.value); }

TEST(IcalUnfold, FoldMarkers) {
    struct Case {
        std::string in, out;
    };
    // A fold marker is an LF or CR LF followed by one space or tab, and the whole marker is
    // removed. The text is scanned once, so a marker formed by a removal stays. A bare line end
    // also stays, and a CR followed by a space is no line end.
    const std::vector<Case> cases = {
        {"a\r\n b", "ab"},
        {"a\n b", "ab"},
        {"a\r\n\tb", "ab"},
        {"a\n\tb", "ab"},
        {"a\r\n  b", "a b"},      // only one space is removed
        {"a\n\r\n  b", "a\n b"},  // a marker that forms across a removal stays
        {"a\r\nb", "a\r\nb"},
        {"a\n\n b", "a\nb"},
        {"a\r \nb", "a\r \nb"},
        {"\n x", "x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ical::unfold_lines(c.in), c.out) << testing::PrintToString(c.in);
}

TEST_F(IcalTest, ComponentWithLfAndCrLfLineEndsIsTheSame) {
    for (const char* text : {"BEGIN:VEVENT\nSUMMARY:Hello\nEND:VEVENT\n",
                             "BEGIN:VEVENT\r\nSUMMARY:Hello\r\nEND:VEVENT\r\n",
                             "begin:VEVENT\nSUMMARY:Hello\nEnd:VEVENT"}) {
        auto parsed = component(text);
        ASSERT_TRUE(parsed) << text;
        const auto& c = parsed->first;
        EXPECT_EQ(c.name, "VEVENT");
        ASSERT_EQ(c.properties.size(), 1u);
        EXPECT_EQ(c.properties[0].name, "SUMMARY");
        EXPECT_EQ(c.properties[0].value, "Hello");
        EXPECT_TRUE(parsed->second.empty());
    }
}

TEST_F(IcalTest, SoftAndHardFailures) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Failure> failure;  // nothing: parses
    };
    // Names after BEGIN and END must match byte for byte. Lines such as ENDTIME:5 or BEGINNER:1,
    // an indented END, and a space-only line right before END fail hard. A missing END, a line
    // with no colon, a missing BEGIN and empty text fail soft. A parameter with no colon on its
    // line runs on to the colon of END:A, swallowing that END.
    const std::vector<Case> cases = {
        {"END name differs in case", "BEGIN:VEVENT\nEND:vevent\n", Failure::Hard},
        {"nested never closed", "BEGIN:A\nBEGIN:B\nEND:A\n", Failure::Hard},
        {"nested cut off at the end", "BEGIN:A\nBEGIN:B\n", Failure::Hard},
        {"property named like END", "BEGIN:A\nENDTIME:5\nEND:A\n", Failure::Hard},
        {"property named like BEGIN", "BEGIN:A\nBEGINNER:1\nEND:A\n", Failure::Hard},
        {"indented END line", "BEGIN:A\n END:A\n", Failure::Hard},
        {"spaces directly before END", "BEGIN:A\nX:1\n   \nEND:A\n", Failure::Hard},
        {"no END line", "BEGIN:A\nX:1\n", Failure::Soft},
        {"parameters without colon", "BEGIN:A\n;P=1\nEND:A\n", Failure::Soft},
        {"parameter value runs into the END line", "BEGIN:A\nX;P=1\nEND:A\n", Failure::Soft},
        {"no BEGIN", "SUMMARY:x\n", Failure::Soft},
        {"empty text", "", Failure::Soft},
        {"BEGIN with empty name", "BEGIN:\nEND:\n", std::nullopt},
        {"lower-case end name matches", "begin:vevent\nend:vevent", std::nullopt},
        {"blank and space-only lines skipped", "BEGIN:A\n\n  \nX:1\r\n\r\nY:2\nEND:A\n",
         std::nullopt},
        {"property with empty name", "BEGIN:A\n;P=1:v\nEND:A\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = component(c.text);
        if (c.failure) {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error(), *c.failure) << c.name;
        } else {
            EXPECT_TRUE(parsed) << c.name;
        }
    }
}

TEST_F(IcalTest, EndComparesOnlyThePrefix) {
    auto parsed = component("BEGIN:VEVENT\nEND:VEVENTX\n");
    ASSERT_TRUE(parsed);
    // END:VEVENTX closes VEVENT because only as many bytes as the name are compared. The extra X
    // and its line end come back as unread text.
    EXPECT_EQ(parsed->second, "X\n");
}

TEST_F(IcalTest, NamesAreUnicodeLettersDigitsAndPunctuation) {
    auto parsed = component("BEGIN:VÄ²-x,y./_\nEND:VÄ²-x,y./_\n");
    ASSERT_TRUE(parsed);
    // Hyphen, comma, dot, slash and underscore may appear in a name next to letters and digits.
    EXPECT_EQ(parsed->first.name, "VÄ²-x,y./_");
    // A euro sign is neither: the name ends before it, and the line then consumes nothing.
    auto euro = component("BEGIN:A\n\xE2\x82\xAC:1\nEND:A\n");
    ASSERT_FALSE(euro);
    // A line that consumes nothing ends the component without its END, which is a soft failure.
    EXPECT_EQ(euro.error(), Failure::Soft);
}

TEST_F(IcalTest, NestingDepthIsCapped) {
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "BEGIN:X\n";
        for (int i = 0; i < depth; ++i) text += "END:X\n";
        return text;
    };
    // Exactly kMaxNesting levels parse. One more is a hard failure, so the whole document would
    // fail.
    EXPECT_TRUE(component(nested(ical::kMaxNesting)));
    auto deep = component(nested(ical::kMaxNesting + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), Failure::Hard);
    // A hostile file: a hundred thousand BEGIN lines fail hard instead of using up the stack.
    std::string hostile;
    for (int i = 0; i < 100'000; ++i) hostile += "BEGIN:VCALENDAR\r\n";
    // The cap is hit while reading, before any END is needed, so parse_calendar_text rejects the
    // text outright instead of returning an empty document.
    EXPECT_FALSE(ical::parse_calendar_text(hostile));
}

TEST_F(IcalTest, PropertyForms) {
    struct Case {
        std::string text;
        std::string name;
        std::string value;
        std::string rest;
    };
    // The value runs from the first colon to the line end, colons and semicolons included. Without
    // a colon the value is empty, and the name ends at the first character that cannot be in a
    // name, so for A B:x the rest starts at the space. With no colon anywhere, parameters stay
    // unread. A parameter value runs over line ends to the next colon, and blank lines and leading
    // spaces before the name are skipped.
    const std::vector<Case> cases = {
        {"X:a:b;c\n", "X", "a:b;c", ""},
        {"X:\n", "X", "", ""},
        {"X:tail without line end", "X", "tail without line end", ""},
        {"X:trailing  \r\nY:1", "X", "trailing  ", "Y:1"},
        {"SUMMARY\nY:1", "SUMMARY", "", "Y:1"},
        {"A B:x\n", "A", "", " B:x\n"},
        {"X;P=1", "X", "", ";P=1"},
        {"X;P=1\nY:2", "X", "2", ""},  // the parameter value runs up to the next colon
        {";P=1:v\n", "", "v", ""},
        {"  \n X:1\n", "X", "1", ""},
    };
    for (const auto& c : cases) {
        auto parsed = property(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->first.name, c.name) << c.text;
        EXPECT_EQ(value_of(parsed->first), c.value) << c.text;
        EXPECT_EQ(parsed->second, c.rest) << c.text;
    }
}

TEST_F(IcalTest, ParametersAndQuoting) {
    auto parsed = property("X;P=\"a:b;c\";Q=x,y;R:v\r\n");
    ASSERT_TRUE(parsed);
    const auto& params = parsed->first.params;
    // A quoted value keeps colons and semicolons and loses its quotes. A comma stays inside an
    // unquoted value, and a parameter with no equals sign has no value.
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].name, "P");
    EXPECT_EQ(params[0].value, "a:b;c");
    EXPECT_EQ(params[1].value, "x,y");
    EXPECT_EQ(params[2].name, "R");
    EXPECT_FALSE(params[2].value);
    EXPECT_EQ(parsed->first.value, "v");

    struct Case {
        std::string text;
        std::optional<std::string> p;
    };
    // An empty value after the equals sign also counts as no value. An unclosed quote is not
    // special: the value runs to the colon, quote kept, and a pair of quotes with nothing between
    // is kept literally. Spaces and tabs after the semicolon are skipped, but an inner equals sign
    // and trailing spaces stay, and a quoted value may span a line end.
    const std::vector<Case> cases = {
        {"X;P=:v", std::nullopt},
        {"X;P=\"ab:v", "\"ab"},     // never closed: up to the colon, quote included
        {"X;P=\"\":v", "\"\""},     // two quotes with nothing between
        {"X; \tP=a=b :v", "a=b "},  // spaces after ";" skipped, "=" and spaces kept
        {"X;P=\"multi\nline\":v", "multi\nline"},
    };
    for (const auto& c : cases) {
        auto p = property(c.text);
        ASSERT_TRUE(p) << c.text;
        ASSERT_EQ(p->first.params.size(), 1u) << c.text;
        EXPECT_EQ(p->first.params[0].value, c.p) << c.text;
        EXPECT_EQ(p->first.value, "v") << c.text;
    }
}

// A value ends with its own line, whichever line end that has: a stray CR LF further on in a
// file with LF line ends must not pull the lines before it into one value.
TEST_F(IcalTest, ValueEndsAtItsOwnLineEndLfOrCrLf) {
    struct Case {
        std::string text;
        std::string value;
        std::string rest;
    };
    // A value ends at the first LF, whether or not a CR stands before it, and that CR is not part
    // of the value. A CR with no LF after it stays in the value.
    const std::vector<Case> cases = {
        {"X:1\nY:2\nZ:3\r\n", "1", "Y:2\nZ:3\r\n"},
        {"X:1\r\nY:2\nZ:3\n", "1", "Y:2\nZ:3\n"},
        {"X:a\nb\r\n", "a", "b\r\n"},
        {"X:cr at the end\r", "cr at the end\r", ""},  // a lone CR is no line end
        {"X:a\rb\n", "a\rb", ""},
    };
    for (const auto& c : cases) {
        auto parsed = property(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(value_of(parsed->first), c.value) << c.text;
        EXPECT_EQ(parsed->second, c.rest) << c.text;
    }

    // The UID of an LF file keeps to its line, and the SUMMARY after it stays a property.
    auto mixed = record("BEGIN:VEVENT\nUID:1@x\nSUMMARY:Title\nDTSTART:20250101T100000Z\r\n"
                        "END:VEVENT\n");
    ASSERT_TRUE(mixed.property("UID"));
    ASSERT_TRUE(mixed.property("SUMMARY"));
    EXPECT_EQ(mixed.property("UID")->value, "1@x");
    EXPECT_EQ(mixed.property("SUMMARY")->value, "Title");
}

TEST_F(IcalTest, TextUnescapingByValueType) {
    const std::string escaped = "a\\,b\\;c\\nd\\\\ne\\:f\\Ng\\x\\";
    const std::string decoded = "a,b;c\nd\\ne:f\ng\\x\\";
    struct Case {
        std::string head;
        std::string value;
    };
    // Unescaping applies when the type is TEXT: by default for SUMMARY and DESCRIPTION, matched
    // only in upper case, or through VALUE=TEXT. Only the first VALUE counts, and an unknown type
    // such as text leaves the default in force. A backslash before a comma, semicolon, colon or
    // backslash is dropped, and backslash-n or backslash-N becomes a newline. A doubled backslash
    // before n therefore gives a backslash and a letter n. Any other backslash stays.
    const std::vector<Case> cases = {
        {"SUMMARY", decoded},
        {"X-FOO", escaped},
        {"X-FOO;VALUE=TEXT", decoded},
        {"summary", escaped},                    // no default type in lower case
        {"SUMMARY;VALUE=URI", escaped},          // the first VALUE decides
        {"SUMMARY;VALUE=text", decoded},         // unknown type: the default applies
        {"X-FOO;VALUE=TEXT;VALUE=URI", decoded},
        {"DESCRIPTION", decoded},
        {"RRULE", escaped},
    };
    for (const auto& c : cases) {
        auto p = property(c.head + ":" + escaped + "\r\n");
        ASSERT_TRUE(p) << c.head;
        EXPECT_EQ(p->first.value, c.value) << c.head;
    }
}

TEST(IcalDocument, OnlyExactlyOneComponentFollowedByLineEnds) {
    struct Case {
        const char* name;
        std::string text;
        bool one_component;
    };
    // Leading line ends are skipped and the text is unfolded before reading, but after the
    // component only CR and LF may follow. Trailing spaces, a second component, a byte-order mark
    // or a soft failure give a valid document with no components, not an error.
    const std::vector<Case> cases = {
        {"line ends after END", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n\r\n\n\n", true},
        {"leading line ends", "\r\n\nBEGIN:VCALENDAR\nEND:VCALENDAR", true},
        {"folded BEGIN", "BEG\r\n IN:VCALENDAR\r\nEND:VCALENDAR\r\n", true},
        {"spaces after END", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n  ", false},
        {"second component", "BEGIN:A\nEND:A\nBEGIN:B\nEND:B\n", false},
        {"END:VCALENDARX", "BEGIN:VCALENDAR\nEND:VCALENDARX", false},
        {"byte-order mark", "\xEF\xBB\xBF" "BEGIN:VCALENDAR\nEND:VCALENDAR\n", false},
        {"no END", "BEGIN:VCALENDAR\nVERSION:2.0\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto doc = ical::parse_calendar_text(c.text);
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(doc->components.size(), c.one_component ? 1u : 0u) << c.name;
    }
    // A hard failure, here END names that differ in case, gives no document at all.
    EXPECT_FALSE(ical::parse_calendar_text("BEGIN:VCALENDAR\nEND:vcalendar\n"));
}

TEST_F(IcalTest, PropertyMapKeepsLastSingleAndEveryMultiValue) {
    auto rec = record(
        "BEGIN:VEVENT\n"
        "SUMMARY:first\n"
        "EXDATE:20250101T100000Z\n"
        "X;P=1;P=2;Q:v\n"
        "SUMMARY:second\n"
        "EXDATE;TZID=Europe/Berlin:20250102T100000\n"
        "BEGIN:VALARM\nACTION:DISPLAY\nEND:VALARM\n"
        "END:VEVENT\n");
    // SUMMARY appears twice, and the record keeps the later one.
    ASSERT_NE(rec.property("SUMMARY"), nullptr);
    EXPECT_EQ(rec.property("SUMMARY")->value, "second");
    // EXDATE is held as a list: property finds no single value for it, and multi returns each line
    // in file order.
    EXPECT_EQ(rec.property("EXDATE"), nullptr);
    const auto exdates = rec.multi("EXDATE");
    ASSERT_EQ(exdates.size(), 2u);
    EXPECT_EQ(exdates[0].value, "20250101T100000Z");
    EXPECT_EQ(ical::find_parameter(exdates[1], "TZID"), "Europe/Berlin");
    const auto* x = rec.property("X");
    ASSERT_NE(x, nullptr);
    // With P given twice, find_parameter returns the last. A parameter without an equals sign
    // gives an empty string, and a name in the wrong case gives nothing.
    EXPECT_EQ(ical::find_parameter(*x, "P"), "2");
    EXPECT_EQ(ical::find_parameter(*x, "Q"), "");
    EXPECT_EQ(ical::find_parameter(*x, "p"), std::nullopt);
    // Nested components go into components, not into the property map.
    ASSERT_EQ(rec.components.size(), 1u);
    EXPECT_EQ(rec.components[0].name, "VALARM");
    // Keys are ordered byte-wise.
    std::vector<std::string> keys;
    for (const auto& p : rec.properties) keys.emplace_back(p.name);
    // EXDATE is absent from these keys because multi-valued properties are held apart from single
    // ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"SUMMARY", "X"}));
}

TEST_F(IcalTest, DateValues) {
    using date::local_days;
    using namespace std::chrono;
    using date::June;
    // Builds a local time on 2 June 2025 for the expected values.
    const auto wall = [](int h, int m, int s) {
        return ical::WallTime{local_days{date::year{2025} / June / 2} + hours{h} + minutes{m} +
                              seconds{s}};
    };
    struct Case {
        std::string line;
        ical::IcalDateValue expected;
    };
    // A DATE value needs exactly eight digits forming a real date, and it ignores TZID. A
    // date-time needs an upper-case T, digits only, an hour below 24 and a second up to 60. A
    // trailing upper-case Z makes it UTC and cannot be combined with TZID. A TZID makes it zoned,
    // even when empty, and neither makes it floating. Second 60 reads as 23:59:59 with WallTime's
    // second field set. Anything else gives monostate.
    const std::vector<Case> cases = {
        {"DTSTART;VALUE=DATE:20250602", ical::DateOnly{date::year{2025} / June / 2}},
        {"DTSTART;VALUE=DATE;TZID=Europe/Berlin:20250602",
         ical::DateOnly{date::year{2025} / June / 2}},
        {"DTSTART:20250602T103000", ical::Floating{wall(10, 30, 0)}},
        {"DTSTART:20250602T103000Z", ical::Utc{wall(10, 30, 0)}},
        {"DTSTART;TZID=Europe/Berlin:20250602T103000",
         ical::Zoned{"Europe/Berlin", wall(10, 30, 0)}},
        {"DTSTART;TZID=:20250602T103000", ical::Zoned{"", wall(10, 30, 0)}},
        {"DTSTART:20250602T235960Z", ical::Utc{ical::WallTime{wall(23, 59, 59).time, true}}},
        {"X-DATE;VALUE=DATE-TIME:20250602T103000", ical::Floating{wall(10, 30, 0)}},
        {"DTSTART;VALUE=DATE:2025060", std::monostate{}},
        {"DTSTART;VALUE=DATE:20250230", std::monostate{}},
        {"DTSTART;VALUE=date:20250602", std::monostate{}},
        {"DTSTART:20250602", std::monostate{}},
        {"DTSTART;TZID=Europe/Berlin:20250602T103000Z", std::monostate{}},
        {"DTSTART:20250602t103000", std::monostate{}},
        {"DTSTART:20250602T103000z", std::monostate{}},
        {"DTSTART:2025-06-02T103000", std::monostate{}},
        {"DTSTART:20250602T240000", std::monostate{}},
        {"DTSTART:20250602T103000.5", std::monostate{}},
        {"DTSTART: 20250602T103000", std::monostate{}},
        {"DTSTART:20250602T103000 ", std::monostate{}},
        {"DTSTART:20250602T103061", std::monostate{}},
    };
    for (const auto& c : cases) EXPECT_EQ(date_value(c.line), c.expected) << c.line;
}

// Found by fuzzing: a nested component that fails softly is read again as a line, and a BEGIN
// written in mixed case reads as an ordinary line, so each enclosing level read the rest of the
// text once more: 2 KiB took seconds, and the time doubled with every such line.
TEST(IcalScale, FuzzRegressionBacktrackingOverUnclosedComponents) {
    // Twenty-four unclosed levels cost 2^24 readings of the text without memory of what was
    // already read.
    std::string text = "BEGIN:VCALENDAR\n";
    for (int i = 0; i < 24; ++i) text += "BEgIN:VEVENT\nUID:" + std::to_string(i) + "\n";
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = ical::parse_calendar_text(text);
    // One second is ample for one pass over this short text, but far below 2^24 re-readings of it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds{1});
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->components.empty());  // never closed: no component
}

TEST(IcalScale, LfOnlyDocumentStaysLinear) {
    // Without CR LF every value looks for one up to the end of the text; that search must not
    // restart for each line.
    std::string lf = "BEGIN:VCALENDAR\n";
    for (int i = 0; i < 200'000; ++i) lf += "X-LINE:value number " + std::to_string(i) + "\n";
    lf += "END:VCALENDAR\n";
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = ical::parse_calendar_text(lf);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->components.size(), 1u);
    // Each X-LINE stays its own property, and the last one still reads in full.
    EXPECT_EQ(doc->components[0].properties.size(), 200'000u);
    EXPECT_EQ(doc->components[0].properties[199'999].value, "value number 199999");
    // Two hundred thousand lines must parse within two seconds; a search to the end of the text
    // for every line would grow with the square of the length.
    EXPECT_LT(elapsed, std::chrono::seconds{2});
}

}  // namespace
