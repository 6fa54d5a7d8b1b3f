// The update manifest: its signature file, the signature over the context, the content checks in
// their order, release notes and listings, and whole fetches from a stand-in update host, after
// which a refused manifest leaves the update-notice state files as they were.
#include "tray/updater.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "build_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"
#include "tray/update_notice.hpp"

namespace {

using testing_support::TestSigner;
using updater::ManifestError;
using updater::UpdateError;
using Json = nlohmann::ordered_json;
using Kind = ManifestError::Kind;

// A fixed Unix second that every check in this file measures against; the Fetch fixture's clock
// returns the same value, so the content checks and the notice cycle agree on "now".
constexpr std::int64_t kNow = 1'800'000'000;

// Restores the built-in key table when the test ends.
struct KeyTable {
    // Installs the given hex keys in place of the built-in table for as long as this object lives.
    explicit KeyTable(std::vector<std::string> keys) {
        updater::set_test_key_table(std::move(keys));
    }
    // Resetting with nullopt brings back the built-in table. When two of these are nested, as in
    // KeysThatAreNotCurvePointsAreSkipped, both destructors reset it, so the order they run in
    // does not matter.
    ~KeyTable() { updater::set_test_key_table(std::nullopt); }
};

// Parses the text form of the JSON so that the real reader runs. On failure it records a test
// failure but still returns a default Manifest, so the calling test keeps going.
update::Manifest read(const Json& json) {
    auto manifest = update::read_manifest(json.dump());
    EXPECT_TRUE(manifest) << json.dump();
    return manifest.value_or(update::Manifest{});
}

// Cuts text into pieces of `every` characters, with `between` only between pieces. For example,
// "ABCDEFGHIJ" with every 4 and "-" gives "ABCD-EFGH-IJ", because substr clamps the last piece to
// the two characters left.
std::string grouped(std::string_view text, std::size_t every, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += every) {
        if (i > 0) out += between;
        out += text.substr(i, every);
    }
    return out;
}

TEST(Signature, ReadsBase32InTheFormsPublishersWriteIt) {
    const TestSigner signer;
    const std::string text = signer.sign("manifest");
    // 103 symbols of 5 bits each carry 515 bits; the 102 and 104 cases below sit on either side of
    // this exact count.
    ASSERT_EQ(text.size(), 103u);
    // The decode of the untouched text is the reference that every readable variant must reproduce
    // byte for byte.
    const auto plain = updater::decode_signature(text);
    ASSERT_TRUE(plain);
    std::string lower = text;
    // Casting to unsigned char before tolower keeps bytes above 0x7F from being passed as negative
    // values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    struct Case {
        std::string name;
        std::string text;
        bool readable;
    };
    // The readable forms differ from the signer's text only in line breaks, case, dashes and
    // surrounding blanks. The unreadable ones add a padding '=', change the symbol count, put '1'
    // in place of the first symbol, or are empty.
    const std::vector<Case> cases = {
        {"lines", grouped(text, 40, "\r\n") + "\n", true},
        {"lower case", lower, true},
        {"groups", grouped(text, 8, "-"), true},
        {"tabs and spaces", "\t " + grouped(text, 20, " ") + " ", true},
        {"padding", text + "=", false},
        {"102 symbols", text.substr(0, 102), false},
        {"104 symbols", text + "A", false},
        {"outside the alphabet", "1" + text.substr(1), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = updater::decode_signature(c.text);
        EXPECT_EQ(decoded.has_value(), c.readable);
        if (decoded) {
            // Separators and case must not change the decoded bytes, only whether the text is
            // accepted at all.
            EXPECT_EQ(*decoded, *plain);
        }
    }
}

TEST(Signature, VerifiesOverTheContextWithAnyKeyInTheTable) {
    const TestSigner first, second, stranger;
    const std::string manifest = R"({"format":1})";
    KeyTable table({first.public_hex(), second.public_hex()});
    const auto keys = updater::verifying_keys();
    ASSERT_EQ(keys.size(), 2u);
    // Dereferences the decode without a check, relying on signer output always being readable, as
    // the previous test shows.
    const auto sig = [](const std::string& text) { return *updater::decode_signature(text); };

    EXPECT_TRUE(updater::signed_by(manifest, sig(first.sign(manifest)), keys));
    EXPECT_TRUE(updater::signed_by(manifest, sig(second.sign(manifest)), keys));
    EXPECT_FALSE(updater::signed_by(manifest, sig(stranger.sign(manifest)), keys));
    // One added trailing space breaks the match, so the bytes are verified exactly as served, with
    // no trimming or normalising.
    EXPECT_FALSE(updater::signed_by(manifest + " ", sig(first.sign(manifest)), keys));
    // A signature made with no context fails even though the key and bytes are right, so
    // verification covers the context as well as the manifest.
    EXPECT_FALSE(updater::signed_by(manifest, sig(first.sign(manifest, std::nullopt)), keys));
    // A different context string also fails, so the rejection turns on the context's content and
    // not just on whether one is present.
    EXPECT_FALSE(updater::signed_by(
        manifest, sig(first.sign(manifest, "another-context-of-29-chars!!")), keys));
    // With an empty key list nothing verifies, whatever the signature.
    EXPECT_FALSE(updater::signed_by(manifest, sig(first.sign(manifest)), {}));
}

TEST(Signature, KeysThatAreNotCurvePointsAreSkipped) {
    const TestSigner signer;
    // Candidate keys: an empty string, non-hex "zz" at the start, 64 'f' characters that are not a
    // curve point, a valid key with a byte appended, and the valid key itself. Only the last
    // survives.
    KeyTable table({"", "zz" + signer.public_hex().substr(2), std::string(64, 'f'),
                    signer.public_hex() + "00", signer.public_hex()});
    EXPECT_EQ(updater::verifying_keys().size(), 1u);
    // A table made only of unusable entries yields no verifying keys at all.
    KeyTable none({"", ""});
    EXPECT_TRUE(updater::verifying_keys().empty());
}

// Each case edits one or two fields of a freshly signed sample and names the first error expected.
// The two-fault cases near the end pin down which check runs first.
TEST(ManifestContent, ChecksRunInTheirOrder) {
    const std::string host = build_settings::update_host;
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        std::optional<ManifestError> want;
    };
    // Builds an Invalid error with its reason; equality checks the reason text as well as the
    // kind.
    const auto invalid = [](std::string reason) { return ManifestError{Kind::Invalid, reason}; };
    // Edits the linux-x64 asset of the second listed version.
    const auto asset = [](Json& m, const char* key, Json value) {
        m["versions"][1]["assets"]["linux-x64"][key] = std::move(value);
    };
    const std::vector<Case> cases = {
        {"sample", [](Json&) {}, std::nullopt},
        {"format 2", [](Json& m) { m["format"] = 2; }, ManifestError{Kind::NeedsNewerApp, ""}},
        {"product case", [](Json& m) { m["product"] = "wrnb"; }, invalid("wrong product")},
        {"expiry at signing", [](Json& m) { m["expires_at"] = m["signed_at"]; },
         invalid("expiry is not after signing")},
        {"expires now", [](Json& m) { m["expires_at"] = kNow; }, std::nullopt},
        {"expired a second ago", [](Json& m) { m["expires_at"] = kNow - 1; },
         ManifestError{Kind::OutOfDate, ""}},
        {"signed a day ahead",
         [](Json& m) {
             // A signing time one day ahead is still tolerated; one second more (the next case) is
             // FromTheFuture. This makes 86400 seconds the inclusive tolerance.
             m["signed_at"] = kNow + 86400;
             m["expires_at"] = kNow + 2 * 86400;
         },
         std::nullopt},
        {"signed a day and a second ahead",
         [](Json& m) {
             m["signed_at"] = kNow + 86401;
             m["expires_at"] = kNow + 2 * 86400;
         },
         ManifestError{Kind::FromTheFuture, ""}},
        {"bad floor", [](Json& m) { m["floor"] = "0.1"; }, invalid("bad floor")},
        {"bad latest", [](Json& m) { m["latest"] = "v0.1.23"; }, invalid("bad latest")},
        {"no versions", [](Json& m) { m["versions"] = Json::array(); },
         invalid("bad number of versions")},
        {"bad version", [](Json& m) { m["versions"][0]["version"] = "0.1.020"; },
         invalid("bad version")},
        {"duplicate version", [](Json& m) { m["versions"][0]["version"] = "0.1.22"; },
         invalid("duplicate version")},
        {"state format 0", [](Json& m) { m["versions"][0]["state_format"] = 0; },
         invalid("bad state format")},
        {"notes of 20000 bytes and date of 32",
         [](Json& m) {
             // All three texts sit at their byte limits at the same time (notes 20000, date 32,
             // security note 2000) and pass; each limit plus one fails below.
             m["versions"][0]["notes"] = std::string(20000, 'n');
             m["versions"][0]["date"] = std::string(32, 'd');
             m["versions"][0]["security_note"] = std::string(2000, 's');
         },
         std::nullopt},
        {"notes of 20001 bytes",
         [](Json& m) { m["versions"][0]["notes"] = std::string(20001, 'n'); },
         invalid("text too long")},
        {"date of 33 bytes", [](Json& m) { m["versions"][0]["date"] = std::string(33, 'd'); },
         invalid("text too long")},
        {"security note of 2001 bytes",
         [](Json& m) { m["versions"][0]["security_note"] = std::string(2001, 's'); },
         invalid("text too long")},
        {"address with a port", [&](Json& m) { asset(m, "url", "https://" + host + ":8443/x"); },
         invalid("download address not allowed")},
        {"address with user information",
         [&](Json& m) { asset(m, "url", "https://me@" + host + "/x"); },
         invalid("download address not allowed")},
        {"upper-case scheme", [&](Json& m) { asset(m, "url", "HTTPS://" + host + "/x"); },
         invalid("download address not allowed")},
        {"backslash", [&](Json& m) { asset(m, "url", "https://" + host + "\\x"); },
         invalid("download address not allowed")},
        {"another host", [&](Json& m) { asset(m, "url", "https://mirror.example/x"); },
         invalid("download address not allowed")},
        {"upper-case hash", [&](Json& m) { asset(m, "sha256", std::string(64, 'A')); },
         invalid("bad file hash")},
        {"short hash", [&](Json& m) { asset(m, "sha256", std::string(63, 'a')); },
         invalid("bad file hash")},
        {"size 2^31", [&](Json& m) { asset(m, "size", 2147483648ULL); }, std::nullopt},
        {"size 0", [&](Json& m) { asset(m, "size", 0); }, invalid("bad file size")},
        {"size 2^31 + 1", [&](Json& m) { asset(m, "size", 2147483649ULL); },
         invalid("bad file size")},
        {"address checked before hash and size",
         [&](Json& m) {
             // Both the address and the size are bad, but the address error is the one reported,
             // so address checks run before hash and size checks.
             asset(m, "url", "https://mirror.example/x");
             asset(m, "size", 0);
         },
         invalid("download address not allowed")},
        {"latest withdrawn", [](Json& m) { m["versions"][2]["withdrawn"] = true; },
         invalid("latest is withdrawn")},
        {"latest withdrawn after a bad asset",
         [&](Json& m) {
             // A withdrawn latest together with a bad hash reports the hash, so per-asset checks
             // come before the withdrawn-latest check.
             m["versions"][2]["withdrawn"] = true;
             asset(m, "sha256", "x");
         },
         invalid("bad file hash")},
        {"latest not listed", [](Json& m) { m["latest"] = "0.1.30"; },
         invalid("latest is not listed")},
        {"latest below floor", [](Json& m) { m["floor"] = "0.1.24"; },
         invalid("latest is below the floor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sample is signed 60 seconds before kNow, so it starts out fresh and well inside its
        // validity window.
        auto json = testing_support::sample_manifest(kNow - 60);
        c.change(json);
        const auto checked = updater::check_content(read(json), kNow);
        if (c.want) {
            ASSERT_FALSE(checked);
            // Streams the error text so that a mismatch shows the full message.
            EXPECT_EQ(checked.error(), *c.want) << checked.error().text();
        } else {
            EXPECT_TRUE(checked) << checked.error().text();
        }
    }
}

TEST(ManifestContent, NumberOfVersionsAndTheFarFuture) {
    auto json = testing_support::sample_manifest(kNow - 60);
    json["versions"] = Json::array();
    // 500 entries with distinct versions 1.0.0 to 1.0.499 are the most accepted; the 501st entry
    // below turns this into "bad number of versions".
    for (int i = 0; i < 500; ++i)
        json["versions"].push_back(testing_support::sample_entry("1.0." + std::to_string(i)));
    json["latest"] = "1.0.499";
    EXPECT_TRUE(updater::check_content(read(json), kNow));
    json["versions"].push_back(testing_support::sample_entry("2.0.0"));
    EXPECT_EQ(updater::check_content(read(json), kNow).error().reason, "bad number of versions");

    // A clock near the end of time: the day of tolerance saturates instead of overflowing.
    auto late = testing_support::sample_manifest(INT64_MAX - 10);
    // Expiry at the largest value is after signing and not before the clock below, so only the
    // tolerance arithmetic remains to be tested.
    late["expires_at"] = INT64_MAX;
    EXPECT_TRUE(updater::check_content(read(late), INT64_MAX - 5));
}

TEST(UpdateTexts, NestAsTheUserReadsThem) {
    // A rejection puts its kind's sentence first and the reason in parentheses; NotSigned has an
    // empty reason, so its text has no parentheses.
    EXPECT_EQ(UpdateError::rejected({Kind::Invalid, "bad floor"}).text(),
              "Update check failed: the update information is not valid (bad floor).");
    EXPECT_EQ(UpdateError::rejected({Kind::NotSigned, ""}).text(),
              "Update check failed: the update information is not signed by us.");
    EXPECT_EQ(UpdateError::server_status(301).text(),
              "The update server returned an error (301). Try again later.");
    EXPECT_EQ(UpdateError::of(UpdateError::Kind::Unreachable).text(),
              "Could not reach the update server. Check your connection and try again.");
}

// Line endings become "\n", and the empty piece after a final newline is dropped. For example,
// "\r\n\r\n\n" splits into four empty pieces; the last is dropped and the other three join as
// "\n\n".
TEST(NoteLines, SplitCleanAndJoin) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a\r\nb\n", "a\nb"},
        {"a\n\nb", "a\n\nb"},
        {"\n\n", "\n"},
        {"\r\n\r\n\n", "\n\n"},
        {"", ""},
        {"a\rb\u200B", "ab"},
        {std::string(401, 'x') + "\ny", std::string(400, 'x') + "\ny"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(updater::note_lines(c.text), c.want);
    }
}

TEST(AvailableReleases, FloorWithdrawnAndMarks) {
    // The second argument sets latest to 0.1.23.
    auto json = testing_support::sample_manifest(kNow, "0.1.23");
    json["versions"].push_back(testing_support::sample_entry("0.1.19"));
    auto withdrawn = testing_support::sample_entry("0.1.21");
    withdrawn["withdrawn"] = true;
    json["versions"].push_back(withdrawn);
    json["versions"][1]["withdrawn"] = true;  // 0.1.22, the running version
    auto no_linux = testing_support::sample_entry("0.1.24");
    no_linux["assets"].erase("linux-x64");
    no_linux["date"] = "\u200B" + std::string(50, 'd');
    no_linux["security_note"] = "fix\r\n";
    json["versions"].push_back(no_linux);

    const auto listed =
        updater::available_releases(read(json), update::Version{0, 1, 22}, "linux-x64");
    std::vector<std::string> versions;
    for (const auto& l : listed) versions.push_back(l.version);
    // The list runs newest first. 0.1.19 and the withdrawn 0.1.21 are left out, but the withdrawn
    // 0.1.22 stays because it is the running version.
    EXPECT_EQ(versions, (std::vector<std::string>{"0.1.24", "0.1.23", "0.1.22", "0.1.20"}));
    ASSERT_EQ(listed.size(), 4u);

    using updater::ReleaseRelation;
    EXPECT_EQ(listed[0].relation, ReleaseRelation::Newer);
    // With no asset for the requested platform, a release is listed but not installable, and its
    // download size is 0.
    EXPECT_FALSE(listed[0].installable);
    EXPECT_EQ(listed[0].download_size, 0u);
    EXPECT_EQ(listed[0].date, std::string(40, 'd'));
    EXPECT_EQ(listed[0].security_note, "fix");

    EXPECT_EQ(listed[1].relation, ReleaseRelation::Newer);
    EXPECT_TRUE(listed[1].installable);
    EXPECT_TRUE(listed[1].is_latest);
    EXPECT_EQ(listed[1].download_size, 1234567u);
    EXPECT_EQ(listed[1].notes, "Release 0.1.23\nFixes and improvements.");

    EXPECT_EQ(listed[2].relation, ReleaseRelation::Installed);
    // The installed release keeps its withdrawn flag, and that makes it not installable.
    EXPECT_TRUE(listed[2].withdrawn);
    EXPECT_FALSE(listed[2].installable);
    EXPECT_EQ(listed[3].relation, ReleaseRelation::Older);
    EXPECT_TRUE(listed[3].installable);

    // The Windows asset is another platform's.
    EXPECT_EQ(updater::available_releases(read(json), update::Version{0, 1, 22}, "windows-x64")[0]
                  .download_size,
              2345678u);
    // An unreadable latest marks nothing; an unreadable floor lists nothing.
    auto m = read(json);
    m.latest = "x";
    for (const auto& l : updater::available_releases(m, update::Version{0, 1, 22}, "linux-x64")) {
        EXPECT_FALSE(l.is_latest);
    }
    m.floor = "1.2";
    EXPECT_TRUE(updater::available_releases(m, update::Version{0, 1, 22}, "linux-x64").empty());
}

// Whole fetches from the stand-in host, and the notice thread's cycle over the same answers.
class Fetch : public testing::Test {
  protected:
    // Builds a config with notices turned on and routes the cycle's config lookup, clock, sleeper,
    // notice slot, running version and platform through the seams.
    void SetUp() override {
        folder_ = config_home_.data_dir();
        std::filesystem::create_directories(folder_);
        testing_support::write_text(folder_ / "config.toml", "update_notices = true\n");
        // The lambda captures this, so seams_ is only usable while the fixture is alive.
        seams_.config_file = [this] { return std::optional(folder_ / "config.toml"); };
        seams_.clock = &clock_;
        seams_.sleeper = &sleeper_;
        seams_.slot = &slot_;
        seams_.running = update::Version{0, 1, 22};
        seams_.platform = "linux-x64";
    }

    struct NoSleep final : core::Sleeper {
        // Returns at once, so a cycle never really waits.
        void sleep_for(std::chrono::nanoseconds) override {}
    };
    struct FixedClock final : core::Clock {
        core::SystemTime now() const override {
            // The wall clock always reads kNow; the monotonic clock always reads zero.
            return core::SystemTime(std::chrono::seconds(kNow));
        }
        core::MonoTime monotonic() const override { return {}; }
    };

    // Only files that exist go into the map, so comparing two maps catches a file being created as
    // well as one being changed.
    std::map<std::string, std::string> state() const {
        std::map<std::string, std::string> files;
        for (const char* name : {update_notice::kCheckedFile, update_notice::kAvailableFile,
                                 update_notice::kNotifiedFile}) {
            if (std::filesystem::exists(folder_ / name)) {
                files[name] = testing_support::read_text(folder_ / name);
            }
        }
        return files;
    }

    // Declared first, so the folder it provides exists before SetUp asks for data_dir.
    testing_support::ScopedConfigHome config_home_;
    std::filesystem::path folder_;
    FixedClock clock_;
    NoSleep sleeper_;
    overlay::windows::PendingUpdateNotice slot_;
    update_notice::Seams seams_;
};

TEST_F(Fetch, StandInHostCases) {
    const TestSigner first, second, stranger;
    testing_support::UpdateHost host;
    // Signed 60 seconds before kNow, like the samples in the content tests.
    const std::string good = testing_support::sample_manifest(kNow - 60).dump();
    const auto with = [&](const std::function<void(Json&)>& change) {
        auto json = testing_support::sample_manifest(kNow - 60);
        change(json);
        return json.dump();
    };
    // Used only to lengthen text with a filler character up to an exact size.
    const auto padded = [](std::string text, std::size_t size, char pad) {
        text.resize(size, pad);
        return text;
    };
    // Manifest text padded with spaces to exactly kManifestLimit; the padding is JSON whitespace,
    // so the body still parses.
    const std::string limit_body = padded(good, updater::kManifestLimit, ' ');
    std::string tampered = good;
    // Changes the first "Release" to "release". That is a one-byte change to bytes the signature
    // was made over.
    tampered[tampered.find("Release")] = 'r';
    const auto rejected = [](Kind kind, std::string reason = {}) {
        return UpdateError::rejected({kind, std::move(reason)});
    };
    const auto address = [&](std::string url) {
        return with([url](Json& m) { m["versions"][2]["assets"]["linux-x64"]["url"] = url; });
    };
    const std::string update_host = build_settings::update_host;

    struct Case {
        std::string name;
        std::string manifest;
        std::string signature;
        int manifest_status = 200;
        int signature_status = 200;
        std::optional<UpdateError> want;
    };
    // Signs exactly the served bytes, so any rejection has to come from reading or content checks
    // rather than from the signature.
    const auto signed_case = [&](std::string name, std::string manifest,
                                 std::optional<UpdateError> want) {
        const auto signature = first.sign(manifest);
        return Case{std::move(name), std::move(manifest), signature, 200, 200, std::move(want)};
    };
    const auto not_allowed = rejected(Kind::Invalid, "download address not allowed");
    const std::vector<Case> cases = {
        signed_case("good", good, std::nullopt),
        {"tampered byte", tampered, first.sign(good), 200, 200, rejected(Kind::NotSigned)},
        {"wrong key", good, stranger.sign(good), 200, 200, rejected(Kind::NotSigned)},
        {"second key", good, second.sign(good), 200, 200, std::nullopt},
        {"bare signature", good, first.sign(good, std::nullopt), 200, 200,
         rejected(Kind::NotSigned)},
        signed_case("expired", with([](Json& m) { m["expires_at"] = kNow - 1; }),
                    rejected(Kind::OutOfDate)),
        signed_case("signed in the future", with([](Json& m) {
                        m["signed_at"] = kNow + 86401;
                        m["expires_at"] = kNow + 90000;
                    }),
                    rejected(Kind::FromTheFuture)),
        signed_case("duplicate keys", "{\"format\":1," + good.substr(1),
                    rejected(Kind::Unreadable)),
        signed_case("byte-order mark", "\xEF\xBB\xBF" + good, rejected(Kind::Unreadable)),
        signed_case("float version number", with([](Json& m) { m["format"] = 1.0; }),
                    rejected(Kind::Unreadable)),
        signed_case("address with a port", address("https://" + update_host + ":443/x"),
                    not_allowed),
        signed_case("address with user information", address("https://u@" + update_host + "/x"),
                    not_allowed),
        signed_case("upper-case scheme", address("HTTPS://" + update_host + "/x"), not_allowed),
        signed_case("backslash", address("https://" + update_host + "\\x"), not_allowed),
        signed_case("another host", address("https://mirror.example/x"), not_allowed),
        signed_case("bad hash",
                    with([](Json& m) { m["versions"][2]["assets"]["linux-x64"]["sha256"] = "00"; }),
                    rejected(Kind::Invalid, "bad file hash")),
        signed_case("bad size",
                    with([](Json& m) { m["versions"][2]["assets"]["linux-x64"]["size"] = 0; }),
                    rejected(Kind::Invalid, "bad file size")),
        {"manifest 404", good, first.sign(good), 404, 200, UpdateError::server_status(404)},
        {"signature 404", good, first.sign(good), 200, 404, UpdateError::server_status(404)},
        {"manifest 301 not followed", good, first.sign(good), 301, 200,
         UpdateError::server_status(301)},
        signed_case("manifest of the limit", limit_body, std::nullopt),
        signed_case("manifest of the limit + 1", limit_body + " ",
                    UpdateError::of(UpdateError::Kind::TooLarge)),
        {"signature of the limit", good, padded(first.sign(good), updater::kSignatureLimit, '\n'),
         200, 200, std::nullopt},
        {"signature of the limit + 1", good,
         padded(first.sign(good), updater::kSignatureLimit + 1, '\n'), 200, 200,
         UpdateError::of(UpdateError::Kind::TooLarge)},
        {"signature not UTF-8", good, first.sign(good) + "\xFF", 200, 200,
         rejected(Kind::Unreadable)},
        {"empty manifest", "", first.sign(""), 200, 200, rejected(Kind::Unreadable)},
    };

    // The second key is accepted and the stranger's is not.
    KeyTable table({first.public_hex(), second.public_hex()});
    // The starting state: checked two days ago, with 0.1.21 recorded as both available and
    // notified.
    const std::map<std::string, std::string> before = {
        {"update.checked", std::to_string(kNow - 2 * 86400) + "\n"},
        {"update.available", "0.1.21\n"},
        {"update.notified", "0.1.21\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.serve_manifest(c.manifest, c.manifest_status);
        host.serve_signature(c.signature, c.signature_status);
        // Each case swaps the host's answers first, so the fetch sees only this case's manifest
        // and signature.
        const auto fetched = updater::fetch_manifest(kNow);
        if (c.want) {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error(), *c.want) << fetched.error().text();
        } else {
            ASSERT_TRUE(fetched) << fetched.error().text();
            EXPECT_EQ(fetched->manifest_bytes, c.manifest);
            EXPECT_EQ(fetched->signature_text, c.signature);
        }

        // The same starting files are rewritten and the slot is emptied before each cycle, so
        // every case starts from an identical state.
        for (const auto& [name, text] : before) testing_support::write_text(folder_ / name, text);
        (void)slot_.take();
        const auto wait = update_notice::run_cycle({folder_, 0}, seams_);
        const auto notice = slot_.take();
        if (c.want) {
            // A refused manifest leaves all three files byte-for-byte as they were, gives a
            // 3600-second wait, and posts no notice.
            EXPECT_EQ(state(), before);
            EXPECT_EQ(wait, std::chrono::seconds(3600));
            EXPECT_FALSE(notice);
        } else {
            // Acceptance records kNow and 0.1.23, and the cycle asks to wait 600 seconds.
            EXPECT_EQ(state(), (std::map<std::string, std::string>{
                                   {"update.checked", std::to_string(kNow) + "\n"},
                                   {"update.available", "0.1.23\n"},
                                   {"update.notified", "0.1.23\n"}}));
            EXPECT_EQ(wait, std::chrono::seconds(600));
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->title, "Wren Bell 0.1.23 is available");
        }
    }
}

// Nothing of ours goes with the requests (no User-Agent, no list of encodings): only the
// client's defaults.
TEST_F(Fetch, RequestsCarryOnlyTheClientsDefaultHeaders) {
    const TestSigner signer;
    testing_support::UpdateHost host;
    KeyTable table({signer.public_hex()});
    const std::string manifest = testing_support::sample_manifest(kNow - 60).dump();
    host.serve(manifest, signer.sign(manifest));
    const auto fetched = updater::fetch_manifest(kNow);
    ASSERT_TRUE(fetched) << fetched.error().text();
    // Only the Accept and Host lines are expected; any extra header would make the comparison
    // fail.
    const std::vector<std::string> defaults = {"Accept: */*",
                                               "Host: " + std::string(build_settings::update_host)};
    // The manifest and its signature are fetched from two paths, and each is checked separately.
    EXPECT_EQ(host.headers_of_last("/releases.json"), defaults);
    EXPECT_EQ(host.headers_of_last("/releases.json.sig"), defaults);
}

TEST_F(Fetch, NoKeyMeansNoTraffic) {
    testing_support::UpdateHost host;
    // An empty vector, unlike nullopt, replaces the built-in table with no keys at all.
    KeyTable table({});
    EXPECT_EQ(updater::fetch_manifest(kNow).error(),
              UpdateError::of(UpdateError::Kind::Unavailable));
    // The missing key is detected before any request is made, so the host counts none.
    EXPECT_EQ(host.requests(), 0);
}

}  // namespace
