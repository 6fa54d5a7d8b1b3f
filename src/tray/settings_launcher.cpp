/*
 * Builds the ordered list of graphics back-ends to try for the settings program and runs the tries
 * on a supervisor thread. prepare_settings_launch reads the WRENBELL_SETTINGS_BACKENDS list, the
 * renderer variable and the saved back-end, and build_try_list turns them into the tries.
 * run_settings_supervisor then spawns the program once per try, timing each run with the hooks'
 * clock and capturing its standard error. A quick failure with a named back-end moves on to the
 * next try, a long successful run saves that back-end, and quick failures are gathered for the
 * message box. open_settings and open_settings_and_wait choose between the detached and the
 * waiting variant.
 */
#include "tray/settings_launcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "build_settings.hpp"
#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/graphics.hpp"
#include "platform/message_box.hpp"
#include "platform/thread.hpp"

namespace tray {
namespace {

using Kind = GraphicsBackend::Kind;

spdlog::logger& log() { return core::log::target("wrenbell::tray"); }

// A run of this many whole seconds or more counts as a real session, not a failed start.
constexpr std::int64_t long_run_secs = 15;

// Exact lower-case match; next_listed_backend folds ASCII case before calling this.
std::optional<GraphicsBackend> from_listed_name(std::string_view name) {
    if (name == "dx12") return GraphicsBackend{Kind::dx12};
    if (name == "gl") return GraphicsBackend{Kind::gl};
    if (name == "vulkan") return GraphicsBackend{Kind::vulkan};
    if (name == "metal") return GraphicsBackend{Kind::metal};
    return std::nullopt;
}

// Only these three may come from the saved file; "metal" there is ignored.
std::optional<GraphicsBackend> from_saved_name(std::string_view name) {
    // platform_backends also filters through here, so metal is never in the available list either;
    // only the environment list can ask for it.
    if (name == "metal") return std::nullopt;
    return from_listed_name(name);
}

std::optional<std::string> read_env_utf8(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and a value that is not valid UTF-8 both count as no list.
    if (!value || !core::utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_saved_backend() {
    auto dir = config::config_dir();
    if (!dir) return std::nullopt;
    return read_state_file(*dir / "settings-backend");
}

// Called only after a long successful run. Each failure is logged as a warning and nothing is
// retried.
void remember_backend(const GraphicsBackend& backend) {
    const auto warn = [](const std::string& why) {
        log().warn("could not save the settings graphics backend: {}", why);
    };
    auto dir = config::config_dir();
    if (!dir) return warn(dir.error().text());
    if (auto made = platform::create_private_directories(*dir); !made) {
        return warn(made.error().message());
    }
    if (auto written =
            platform::write_file_atomic(*dir / "settings-backend", backend.canonical_name());
        !written) {
        warn(written.error().message());
    }
}

// A capped capture that lost its beginning starts in the middle of a line; that piece goes.
std::string_view whole_lines(const platform::CapturedOutput& captured) {
    std::string_view bytes = captured.bytes;
    if (captured.truncated) {
        // Example: truncated bytes "ring two\nlast line\n" become "last line\n"; with no newline
        // at all, nothing is kept.
        const auto nl = bytes.find('\n');
        bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
    }
    return bytes;
}

}  // namespace

std::string_view GraphicsBackend::canonical_name() const {
    switch (kind) {
        case Kind::dx12:
            return "dx12";
        case Kind::gl:
            return "gl";
        case Kind::vulkan:
            return "vulkan";
        case Kind::metal:
            return "metal";
        case Kind::no_override:
            break;
    }
    // no_override falls through to an empty name, which display_name maps to "default graphics".
    return {};
}

std::string_view GraphicsBackend::display_name() const {
    return tray::display_name(canonical_name());
}

std::string_view display_name(std::string_view canonical_name) {
    if (canonical_name == "dx12") return "DirectX 12";
    if (canonical_name == "gl") return "OpenGL";
    if (canonical_name == "vulkan") return "Vulkan";
    if (canonical_name == "metal") return "Metal";
    return "default graphics";
}

std::optional<GraphicsBackend> next_listed_backend(std::string_view& rest) {
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto raw = rest.substr(0, comma);
        // Each call consumes pieces until one is known, so " GL, foo ,Vulkan" yields gl first with
        // " foo ,Vulkan" left; the next call skips foo and yields vulkan, leaving rest empty.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::string piece(core::unicode::trim_white_space(raw));
        std::ranges::transform(piece, piece.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        if (auto backend = from_listed_name(piece)) return backend;
    }
    return std::nullopt;
}

std::vector<GraphicsBackend> platform_backends() {
    std::vector<GraphicsBackend> out;
    // Names are filtered like saved ones, so metal or an unknown name from the platform is
    // dropped.
    for (const auto name : platform::settings_graphics_backends()) {
        if (auto backend = from_saved_name(name)) out.push_back(*backend);
    }
    return out;
}

std::vector<GraphicsBackend> build_try_list(const std::optional<std::string>& listed,
                                            bool renderer_variable_set,
                                            const std::optional<std::string>& saved,
                                            const std::vector<GraphicsBackend>& available) {
    std::vector<GraphicsBackend> tries;
    if (listed) {
        std::string_view rest = *listed;
        while (auto backend = next_listed_backend(rest)) tries.push_back(*backend);
        // A list whose pieces name nothing known, such as "foo", falls through to the other
        // sources as if it were unset.
        if (!tries.empty()) return tries;
    }
    // When the renderer variable is set and there is no usable list, the child inherits that
    // variable unchanged and the saved back-end is not consulted.
    if (renderer_variable_set) return {GraphicsBackend{Kind::no_override}};
    const auto is_available = [&](const GraphicsBackend& backend) {
        return std::ranges::find(available, backend) != available.end();
    };
    if (saved) {
        // Example: saved "vulkan" with available {dx12, vulkan} gives {vulkan, dx12}; a saved name
        // that is not in available is dropped.
        if (auto backend = from_saved_name(*saved); backend && is_available(*backend)) {
            tries.push_back(*backend);
        }
    }
    for (const auto& backend : available) {
        // Skips the back-end already put first by the saved name, so no back-end is tried twice.
        if (std::ranges::find(tries, backend) == tries.end()) tries.push_back(backend);
    }
    // A platform that names none still lets the settings program choose for itself.
    if (tries.empty()) tries.push_back(GraphicsBackend{Kind::no_override});
    return tries;
}

std::optional<SettingsLaunch> prepare_settings_launch(
    std::string_view view, const std::optional<std::filesystem::path>& own_executable) {
    if (!own_executable || !own_executable->has_parent_path()) {
        log().warn("could not locate wrenbell-settings binary next to wrenbell");
        return std::nullopt;
    }
    // Each source is read every time, even when an earlier one decides the list.
    const auto listed = read_env_utf8("WRENBELL_SETTINGS_BACKENDS");
    // Only whether the variable exists matters; its value is not read here.
    const bool renderer_variable_set = std::getenv(renderer_backend_variable) != nullptr;
    const auto saved = read_saved_backend();
    // The program is looked for in the folder of our own executable, and the view is its only
    // argument.
    return SettingsLaunch{
        own_executable->parent_path() / "wrenbell-settings",
        {std::string(view)},
        build_try_list(listed, renderer_variable_set, saved, platform_backends())};
}

std::string exit_code_text(int code) {
    // Reinterprets the bits as unsigned 32-bit, zero-padded to eight hex digits: -1 becomes
    // "0xffffffff".
    if (code < 0) return fmt::format("0x{:08x}", static_cast<std::uint32_t>(code));
    return fmt::format("{}", code);
}

std::string exit_status_text(const platform::ExitStatus& status) {
    if (status.signal) return fmt::format("terminated by signal {}", *status.signal);
    return fmt::format("exit code: {}", exit_code_text(status.code));
}

std::string output_tail(std::string_view bytes) {
    // The lossy conversion comes first, so the views below point into text, which lives until the
    // format call returns.
    const std::string text = core::utf8::lossy(bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Removes the carriage return of a CRLF line end, but only from a line that actually ended
        // with a newline.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = core::unicode::trim_white_space(line);
        if (!line.empty()) lines.push_back(line);
    }
    // Example: with ten non-empty lines, lines five to ten are kept and joined as "l5 | l6 | ... |
    // l10".
    const auto first = lines.size() > 6 ? lines.end() - 6 : lines.begin();
    return fmt::format("{}", fmt::join(first, lines.end(), " | "));
}

std::string failure_box_text(std::string_view failures) {
    return fmt::format(
        "Wren Bell could not open its Settings window on this computer.\n\n"
        "This usually means the graphics driver is missing or out of date. Installing the latest "
        "driver through your system's software updates or from your PC maker usually fixes "
        "it.\n\n"
        "Details:\n{}\n\n"
        "If it keeps happening, please email this message to {}.",
        failures, build_settings::support_email);
}

void run_settings_supervisor(SettingsLaunch launch, const SupervisorHooks& hooks) {
    std::vector<std::string> failures;
    // The box is skipped when no box hook is set, as in hooks built by default.
    const auto show_failures = [&] {
        if (!hooks.show_error_box) return;
        hooks.show_error_box("Wren Bell Settings could not start",
                             failure_box_text(fmt::format("{}", fmt::join(failures, "\n"))));
    };
    for (const auto& backend : launch.tries) {
        // Fresh options are built for each try, so variables set for a named back-end never carry
        // over to a no_override try.
        platform::SpawnOptions options{launch.program, launch.args, {}, true};
        const bool named = backend.kind != Kind::no_override;
        if (named) {
            // Only named tries set the renderer variable and mark the child as supervised; a
            // no_override try leaves the inherited environment as it is.
            options.set_env = {{renderer_backend_variable, std::string(backend.canonical_name())},
                               {"WRENBELL_SETTINGS_SUPERVISED", "1"}};
        }
        const auto started_at = hooks.clock->monotonic();
        auto process = platform::spawn(options);
        if (!process) {
            log().warn("failed to launch wrenbell-settings: {}", process.error().message());
            // No other back-end can start a program that cannot be started (a broken
            // installation, say), but the person who asked for the window is told why.
            failures.push_back(fmt::format("could not start {}: {}", launch.program.string(),
                                           process.error().message()));
            // Returns at the first spawn failure, so the later back-ends are not tried.
            return show_failures();
        }
        if (named) {
            log().info("tray: launched settings window (graphics: {})", backend.canonical_name());
        } else {
            log().info("tray: launched settings window");
        }
        // Standard error is taken, up to settings_stderr_cap bytes, before waiting for the exit
        // status.
        const auto captured = process->read_stderr(settings_stderr_cap);
        const auto status = process->wait();
        if (!status) {
            log().warn("could not wait for wrenbell-settings: {}", status.error().message());
            // Without a status there is nothing to judge: there are no further tries and no box.
            return;
        }
        const auto ran = hooks.clock->monotonic() - started_at;
        // Truncates to whole seconds and clamps at zero, so a run of 14.9 s counts as 14 and is
        // not long.
        const std::int64_t run_secs = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(ran).count());
        const bool long_run = run_secs >= long_run_secs;

        if (status->success()) {
            // A no_override success, or a success shorter than long_run_secs, is not saved.
            if (named && long_run) remember_backend(backend);
            return;
        }
        const auto tail = output_tail(whole_lines(captured));
        const auto exit_text = exit_status_text(*status);
        if (!tail.empty()) log().warn("wrenbell-settings output: {}", tail);
        // An unnamed try has nothing to fall back from, and a long run counts as a real session,
        // so both end the tries here without a box.
        if (!named || long_run) {
            log().warn("wrenbell-settings exited abnormally after {}s: {}", run_secs, exit_text);
            return;
        }
        log().warn("wrenbell-settings failed to start with {}: {}", backend.display_name(),
                   exit_text);
        // Prefers the output tail to the exit text, so the box shows what the program itself
        // reported.
        failures.push_back(
            fmt::format("{}: {}", backend.display_name(), tail.empty() ? exit_text : tail));
    }
    // The loop only finishes when every try failed quickly, each adding a failure, so failures is
    // empty here only for an empty try list.
    if (failures.empty()) return;
    const auto joined = fmt::format("{}", fmt::join(failures, "\n"));
    log().error("wrenbell-settings could not start with any graphics backend:\n{}", joined);
    show_failures();
}

namespace {

// The supervisor's body as a thread runs it: nothing it throws may end the process.
void run_guarded(SettingsLaunch launch, const SupervisorHooks& hooks) {
    // A detached thread that lets an exception escape would end the whole process through
    // std::terminate.
    try {
        run_settings_supervisor(std::move(launch), hooks);
    } catch (const std::exception& e) {
        log().error("settings supervisor failed: {}", e.what());
    } catch (...) {
        log().error("settings supervisor failed");
    }
}

SupervisorHooks system_hooks() {
    SupervisorHooks hooks;
    // No clock is set here, so the default system clock from SupervisorHooks is used.
    hooks.show_error_box = platform::show_error_message_box;
    return hooks;
}

}  // namespace

void start_settings_supervisor(SettingsLaunch launch, SupervisorHooks hooks) {
    // The launch and hooks are moved into the thread; if the thread cannot be started, only a
    // warning is logged and nothing runs.
    auto started = platform::spawn_detached_thread(
        "settings-supervisor", platform::DEFAULT_THREAD_STACK_BYTES,
        [launch = std::move(launch), hooks = std::move(hooks)]() mutable {
            run_guarded(std::move(launch), hooks);
        });
    if (!started) log().warn("failed to launch wrenbell-settings: {}", started.error());
}

void supervise_settings_until_done(SettingsLaunch launch, SupervisorHooks hooks) {
    // The supervisor only notes the box; it is read once the supervisor has ended, which the
    // promise orders after every write.
    struct Shared {
        std::optional<std::pair<std::string, std::string>> box;  // caption, text
        std::promise<void> ended;
    };
    auto shared = std::make_shared<Shared>();
    auto ended = shared->ended.get_future();
    auto show = std::move(hooks.show_error_box);
    // The thread's hooks only record the request; the real box is shown at the end, on the calling
    // thread.
    hooks.show_error_box = [shared](const std::string& caption, const std::string& text) {
        shared->box.emplace(caption, text);
    };
    auto started =
        platform::spawn_detached_thread("settings-supervisor", platform::DEFAULT_THREAD_STACK_BYTES,
                                        [launch, hooks, shared]() mutable {
                                            run_guarded(std::move(launch), hooks);
                                            // Set after run_guarded, which catches every
                                            // exception, so the wait below always ends once the
                                            // tries are done.
                                            shared->ended.set_value();
                                        });
    if (started) {
        ended.wait();
    } else {
        // The caller waits all the same, so it can just as well run the tries itself.
        run_guarded(std::move(launch), hooks);
    }
    // An empty show hook drops the recorded box without showing it.
    if (shared->box && show) show(shared->box->first, shared->box->second);
}

namespace {

void open(std::string_view view, bool wait) {
    // Gives nothing when our own path is unknown or has no folder; that case has already been
    // logged.
    auto launch = prepare_settings_launch(view, platform::current_executable());
    if (!launch) return;
    if (wait) {
        supervise_settings_until_done(std::move(*launch), system_hooks());
    } else {
        start_settings_supervisor(std::move(*launch), system_hooks());
    }
}

}  // namespace

void open_settings(std::string_view view) { open(view, false); }

void open_settings_and_wait(std::string_view view) { open(view, true); }

}  // namespace tray
