// The update-notice thread on a manual clock and a sleeper that advances it: the first wait, the
// switch in config.toml, the daily gate, the one retry, the state files and the notices.
#include "tray/update_notice.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/log.hpp"
#include "platform/thread.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::read_text;
using testing_support::write_text;
using updater::UpdateError;
using Json = nlohmann::ordered_json;
using FetchResult = core::Result<updater::VerifiedManifest, UpdateError>;

// Moves the clock by every wait, and lets the test act as the run loop between waits.
struct AdvancingSleeper final : core::Sleeper {
    explicit AdvancingSleeper(testing_support::ManualClock& clock) : clock(clock) {}
    // Records each wait in whole seconds and advances the manual clock by exactly that amount. It
    // then runs after_wait, where a test can change the manifest, take notices or throw StopRun to
    // leave run().
    void sleep_for(std::chrono::nanoseconds d) override {
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
        clock.advance(d);
        if (after_wait) after_wait();
    }
    testing_support::ManualClock& clock;
    std::vector<std::chrono::seconds> waits;
    std::function<void()> after_wait;
};

// Ends run(), which never returns by itself.
struct StopRun {};

// Parses the JSON as a manifest and returns it with its text and a fixed signature field. If
// parsing fails, the test fails and an empty Manifest is used.
FetchResult verified(const Json& json) {
    auto manifest = update::read_manifest(json.dump());
    EXPECT_TRUE(manifest);
    return updater::VerifiedManifest{manifest.value_or(update::Manifest{}), json.dump(), "sig"};
}

class UpdateNotice : public testing::Test {
  protected:
    // Each test starts with the switch on in config.toml and a running version of 0.1.22. Fetch
    // records the time it was given, returns queued answers first, then the current manifest_, and
    // reports Unreachable when there is none.
    void SetUp() override {
        folder_ = home_.data_dir();
        std::filesystem::create_directories(folder_);
        write_text(folder_ / "config.toml", "update_notices = true\n");
        seams_.clock = &clock_;
        seams_.sleeper = &sleeper_;
        seams_.slot = &slot_;
        seams_.running = update::Version{0, 1, 22};
        seams_.platform = "linux-x64";
        seams_.config_file = [this] { return std::optional(folder_ / "config.toml"); };
        seams_.fetch = [this](std::int64_t now) {
            fetched_at_.push_back(now);
            if (!answers_.empty()) {
                auto next = answers_.front();
                answers_.erase(answers_.begin());
                return next;
            }
            return manifest_
                       ? verified(*manifest_)
                       : FetchResult(core::fail(UpdateError::of(UpdateError::Kind::Unreachable)));
        };
    }

    // The manual clock's current time in whole seconds since the epoch, the unit the fetch times
    // and update.checked use.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch())
            .count();
    }
    // Runs one check cycle with seed 0 and returns the wait before the next one.
    std::chrono::seconds cycle() { return update_notice::run_cycle({folder_, 0}, seams_); }
    bool has(const char* name) const { return std::filesystem::exists(folder_ / name); }
    std::string file(const char* name) const { return read_text(folder_ / name); }

    testing_support::ScopedConfigHome home_;
    std::filesystem::path folder_;
    testing_support::ManualClock clock_;
    AdvancingSleeper sleeper_{clock_};
    overlay::windows::PendingUpdateNotice slot_;
    update_notice::Seams seams_;
    std::optional<Json> manifest_;
    std::vector<FetchResult> answers_;  // taken first, one per fetch
    std::vector<std::int64_t> fetched_at_;
};

TEST_F(UpdateNotice, OneNoticePerNewVersionOverDaysOfRunning) {
    manifest_ = testing_support::sample_manifest(now(), "0.1.23");
    std::vector<std::string> notices;
    sleeper_.after_wait = [&] {
        if (auto notice = slot_.take()) {
            EXPECT_EQ(notice->link, "wrenbell://updates");
            EXPECT_EQ(notice->alert_minutes, 0u);
            EXPECT_FALSE(notice->time_text);
            notices.push_back(notice->title);
        }
        // 0.1.24 is published on the third day.
        if (manifest_->at("latest") == "0.1.23" &&
            sleeper_.clock.now() >= core::SystemTime(1'700'000'000s + 2 * 24h)) {
            manifest_ = testing_support::sample_manifest(now(), "0.1.24");
        }
        if (sleeper_.clock.now() > core::SystemTime(1'700'000'000s + 5 * 24h)) throw StopRun{};
    };
    const std::uint32_t seed = 1'000'000'123;
    EXPECT_THROW(update_notice::run({folder_, seed}, seams_), StopRun);

    // 1'000'000'123 % 481 is 161, so the first wait is 120 + 161 = 281 s.
    EXPECT_EQ(sleeper_.waits.front(), 120s + std::chrono::seconds(seed % 481));
    EXPECT_EQ(notices, (std::vector<std::string>{"Wren Bell 0.1.23 is available",
                                                 "Wren Bell 0.1.24 is available"}));
    // About once a day: every fetch at least a day after the one before.
    ASSERT_GE(fetched_at_.size(), 5u);
    // Each gap is at least the one-day gate and at most a day plus one 600 s cycle wait.
    for (std::size_t i = 1; i < fetched_at_.size(); ++i) {
        EXPECT_GE(fetched_at_[i] - fetched_at_[i - 1], 86400);
        EXPECT_LE(fetched_at_[i] - fetched_at_[i - 1], 86400 + 600);
    }
    EXPECT_EQ(file(update_notice::kNotifiedFile), "0.1.24\n");
    EXPECT_EQ(file(update_notice::kAvailableFile), "0.1.24\n");
    // update.checked holds the time of the last fetch followed by a newline.
    EXPECT_EQ(file(update_notice::kCheckedFile), std::to_string(fetched_at_.back()) + "\n");
}

TEST_F(UpdateNotice, FirstWaitIsTwoToTenMinutes) {
    // The wait is 120 + seed % 481 seconds, from 120 to 600 s: 480 gives 600 s, 481 wraps back to
    // 120 s, and 999'999'999 gives 120 + 37 = 157 s.
    for (const auto& [seed, wait] : std::vector<std::pair<std::uint32_t, std::chrono::seconds>>{
             {0, 120s},
             {480, 600s},
             {481, 120s},
             {999'999'999, 120s + std::chrono::seconds(999'999'999 % 481)}}) {
        EXPECT_EQ(update_notice::first_wait(seed), wait) << seed;
    }
    // The seed is the sub-second nanoseconds of the time; a time before the epoch gives 0.
    EXPECT_EQ(update_notice::seed_from(core::SystemTime(1s + 123456789ns)), 123456789u);
    EXPECT_EQ(update_notice::seed_from(core::SystemTime(-5s)), 0u);
}

TEST_F(UpdateNotice, SwitchInConfigFile) {
    manifest_ = testing_support::sample_manifest(now());
    struct Case {
        std::string toml;
        bool fetches;
    };
    // Only a valid file with update_notices set to the boolean true, once, turns checks on. A
    // string, an integer, a missing key, a repeated key or a line that is not TOML leaves them
    // off. Three leading bytes before the key are accepted.
    const std::vector<Case> cases = {
        {"update_notices = true\nalert_minutes = [5]\n[other]\nx = 1\n", true},
        {"\xEF\xBB\xBFupdate_notices = true\n", true},
        {"update_notices = false\n", false},
        {"alert_minutes = [5]\n", false},
        {"update_notices = \"true\"\n", false},
        {"update_notices = 1\n", false},
        {"update_notices = true\nupdate_notices = true\n", false},
        {"update_notices = true\nthis is not toml\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        // Removing update.checked keeps the daily gate from hiding whether the switch allows a
        // fetch.
        std::filesystem::remove(folder_ / update_notice::kCheckedFile);
        write_text(folder_ / "config.toml", c.toml);
        fetched_at_.clear();
        EXPECT_EQ(cycle(), 600s);
        EXPECT_EQ(fetched_at_.size(), c.fetches ? 1u : 0u);
    }
    std::filesystem::remove(folder_ / "config.toml");
    fetched_at_.clear();
    EXPECT_EQ(cycle(), 600s);
    seams_.config_file = [] { return std::optional<std::filesystem::path>(); };
    // With no config file, or no path for one, nothing is fetched and the normal 600 s wait
    // follows.
    EXPECT_EQ(cycle(), 600s);
    EXPECT_TRUE(fetched_at_.empty());
}

// config.toml is read on the thread's own 2 MiB stack: a file nested beyond any real use is
// refused before the reader recurses into it, as the settings reader does.
TEST_F(UpdateNotice, DeeplyNestedConfigIsRefusedOnTheThreadsStack) {
    manifest_ = testing_support::sample_manifest(now());
    std::string key = "a";
    // Builds a dotted key of 40000 parts, far more than the 128 levels the reader accepts.
    for (int i = 1; i < 40000; ++i) key += ".a";
    write_text(folder_ / "config.toml", key + " = 1\nupdate_notices = true\n");

    std::promise<std::chrono::seconds> waited;
    // The cycle runs on a detached thread with the default stack size, as the real thread does,
    // and hands its result back through the promise.
    ASSERT_TRUE(platform::spawn_detached_thread(
        "update-notice", platform::DEFAULT_THREAD_STACK_BYTES, [&] { waited.set_value(cycle()); }));
    EXPECT_EQ(waited.get_future().get(), 600s);
    EXPECT_TRUE(fetched_at_.empty());
    const auto read = update_notice::Switch::deserialize(read_text(folder_ / "config.toml"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "tables, arrays and dotted keys nest more than 128 levels deep");
}

TEST_F(UpdateNotice, DailyGateOnTheLastCheck) {
    manifest_ = testing_support::sample_manifest(now());
    struct Case {
        std::string checked;
        bool fetches;
    };
    const auto t = now();
    // A fetch is skipped only while a valid time in update.checked is under 86400 s old.
    // Surrounding spaces, a newline and a leading plus are accepted. A time exactly a day old, a
    // time in the future, an unparsable text and a time so old that the difference overflows all
    // allow a fetch.
    const std::vector<Case> cases = {
        {std::to_string(t - 86399) + "\n", false},
        {" " + std::to_string(t) + " ", false},
        {"+" + std::to_string(t - 10), false},
        {std::to_string(t - 86400), true},
        {std::to_string(t + 1), true},
        {"abc", true},
        {"--5", true},
        {"+-" + std::to_string(t), true},
        {std::to_string(t) + ".0", true},
        {"99999999999999999999", true},
        {"", true},
        // So far back that the distance to now does not fit in 64 bits.
        {"-9223372036854775808", true},
        {"-1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checked);
        write_text(folder_ / update_notice::kCheckedFile, c.checked);
        fetched_at_.clear();
        EXPECT_EQ(cycle(), 600s);
        EXPECT_EQ(fetched_at_.size(), c.fetches ? 1u : 0u);
    }
    // The smallest 64-bit value parses, while one past the largest does not.
    EXPECT_EQ(update_notice::parse_checked_time("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(update_notice::parse_checked_time("9223372036854775808"), std::nullopt);
}

TEST_F(UpdateNotice, OneRetryOnlyForARefusedManifest) {
    core::log::set_level(spdlog::level::debug);
    testing_support::LogCapture log;
    const auto rejected = UpdateError::rejected({updater::ManifestError::Kind::NotSigned, ""});
    const auto good = verified(testing_support::sample_manifest(now()));

    // A rejected manifest gets one retry after a 2 s wait, with the same time passed to fetch. The
    // retry succeeds, so the usual 600 s wait follows, nothing is logged and a notice is stored.
    answers_ = {core::fail(rejected), good};
    EXPECT_EQ(cycle(), 600s);
    EXPECT_EQ(sleeper_.waits, std::vector<std::chrono::seconds>{2s});
    ASSERT_EQ(fetched_at_.size(), 2u);
    EXPECT_EQ(fetched_at_[0], fetched_at_[1]) << "the retry uses the same time";
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(slot_.take());

    std::filesystem::remove(folder_ / update_notice::kCheckedFile);
    // Both attempts rejected: the cycle ends with a 3600 s wait.
    answers_ = {core::fail(rejected), core::fail(rejected)};
    fetched_at_.clear();
    EXPECT_EQ(cycle(), 3600s);
    EXPECT_EQ(fetched_at_.size(), 2u);

    // An unreachable server gets no retry. A failed check also leaves update.checked unwritten, so
    // the next cycle fetches again. Each failure is logged at debug level.
    answers_ = {core::fail(UpdateError::of(UpdateError::Kind::Unreachable)), good};
    fetched_at_.clear();
    EXPECT_EQ(cycle(), 3600s);
    EXPECT_EQ(fetched_at_.size(), 1u);
    EXPECT_FALSE(has(update_notice::kCheckedFile));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "wrenbell::update_notice|debug|background update check failed: "
                               "Update check failed: the update information is not signed by us.",
                               "wrenbell::update_notice|debug|background update check failed: "
                               "Could not reach the update server. Check your connection and try "
                               "again."}));
    core::log::set_level(spdlog::level::info);
}

TEST_F(UpdateNotice, StateFilesAndNoticeTexts) {
    struct Case {
        std::string name;
        std::string latest;
        bool running_withdrawn;
        std::optional<std::string> notified_before;
        std::optional<std::string> available_after;
        std::optional<std::string> notice;
    };
    // update.available starts as "0.0.1" in every row. With nothing newer it is removed. The
    // notified version is compared after trimming, so " 0.1.23\r\n" counts as already announced.
    // When the running version is withdrawn, the title asks for an update instead.
    const std::vector<Case> cases = {
        {"nothing newer", "0.1.22", false, "0.1.21\n", std::nullopt, std::nullopt},
        {"new", "0.1.23", false, std::nullopt, "0.1.23\n", "Wren Bell 0.1.23 is available"},
        {"announced before", "0.1.23", false, " 0.1.23\r\n", "0.1.23\n", std::nullopt},
        {"newer than announced", "0.1.24", false, "0.1.23\n", "0.1.24\n",
         "Wren Bell 0.1.24 is available"},
        {"running one withdrawn", "0.1.24", true, std::nullopt, "0.1.24\n",
         "Please update to 0.1.24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder_ / update_notice::kCheckedFile);
        write_text(folder_ / update_notice::kAvailableFile, "0.0.1\n");
        if (c.notified_before) {
            write_text(folder_ / update_notice::kNotifiedFile, *c.notified_before);
        } else {
            std::filesystem::remove(folder_ / update_notice::kNotifiedFile);
        }
        manifest_ = testing_support::sample_manifest(now(), c.latest);
        (*manifest_)["versions"][1]["withdrawn"] = c.running_withdrawn;

        EXPECT_EQ(cycle(), 600s);
        EXPECT_EQ(file(update_notice::kCheckedFile), std::to_string(now()) + "\n");
        if (c.available_after) {
            EXPECT_EQ(file(update_notice::kAvailableFile), *c.available_after);
        } else {
            EXPECT_FALSE(has(update_notice::kAvailableFile));
        }
        const auto notice = slot_.take();
        EXPECT_EQ(notice ? std::optional(notice->title) : std::nullopt, c.notice);
        // update.notified is rewritten with the new version only when a notice was given;
        // otherwise it keeps what it had.
        if (c.notice) {
            EXPECT_EQ(file(update_notice::kNotifiedFile), *c.available_after);
        } else if (c.notified_before) {
            EXPECT_EQ(file(update_notice::kNotifiedFile), *c.notified_before);
        }
    }
}

TEST_F(UpdateNotice, UnwritableStateFiles) {
    manifest_ = testing_support::sample_manifest(now());
    // A folder where update.checked should be: the check cannot be recorded.
    std::filesystem::create_directories(folder_ / update_notice::kCheckedFile / "x");
    EXPECT_EQ(cycle(), 3600s);
    EXPECT_FALSE(slot_.take());
    std::filesystem::remove_all(folder_ / update_notice::kCheckedFile);

    // update.notified cannot be written: no notice, so none is shown that would come again.
    std::filesystem::create_directories(folder_ / update_notice::kNotifiedFile / "x");
    EXPECT_EQ(cycle(), 600s);
    EXPECT_FALSE(slot_.take());
    EXPECT_EQ(file(update_notice::kAvailableFile), "0.1.23\n");
}

TEST(PendingUpdateNoticeSlot, LaterNoticeReplacesAnUntakenOne) {
    overlay::windows::PendingUpdateNotice slot;
    // Storing twice before a take keeps only the later notice; take then empties the slot.
    slot.store(update_notice::notice_for("Wren Bell 0.1.23 is available"));
    slot.store(update_notice::notice_for("Wren Bell 0.1.24 is available"));
    const auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->title, "Wren Bell 0.1.24 is available");
    EXPECT_FALSE(slot.take());
}

}  // namespace
