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
              (StatusMap{{"ics:/cal.ics", SourceStatus{"could not read", first, first}}}));

    clock_.set(time_of("2026-03-02T08:16:04Z"));
    source_status::record("ics:/cal.ics", "still failing", clock_);
    EXPECT_EQ(source_status::load_all().at("ics:/cal.ics"),
              (SourceStatus{"still failing", "2026-03-02T08:16:04+00:00", first}));

    source_status::record("ics:/cal.ics", std::nullopt, clock_);
    EXPECT_TRUE(source_status::load_all().empty());
    EXPECT_EQ(read_text(file()), "{}");

    clock_.set(time_of("2026-03-02T09:00:00Z"));
    source_status::record("ics:/cal.ics", "failing again", clock_);
    EXPECT_EQ(source_status::load_all().at("ics:/cal.ics").first_error_at,
              "2026-03-02T09:00:00+00:00");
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

TEST_F(SourceStatusStore, SuccessRewritesAndBrokenFilesStartAfresh) {
    source_status::record("k", std::nullopt, clock_);
    EXPECT_EQ(read_text(file()), "{}");
    // Error texts may quote a calendar's address: the file is the user's alone.
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(file()).permissions()) & 0777, 0600u);

    write_text(file(), R"({"a": {"last_error": "x"}, "b": {"last_error": "y"},)");
    EXPECT_TRUE(source_status::load_all().empty());
    source_status::record("c", "z", clock_);
    EXPECT_EQ(source_status::load_all().size(), 1u);

    // An error text that is not UTF-8 is still stored.
    source_status::record("c", std::string("caf\xE9"), clock_);
    EXPECT_EQ(source_status::load_all().at("c").last_error, "caf\xEF\xBF\xBD");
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
            ASSERT_TRUE(map->contains(key)) << key;
            EXPECT_EQ(map->at(key).last_error, "error " + std::to_string(k));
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
