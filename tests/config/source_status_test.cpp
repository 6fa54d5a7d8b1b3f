#include "config/source_status.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/rfc3339.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace {

using source_status::SourceStatus;
using source_status::StatusMap;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::write_text;

class FixedClock final : public core::Clock {
public:
    explicit FixedClock(core::SystemTime now) : now_(now) {}
    core::SystemTime now() const override { return now_; }
    core::MonoTime monotonic() const override { return {}; }
    void set(core::SystemTime now) { now_ = now; }

private:
    core::SystemTime now_;
};

core::SystemTime time_of(const char* text) { return *core::rfc3339::parse(text); }

SourceStatus failing(const char* error, const char* at, const char* since) {
    return SourceStatus{error, at, since};
}

TEST(StatusJson, WritesPrettyLayoutWithoutFinalLineEnd) {
    EXPECT_EQ(*source_status::to_json({}), "{}");
    const StatusMap map = {
        {"google:a@example.com", failing("token refresh failed: status code 401",
                                         "2026-03-02T08:15:04.123456700+00:00",
                                         "2026-03-01T07:00:00+00:00")},
        {"ics:/tmp/\"quoted\"\n.ics", SourceStatus{"x", std::nullopt, std::nullopt}},
    };
    EXPECT_EQ(*source_status::to_json(map),
              "{\n"
              "  \"google:a@example.com\": {\n"
              "    \"last_error\": \"token refresh failed: status code 401\",\n"
              "    \"last_error_at\": \"2026-03-02T08:15:04.123456700+00:00\",\n"
              "    \"first_error_at\": \"2026-03-01T07:00:00+00:00\"\n"
              "  },\n"
              "  \"ics:/tmp/\\\"quoted\\\"\\n.ics\": {\n"
              "    \"last_error\": \"x\",\n"
              "    \"last_error_at\": null,\n"
              "    \"first_error_at\": null\n"
              "  }\n"
              "}");
    EXPECT_FALSE(source_status::to_json({{"k", SourceStatus{"bad \xFF", {}, {}}}}));
}

TEST(StatusJson, ReadsOnlyWellFormedDocuments) {
    const SourceStatus full = failing("e", "t", "f");
    const struct {
        const char* text;
        std::optional<StatusMap> expected;  // nothing: unreadable
    } rows[] = {
        {"{}", StatusMap{}},
        {" \n{\"k\": {\"last_error\": \"e\", \"last_error_at\": \"t\", \"first_error_at\": \"f\"}}\n",
         StatusMap{{"k", full}}},
        // any order, missing and null fields, unknown fields of any shape
        {R"({"k": {"first_error_at": "f", "extra": {"deep": [1, {"x": null}]}, "last_error": "e"}})",
         StatusMap{{"k", SourceStatus{"e", std::nullopt, "f"}}}},
        {R"({"k": {"last_error": null}, "j": {}})", StatusMap{{"k", {}}, {"j", {}}}},
        {R"({"k": {"x": 1, "x": 2}})", StatusMap{{"k", {}}}},
        {R"({"k": ["e", "t", "f"]})", StatusMap{{"k", full}}},
        {R"({"k": [null, null, "f"]})", StatusMap{{"k", SourceStatus{{}, {}, "f"}}}},
        {R"({"k": {"last_error": "a"}, "k": {"last_error": "b"}})",
         StatusMap{{"k", SourceStatus{"b", {}, {}}}}},
        // unreadable
        {"", std::nullopt},
        {"[]", std::nullopt},
        {R"({"k": {}},)", std::nullopt},
        {R"({"k": {},})", std::nullopt},
        {R"({} {})", std::nullopt},
        {R"({"k": {"last_error": "a", "last_error": "b"}})", std::nullopt},
        {R"({"k": {"last_error": 5}})", std::nullopt},
        {R"({"k": {"last_error": true}})", std::nullopt},
        {R"({"k": {"first_error_at": ["t"]}})", std::nullopt},
        {R"({"k": {"last_error_at": {}}})", std::nullopt},
        {R"({"k": null})", std::nullopt},
        {R"({"k": "e"})", std::nullopt},
        {R"({"k": ["e", "t"]})", std::nullopt},
        {R"({"k": ["e", "t", "f", "g"]})", std::nullopt},
        {R"({"k": [1, null, null]})", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},
        {"{\"k\": {\"last_error\": \"\xC3\x28\"}}", std::nullopt},
        {R"({"k": {"last_error": "a"} // note)", std::nullopt},
    };
    for (const auto& row : rows) {
        auto parsed = source_status::parse(row.text);
        if (row.expected) {
            ASSERT_TRUE(parsed) << row.text;
            EXPECT_EQ(*parsed, *row.expected) << row.text;
        } else {
            EXPECT_FALSE(parsed) << row.text;
        }
    }
}

TEST(StatusJson, WrittenFileReadsBack) {
    const StatusMap map = {{"ics:\xC3\xA9t\xC3\xA9.ics", failing("\xE2\x80\x94 \t", "a", "b")},
                           {"apple:x@y", SourceStatus{}}};
    EXPECT_EQ(*source_status::parse(*source_status::to_json(map)), map);
}

class SourceStatusStore : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(home_.data_dir()); }
    std::filesystem::path file() const { return home_.data_dir() / "status.json"; }

    ScopedConfigHome home_;
    FixedClock clock_{time_of("2026-03-02T08:15:04.123456700Z")};
};

TEST_F(SourceStatusStore, FailuresKeepTheStartOfTheirRun) {
    const std::string first = "2026-03-02T08:15:04.123456700+00:00";
    source_status::record("ics:/cal.ics", "could not read", clock_);
    EXPECT_EQ(source_status::load_all(),
              (StatusMap{{source_status::status_key("ics:/cal.ics"),
                          SourceStatus{"could not read", first, first}}}));

    clock_.set(time_of("2026-03-02T08:16:04Z"));
    source_status::record("ics:/cal.ics", "still failing", clock_);
    EXPECT_EQ(*source_status::find(source_status::load_all(), "ics:/cal.ics"),
              (SourceStatus{"still failing", "2026-03-02T08:16:04+00:00", first}));

    source_status::record("ics:/cal.ics", std::nullopt, clock_);
    EXPECT_TRUE(source_status::load_all().empty());
    EXPECT_EQ(read_text(file()), "{}");

    clock_.set(time_of("2026-03-02T09:00:00Z"));
    source_status::record("ics:/cal.ics", "failing again", clock_);
    EXPECT_EQ(source_status::find(source_status::load_all(), "ics:/cal.ics")->first_error_at,
              "2026-03-02T09:00:00+00:00");
}

// An .ics source's entry is keyed by a digest of its location, so a link's secrets never stand
// in the file; an account keeps its key.
TEST(StatusKey, DigestsIcsLocationsOnly) {
    const struct {
        const char* key;
        const char* expected;
    } rows[] = {
        // SHA-256 of "" and of "abc", cut to 32 hex digits
        {"ics:", "ics:e3b0c44298fc1c149afbf4c8996fb924"},
        {"ics:abc", "ics:ba7816bf8f01cfea414140de5dae2223"},
        {"google:a@example.com", "google:a@example.com"},
        {"ICS:abc", "ICS:abc"},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(source_status::status_key(row.key), row.expected);
    EXPECT_NE(source_status::status_key("ics:/a.ics"), source_status::status_key("ics:/A.ics"));
}

// What an .ics source's error says of its link is cut down as in the log, whatever the caller
// hands in; the whole link counts as one address even where a blank or a quote would end one.
TEST(RedactError, CutsLinksOfIcsSourcesOnly) {
    const struct {
        std::string key;
        std::string error;
        std::string expected;
    } rows[] = {
        {"ics:https://me:pw@cal.example.com/my cal.ics?k=a b",
         "failed to fetch calendar URL: https://me:pw@cal.example.com/my cal.ics?k=a b: URL "
         "using bad/illegal format",
         "failed to fetch calendar URL: https://cal.example.com/<redacted>: URL using "
         "bad/illegal format"},
        {"ics:http://cal.example.com/a\"b'c.ics",
         "failed to fetch calendar URL: http://cal.example.com/a\"b'c.ics: status code 404 "
         "(redirected from http://old.example.com:8080/x?token=1)",
         "failed to fetch calendar URL: http://cal.example.com/<redacted>: status code 404 "
         "(redirected from http://old.example.com:8080/<redacted>)"},
        // The watcher names the https link it fetched for a webcal or capitals link.
        {"ics:webcal://me:pw@cal.example.com/my cal.ics",
         "failed to fetch calendar URL: https://me:pw@cal.example.com/my cal.ics: URL using "
         "bad/illegal format",
         "failed to fetch calendar URL: https://cal.example.com/<redacted>: URL using "
         "bad/illegal format"},
        {"ics:HTTPS://me:pw@cal.example.com/my cal.ics",
         "HTTPS://me:pw@cal.example.com/my cal.ics and https://me:pw@cal.example.com/my cal.ics",
         "HTTPS://cal.example.com/<redacted> and https://cal.example.com/<redacted>"},
        {"ics:/home/me/cal.ics", "failed to read calendar file: No such file or directory",
         "failed to read calendar file: No such file or directory"},
        {"google:a@example.com", "fetch https://api.example.com/cal?x=1 failed",
         "fetch https://api.example.com/cal?x=1 failed"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(source_status::redact_error(row.key, row.error), row.expected) << row.key;
    }
}

TEST_F(SourceStatusStore, CarriesOverFromEditedEntries) {
    const struct {
        const char* existing;
        const char* expected_first;
    } rows[] = {
        {R"({"k": {"last_error": "e", "last_error_at": "L"}})", "L"},
        {R"({"k": {"last_error": "e", "first_error_at": "F", "last_error_at": "L"}})", "F"},
        {R"({"k": {"last_error": "e"}})", "2026-03-02T08:15:04.123456700+00:00"},
        {R"({"k": {"last_error": null, "first_error_at": "F"}})",
         "2026-03-02T08:15:04.123456700+00:00"},
        {R"({"K": {"last_error": "e", "first_error_at": "F"}})",
         "2026-03-02T08:15:04.123456700+00:00"},
    };
    for (const auto& row : rows) {
        write_text(file(), row.existing);
        source_status::record("k", "new", clock_);
        EXPECT_EQ(source_status::load_all().at("k").first_error_at, row.expected_first)
            << row.existing;
    }
}

// The file is written only when an entry is added, changed or cleared: watchers record every
// read, and most reads change nothing.
TEST_F(SourceStatusStore, OnlyChangesAreWrittenAndBrokenFilesStartAfresh) {
    source_status::record("k", std::nullopt, clock_);
    EXPECT_FALSE(std::filesystem::exists(file()));  // nothing to clear: no file is made

    source_status::record("k", "e", clock_);
    // Error texts may quote a calendar's address: the file is the user's alone.
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(file()).permissions()) & 0777, 0600u);
    // Every write replaces the file, so its stamp (inode included) shows whether one happened.
    const auto written = platform::file_stamp(file());
    ASSERT_TRUE(written);
    source_status::record("k", "e", clock_);        // the same entry again
    source_status::record("j", std::nullopt, clock_);  // a success of a source without an entry
    EXPECT_EQ(platform::file_stamp(file()), written);
    clock_.set(time_of("2026-03-02T08:16:04Z"));
    source_status::record("k", "e", clock_);  // a later failure changes last_error_at
    EXPECT_NE(platform::file_stamp(file()), written);
    source_status::record("k", std::nullopt, clock_);
    EXPECT_EQ(read_text(file()), "{}");

    write_text(file(), R"({"a": {"last_error": "x"}, "b": {"last_error": "y"},)");
    EXPECT_TRUE(source_status::load_all().empty());
    source_status::record("c", std::nullopt, clock_);
    EXPECT_EQ(read_text(file()), R"({"a": {"last_error": "x"}, "b": {"last_error": "y"},)");
    source_status::record("c", "z", clock_);
    EXPECT_EQ(source_status::load_all().size(), 1u);

    // An error text that is not UTF-8 is still stored.
    source_status::record("c", std::string("caf\xE9"), clock_);
    EXPECT_EQ(source_status::load_all().at("c").last_error, "caf\xEF\xBF\xBD");
}

// A file of an earlier build keyed .ics sources by their location: it reads as before, those
// entries match no source, and the next write leaves them out.
TEST_F(SourceStatusStore, AddressKeysOfAnEarlierBuildAreDroppedAtTheNextWrite) {
    const std::string link = "ics:https://me:secret@cal.example.com/private/abc.ics?key=XYZ";
    const std::string kept = source_status::status_key("ics:/home/me/team.ics");
    write_text(file(), "{\"" + link + R"(": {"last_error": "e", "last_error_at": null,
                  "first_error_at": null},
                  "ics:/home/me/old.ics": {"last_error": "e"},
                  "google:a@example.com": {"last_error": "g"},
                  ")" + kept + R"(": {"last_error": "t"}})");
    const auto map = source_status::load_all();
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(source_status::find(map, link), nullptr);
    EXPECT_EQ(source_status::find(map, "ics:/home/me/old.ics"), nullptr);
    ASSERT_NE(source_status::find(map, "ics:/home/me/team.ics"), nullptr);
    EXPECT_EQ(source_status::find(map, "ics:/home/me/team.ics")->last_error, "t");

    source_status::record("google:a@example.com", "h", clock_);
    const auto text = read_text(file());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(source_status::load_all(),
              (StatusMap{{"google:a@example.com",
                          SourceStatus{"h", "2026-03-02T08:15:04.123456700+00:00",
                                       "2026-03-02T08:15:04.123456700+00:00"}},
                         {kept, SourceStatus{"t", std::nullopt, std::nullopt}}}));
}

TEST_F(SourceStatusStore, RetainDropsUnlistedSourcesOnly) {
    source_status::record("ics:/A.ics", "a", clock_);
    source_status::record("google:b@example.com", "b", clock_);
    const auto stamp = platform::file_stamp(file());

    source_status::retain_sources({"ics:/A.ics", "google:b@example.com", "unused"});
    EXPECT_EQ(platform::file_stamp(file()), stamp);  // nothing removed: not rewritten

    source_status::retain_sources({"ics:/a.ics", "google:b@example.com"});
    const auto left = source_status::load_all();
    EXPECT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.contains("google:b@example.com"));

    write_text(file(), "[]");
    source_status::retain_sources({});
    EXPECT_EQ(read_text(file()), "[]");  // a broken file is left alone
}

TEST_F(SourceStatusStore, ConcurrentRecordsAllSurvive) {
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, this] {
            for (int k = 0; k < kKeysPerThread; ++k) {
                const auto key = "ics:/cal-" + std::to_string(t) + "-" + std::to_string(k);
                source_status::record(key, "error " + std::to_string(k), clock_);
                source_status::record("shared", "from " + std::to_string(t), clock_);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const auto text = read_text(file());
    auto map = source_status::parse(text);
    ASSERT_TRUE(map) << text;
    EXPECT_EQ(map->size(), static_cast<size_t>(kThreads * kKeysPerThread + 1));
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
            const auto key = "ics:/cal-" + std::to_string(t) + "-" + std::to_string(k);
            const auto* status = source_status::find(*map, key);
            ASSERT_NE(status, nullptr) << key;
            EXPECT_EQ(status->last_error, "error " + std::to_string(k));
        }
    }
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.data_dir()), {}), 1);
}

TEST(SourceStatusWithoutDataFolder, DoesNothing) {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    source_status::record("k", "e");
    source_status::retain_sources({});
    EXPECT_TRUE(source_status::load_all().empty());
}

}  // namespace
