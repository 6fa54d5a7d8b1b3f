// Version texts and their order, text cleaning, the download-address rule, and the strict reading
// of the manifest's JSON.
#include "update/update.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"

namespace {

using update::Version;

// Each accepted text must also come back unchanged from text(). Leading zeros, signs, spaces, a
// "v" prefix and a trailing newline are all refused. Nine digits in a part are accepted while ten
// are refused.
TEST(Version, ReadsOnlyExactlyThreePlainNumbers) {
    struct Case {
        std::string text;
        std::optional<Version> want;
    };
    const std::vector<Case> cases = {
        {"1.2.3", Version{1, 2, 3}},
        {"0.0.0", Version{0, 0, 0}},
        {"999999999.0.0", Version{999999999, 0, 0}},
        {"0.1.22", Version{0, 1, 22}},
        {"01.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1..3", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.+2.3", std::nullopt},
        {"1.2.-3", std::nullopt},
        {"1234567890.0.0", std::nullopt},
        {"", std::nullopt},
        {"1.2.3\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(update::parse_version(c.text), c.want);
        // Only accepted cases are dereferenced, since want is empty for every refused text.
        if (c.want) {
            EXPECT_EQ(c.want->text(), c.text);
        }
    }
}

// Parts compare as numbers, not as text: "0.10.0" is greater than "0.9.9" even though '1' sorts
// before '9'. Each dereference assumes the text parses.
TEST(Version, OrdersPartByPartAsNumbers) {
    EXPECT_GT(*update::parse_version("0.10.0"), *update::parse_version("0.9.9"));
    EXPECT_GT(*update::parse_version("1.0.0"), *update::parse_version("0.99.99"));
    EXPECT_LT(*update::parse_version("0.1.22"), *update::parse_version("0.1.23"));
    // The extra parentheses keep the braces' commas from splitting the macro's arguments.
    EXPECT_EQ(*update::parse_version("4.5.6"), (Version{4, 5, 6}));
}

// Zero-width marks, byte-order marks, direction overrides and isolates, and controls other than
// tab and newline are removed. The printable tail of an escape sequence, "[31m", stays.
TEST(CleanText, DropsControlsAndInvisibleMarksAndCutsByCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a\u200Bb\uFEFFc", 10, "abc"},
        {"tab\there\nline", 40, "tab\there\nline"},
        {"bell\a\x1B[31m\x7F\u0085!", 40, "bell[31m!"},
        {"\u202Eevil\u202C \u2066x\u2069 \u061Cy \u200Fz", 40, "evil x y z"},
        {std::string(401, 'x'), 400, std::string(400, 'x')},
        // Dropped characters do not count; the limit counts characters, not bytes.
        {"\u200B\u200Bab", 2, "ab"},
        {"\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9"},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(update::clean_text(c.text, c.limit), c.want);
    }
}

// The host comes from the build settings, so these cases follow whatever host is configured.
TEST(DownloadAddress, OnlyPlainHttpsToTheUpdateHost) {
    const std::string host = build_settings::update_host;
    // An upper-case copy shows that the host matches without regard to case, while "HTTPS" in the
    // scheme is refused.
    std::string upper = host;
    // std::toupper needs a value that fits unsigned char, because a negative char would be out of
    // its range.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string url;
        bool allowed;
    };
    // Query and fragment may follow the host directly. Any port (even 443), user info, spaces,
    // backslashes, controls and hosts that only contain the allowed one are refused.
    const std::vector<Case> cases = {
        {"https://" + host + "/download/wrenbell.bin", true},
        {"https://" + upper + "/download/wrenbell.bin", true},
        {"https://" + host, true},
        {"https://" + host + "?x=1#y", true},
        {"HTTPS://" + host + "/download", false},
        {"http://" + host + "/download", false},
        {"https://" + host + ":443/download", false},
        {"https://user@" + host + "/download", false},
        {"https://user:pw@" + host + "/download", false},
        {"https://" + host + "/down load", false},
        {"https://" + host + "/down\\load", false},
        {"https://" + host + "\\@evil.example/", false},
        {"https://" + host + "/a\tb", false},
        {"https://" + host + "/a\x7F", false},
        {"https://evil.example/download", false},
        {"https://" + host + ".evil.example/download", false},
        {"https://x" + host + "/download", false},
        {"https:///download", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(update::is_allowed_download_url(c.url), c.allowed);
    }
    // A host that is not plain ASCII never matches, even letter for letter.
    EXPECT_FALSE(
        update::is_allowed_download_url("https://b\u00FCcher.example/", "b\u00FCcher.example"));
}

// A minimal version entry holding every required key, with an empty assets object.
constexpr std::string_view kEntry =
    R"({"version":"0.1.23","date":"2026-12-01","state_format":1,"notes":"n","assets":{}})";

// Builds a manifest with every required top-level key. top_extra is spliced in before "versions",
// so it must be empty or end with a comma. entry becomes the only version.
std::string manifest_with(std::string_view top_extra, std::string_view entry = kEntry) {
    return std::string(R"({"format":1,"product":"WRNB","signed_at":100,"expires_at":200,)") +
           R"("floor":"0.1.20","latest":"0.1.23",)" + std::string(top_extra) + R"("versions":[)" +
           std::string(entry) + "]}";
}

// Checks the edges of each numeric range: a negative signed_at, INT64_MAX, UINT32_MAX and
// UINT64_MAX. Unknown keys are skipped at any depth and with any value, including a fraction.
TEST(ReadManifest, ReadsEveryField) {
    const auto manifest = update::read_manifest(
        R"({"format":1,"product":"WRNB","signed_at":-5,"expires_at":9223372036854775807,
            "floor":"0.1.20","latest":"0.1.23","extra":{"deep":[1,2,{"x":null}]},
            "versions":[{"version":"0.1.23","date":"d","state_format":4294967295,
              "withdrawn":true,"security_note":"s","notes":"n","unknown":1.5,
              "assets":{"windows-x64":{"url":"u2","sha256":"h2","size":2},
                        "linux-x64":{"url":"u","sha256":"h","size":18446744073709551615,"k":0}}}]}
        )");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->signed_at, -5);
    EXPECT_EQ(manifest->expires_at, INT64_MAX);
    ASSERT_EQ(manifest->versions.size(), 1u);
    const auto& entry = manifest->versions[0];
    EXPECT_EQ(entry.state_format, UINT32_MAX);
    EXPECT_TRUE(entry.withdrawn);
    EXPECT_EQ(entry.security_note, "s");
    ASSERT_EQ(entry.assets.size(), 2u);
    // "linux-x64" comes first although it is written second, so assets are held in key order, not
    // written order.
    EXPECT_EQ(entry.assets.begin()->first, "linux-x64");
    EXPECT_EQ(entry.assets.at("linux-x64").size, UINT64_MAX);
}

// Duplicate keys are refused only for known keys at the top, entry or asset level. Repeats of an
// unknown key, or known names nested under one, are read. A repeated platform name is expected to
// be readable.
TEST(ReadManifest, RefusesWhatALenientReaderWouldAccept) {
    struct Case {
        std::string name;
        std::string json;
        bool readable;
    };
    // Integers must be written plainly, with no fraction or exponent. format must fit in 32
    // unsigned bits, and 9223372036854775808, one past INT64_MAX, is refused as a time.
    const std::string entry(kEntry);
    const std::vector<Case> cases = {
        {"plain", manifest_with(""), true},
        {"unknown keys", manifest_with(R"("x":[{"format":"y"}],)"), true},
        {"null security note",
         manifest_with(
             "",
             R"({"version":"0.1.23","date":"d","state_format":1,"notes":"n","security_note":null,"assets":{}})"),
         true},
        {"trailing white space", manifest_with("") + " \n\t", true},
        {"platform twice keeps the last",
         manifest_with(
             "",
             R"({"version":"0.1.23","date":"d","state_format":1,"notes":"n","assets":{"a":{"url":"1"},"a":{"url":"u","sha256":"h","size":1}}})"),
         true},
        {"byte-order mark", "\xEF\xBB\xBF" + manifest_with(""), false},
        {"top-level key twice", manifest_with(R"("format":1,)"), false},
        {"entry key twice",
         manifest_with(
             "",
             R"({"version":"0.1.23","version":"0.1.23","date":"d","state_format":1,"notes":"n","assets":{}})"),
         false},
        {"unknown key twice", manifest_with(R"("x":1,"x":2,)"), true},
        {"known key twice inside an unknown key", manifest_with(R"("x":{"format":1,"format":2},)"),
         true},
        {"asset key twice",
         manifest_with(
             "",
             R"({"version":"0.1.23","date":"d","state_format":1,"notes":"n","assets":{"a":{"url":"u","url":"u","sha256":"h","size":1}}})"),
         false},
        {"float format",
         R"({"format":1.0,"product":"WRNB","signed_at":100,"expires_at":200,"floor":"0.1.20","latest":"0.1.23","versions":[]})",
         false},
        {"exponent time",
         R"({"format":1,"product":"WRNB","signed_at":1e2,"expires_at":200,"floor":"0.1.20","latest":"0.1.23","versions":[]})",
         false},
        {"float size",
         manifest_with(
             "",
             R"({"version":"0.1.23","date":"d","state_format":1,"notes":"n","assets":{"a":{"url":"u","sha256":"h","size":1.5}}})"),
         false},
        {"negative format",
         R"({"format":-1,"product":"WRNB","signed_at":100,"expires_at":200,"floor":"0.1.20","latest":"0.1.23","versions":[]})",
         false},
        {"format above 32 bits",
         R"({"format":4294967296,"product":"WRNB","signed_at":100,"expires_at":200,"floor":"0.1.20","latest":"0.1.23","versions":[]})",
         false},
        {"time above 64 bits",
         R"({"format":1,"product":"WRNB","signed_at":9223372036854775808,"expires_at":200,"floor":"0.1.20","latest":"0.1.23","versions":[]})",
         false},
        {"missing latest",
         R"({"format":1,"product":"WRNB","signed_at":100,"expires_at":200,"floor":"0.1.20","versions":[]})",
         false},
        {"missing assets",
         manifest_with("", R"({"version":"0.1.23","date":"d","state_format":1,"notes":"n"})"),
         false},
        {"withdrawn as text",
         manifest_with(
             "",
             R"({"version":"0.1.23","date":"d","state_format":1,"notes":"n","withdrawn":"no","assets":{}})"),
         false},
        {"version as number",
         manifest_with("", R"({"version":1,"date":"d","state_format":1,"notes":"n","assets":{}})"),
         false},
        {"trailing text", manifest_with("") + "x", false},
        // Found by fuzzing: the JSON reader stops at a zero byte and ignores the rest.
        {"zero byte and bytes after the object", manifest_with("") + std::string(3, '\0') + "\x9D",
         false},
        {"zero byte in a text", manifest_with(std::string("\"x\":\"a\0b\",", 10)), false},
        {"two documents", manifest_with("") + "{}", false},
        {"array at the top", "[" + manifest_with("") + "]", false},
        {"invalid UTF-8 in a text", manifest_with("\"x\":\"\xC3(\","), false},
        {"empty", "", false},
    };
    // Only whether reading succeeds is checked here, not the values read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update::read_manifest(c.json).has_value(), c.readable);
    }
}

// Arrays nested 100000 deep under an unknown key must still be read, so skipping unknown values
// has to cope with that depth.
TEST(ReadManifest, DeepNestingInAnUnknownKeyIsHarmless) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(update::read_manifest(manifest_with(R"("x":)" + deep + ",")));
    // Dropping one '[' leaves 99999 openers against 100000 closers, and that unbalanced text must
    // be refused.
    EXPECT_FALSE(update::read_manifest(manifest_with(R"("x":)" + deep.substr(1) + ",")));
}

}  // namespace
