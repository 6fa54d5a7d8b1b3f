// One settings window per user: the lock `wrenbell-settings.lock`, and the request files through
// which a second start hands its page request to the running window (`wrenbell-settings.view`)
// and tells it to come forward (`wrenbell-settings.focus`). Also the reading of the command line
// and the choice of the first page.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/lock.hpp"
#include "settings/app.hpp"

namespace instance {

inline constexpr const char* lock_file_name = "wrenbell-settings.lock";
inline constexpr const char* request_name = "wrenbell-settings";
inline constexpr const char* focus_file_name = "wrenbell-settings.focus";

struct HeldElsewhere {};
struct Acquired {
    platform::FileLock lock;
};
struct Failed {
    std::error_code error;
};
using LockOutcome = std::variant<HeldElsewhere, Acquired, Failed>;

// Creates the folder when missing and takes the file's lock without waiting.
LockOutcome try_lock_file(const std::filesystem::path& folder, std::string_view name);

// Writes "{name}.view" in the folder (created when missing), replacing it.
core::Result<void, std::error_code> write_request_file(const std::filesystem::path& folder,
                                                       std::string_view name,
                                                       std::string_view text);

// The pending view request of the data folder, trimmed; the file is removed once read.
std::optional<std::string> take_view_request();
// The focus file's content as it stands, or nothing.
std::optional<std::string> read_focus_request();

// The focus text "{pid}-{nanoseconds since 1970}" (0 for a clock before 1970).
std::string focus_text(long pid, core::SystemTime now);

}  // namespace instance

namespace wrenbell_settings {

// The view word of the first exact "--view=settings|updates|help" argument.
std::optional<std::string> view_argument(std::span<const std::string> args);

// The first "--section=" argument whose cleaned value (trimmed, lower-cased, without "#") has
// 1 to 40 bytes.
std::optional<std::string> section_argument(std::span<const std::string> args);

// What a second start writes to the view file: "view" or "view#section"; nothing without a view
// argument.
std::optional<std::string> forwarded_request(std::span<const std::string> args);

// A second start: writes the view request (when there is one), then the focus file.
void forward_to_running_instance(const std::filesystem::path& folder,
                                 std::span<const std::string> args, core::SystemTime now,
                                 long pid);

// The first page: Help for "--view=help"; the wizard while `setup.done` is missing; Updates for
// "--view=updates" in a build that offers updates; otherwise Settings.
View first_view(const std::optional<std::string>& view_arg,
                const std::optional<std::filesystem::path>& data_folder,
                bool updates_in_build);

}  // namespace wrenbell_settings
