// The "update-notice" thread: when update notices are switched on, it looks once a day for a
// newer published release and, the first time it finds one, leaves an update card for the run
// loop. All its memory lies in three small files in the data folder, so a restart neither repeats
// a notice nor checks more than once a day. It never touches a window and logs only at DEBUG.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"
#include "overlay/run_loop.hpp"
#include "tray/updater.hpp"

namespace update_notice {

// What the thread is given: the data folder for its state files, and a seed that spreads the
// first check of many computers over several minutes.
struct UpdateNoticeTask {
    std::filesystem::path folder;
    std::uint32_t seed = 0;
};

// The sub-second part of `now` in nanoseconds; 0 before 1970.
std::uint32_t seed_from(core::SystemTime now);

// The one setting the thread reads from config.toml. Absent means off; a value that is not a
// boolean, or a file that is not TOML, fails.
struct Switch {
    bool update_notices = false;
    static core::Result<Switch> deserialize(std::string_view toml_text);
};

// The state files, in the task's folder.
inline constexpr const char* kCheckedFile = "update.checked";
inline constexpr const char* kAvailableFile = "update.available";
inline constexpr const char* kNotifiedFile = "update.notified";

// The Unix time in update.checked: a signed 64-bit decimal with at most one sign, after trimming
// white space. Nothing for anything else.
std::optional<std::int64_t> parse_checked_time(std::string_view text);

// The notice for a candidate version, as the run loop shows it.
overlay::CardContent notice_for(std::string_view title);

// What one cycle talks to. The defaults are the real ones.
struct Seams {
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    // config.toml; nothing when the data folder cannot be found.
    std::function<std::optional<std::filesystem::path>()> config_file;
    // The manifest check with `now`; the real one logs its transport failures at DEBUG.
    std::function<core::Result<updater::VerifiedManifest, updater::UpdateError>(std::int64_t)>
        fetch;
    overlay::windows::PendingUpdateNotice* slot = &overlay::windows::PENDING_UPDATE_NOTICE;
    update::Version running = update::running_version();
    std::string platform = std::string(updater::platform_key());
};

// The wait before the first cycle: 120 + (seed mod 481) seconds.
std::chrono::seconds first_wait(std::uint32_t seed);

// One cycle; returns the wait before the next one. A failed manifest check is retried once,
// 2 s later, through the sleeper.
std::chrono::seconds run_cycle(const UpdateNoticeTask& task, const Seams& seams);

// The body of the thread: the first wait, then cycles for the life of the process.
[[noreturn]] void run(const UpdateNoticeTask& task, const Seams& seams = {});

// Starts run(task) on the detached thread "update-notice"; the error is the system's text.
core::Result<void, std::string> start(UpdateNoticeTask task);

// Tests shorten the first wait of the thread that start() runs. Nothing outside tests calls this.
void set_test_first_wait(std::optional<std::chrono::seconds> wait);

}  // namespace update_notice
