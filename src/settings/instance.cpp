/*
 * Implements the one-window handshake and the reading of the command line. The running window
 * holds the lock taken by try_lock_file. A second start calls forward_to_running_instance, which
 * leaves a view request and a fresh focus text in the folder, and the running window picks them up
 * with take_view_request and read_focus_request. first_view picks the starting page from the view
 * argument and whether setup.done exists.
 */
#include "settings/instance.hpp"

#include <fmt/format.h>

#include <chrono>

#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace instance {

LockOutcome try_lock_file(const std::filesystem::path& folder, std::string_view name) {
    // A folder that cannot be created is reported as Failed with that error, before any lock is
    // tried.
    if (auto made = platform::create_private_directories(folder); !made) {
        return Failed{made.error()};
    }
    auto lock = platform::try_lock_file(folder / std::string(name));
    if (lock) return Acquired{std::move(*lock)};
    // A lock held by another process is told apart from every other lock error, which is returned
    // as Failed with its code.
    if (lock.error().kind == platform::LockError::Kind::held_elsewhere) return HeldElsewhere{};
    return Failed{lock.error().code};
}

core::Result<void, std::error_code> write_request_file(const std::filesystem::path& folder,
                                                       std::string_view name,
                                                       std::string_view text) {
    if (auto made = platform::create_private_directories(folder); !made) {
        return core::fail(made.error());
    }
    // The request name gets the ".view" suffix, so the request "wrenbell-settings" becomes the
    // file "wrenbell-settings.view".
    return platform::write_file_atomic(folder / (std::string(name) + ".view"), text);
}

std::optional<std::string> take_view_request() {
    auto dir = config::config_dir();
    // Without a config folder there is neither a request nor a focus file to read.
    if (!dir) return std::nullopt;
    return tray::take_view_request(*dir, request_name);
}

std::optional<std::string> read_focus_request() {
    auto dir = config::config_dir();
    if (!dir) return std::nullopt;
    auto bytes = config::read_data_file(*dir / focus_file_name, config::small_file_limit);
    // A file over the small-file limit, a read error or text that is not valid UTF-8 all count as
    // no request, the same as a missing file.
    if (!bytes || !core::utf8::is_valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::string focus_text(long pid, core::SystemTime now) {
    // Counts nanoseconds since the clock's epoch and writes a negative count as 0. For example,
    // pid 4321 at 1.5 s gives "4321-1500000000", so two starts give different texts unless pid and
    // time both match.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return fmt::format("{}-{}", pid, ns < 0 ? 0 : ns);
}

}  // namespace instance

namespace wrenbell_settings {

std::optional<std::string> view_argument(std::span<const std::string> args) {
    for (const auto& arg : args) {
        // Only exact arguments count: "--view=Help" or "--view help" are ignored, and the first
        // match wins.
        if (arg == "--view=settings") return "settings";
        if (arg == "--view=updates") return "updates";
        if (arg == "--view=help") return "help";
    }
    return std::nullopt;
}

std::optional<std::string> section_argument(std::span<const std::string> args) {
    constexpr std::string_view prefix = "--section=";
    for (const auto& arg : args) {
        // Arguments that are not valid UTF-8 are skipped before any cleaning.
        if (!arg.starts_with(prefix)) continue;
        if (!core::utf8::is_valid(arg)) continue;
        // For example, "--section= #Alerts " becomes "alerts". An empty result or one over 40
        // bytes moves on to the next argument.
        auto cleaned = core::unicode::to_lower(
            core::unicode::trim_white_space(std::string_view(arg).substr(prefix.size())));
        std::erase(cleaned, '#');
        if (!cleaned.empty() && cleaned.size() <= 40) return cleaned;
    }
    return std::nullopt;
}

std::optional<std::string> forwarded_request(std::span<const std::string> args) {
    auto view = view_argument(args);
    if (!view) return std::nullopt;
    // For example, "--view=settings --section=Alerts" gives "settings#alerts". A section without a
    // view argument is dropped, because the view check above returns first.
    if (auto section = section_argument(args)) return *view + "#" + *section;
    return view;
}

void forward_to_running_instance(const std::filesystem::path& folder,
                                 std::span<const std::string> args, core::SystemTime now,
                                 long pid) {
    // The view file first: the running window looks for it when it sees the new focus text.
    if (auto request = forwarded_request(args)) {
        (void)instance::write_request_file(folder, instance::request_name, *request);
    }
    (void)platform::create_private_directories(folder);
    (void)platform::write_file_atomic(folder / instance::focus_file_name,
                                      instance::focus_text(pid, now));
}

View first_view(const std::optional<std::string>& view_arg,
                const std::optional<std::filesystem::path>& data_folder, bool updates_in_build) {
    // Help comes first, even before setup is done.
    if (view_arg == "help") return View::help;
    if (data_folder) {
        std::error_code ec;
        // An error while checking for setup.done counts as the file being missing, so the wizard
        // shows. Without a data folder the check is skipped.
        if (!std::filesystem::exists(*data_folder / "setup.done", ec) || ec) return View::setup;
    }
    // An updates request in a build without updates falls through to Settings.
    if (view_arg == "updates" && updates_in_build) return View::updates;
    return View::settings;
}

}  // namespace wrenbell_settings
