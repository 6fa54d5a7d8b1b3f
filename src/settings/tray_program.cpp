#include "settings/tray_program.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include "config/logging.hpp"
#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"
#include "settings/app.hpp"
#include "settings/entry.hpp"
#include "tray/settings_launcher.hpp"
#include "update/update.hpp"

namespace wrenbell_settings {
namespace {

// How often a followed start is looked for.
constexpr auto followed_look_interval = std::chrono::milliseconds(200);
// Narrower than this, the note's text goes above its button rather than beside it.
constexpr float narrowest_text_beside = 150.0f;
// What of the log a failed start reads: the end of what the start appended, enough for its last
// lines however chatty it was.
constexpr std::size_t start_log_read_bytes = 64 * 1024;
// The longest log message a note shows, in characters.
constexpr std::size_t shown_log_characters = 300;

spdlog::logger& log() { return core::log::target("wrenbell::settings"); }

std::string exit_text(const platform::ExitStatus& status) {
    if (status.signal) return fmt::format("signal {}", *status.signal);
    return fmt::format("exit code {}", tray::exit_code_text(status.code));
}

bool tray_program_running() {
    auto dir = config::config_dir();
    return dir && tray::instance_running(*dir);
}

core::Result<platform::Process, std::string> spawn_wrenbell(
    std::vector<std::string> args, const platform::Separation& separation) {
    auto self = platform::current_executable();
    if (!self) return core::fail(std::string("this program's folder is unknown"));
    platform::SpawnOptions options;
    options.program = self->parent_path() / "wrenbell";
    options.args = std::move(args);
    auto child = platform::spawn(options, separation);
    if (!child) {
        return core::fail(
            fmt::format("{} ({})", child.error().message(), options.program.string()));
    }
    return std::move(*child);
}

// The last error the followed start wrote to the log, shortened for a note.
std::optional<std::string> start_log_error(const FollowedStart& start) {
    if (start.log_file.empty()) return std::nullopt;
    const auto now = platform::file_stamp(start.log_file);
    if (!now) return std::nullopt;
    // A log the start moved aside (past its size limit) begins anew: all of it is the start's.
    const bool same_file = start.log_before && start.log_before->inode == now->inode &&
                           start.log_before->size <= now->size;
    auto appended = platform::read_regular_file_after(
        start.log_file, same_file ? start.log_before->size : 0, start_log_read_bytes);
    if (!appended) return std::nullopt;
    const auto message = logging::last_error_message(core::utf8::lossy(*appended));
    if (!message) return std::nullopt;
    std::string shown = update::clean_text(*message, shown_log_characters);
    if (shown.size() < update::clean_text(*message, shown_log_characters + 1).size()) {
        shown += "\u2026";
    }
    return shown;
}

// The followed start failed: the note says `why`, and under it the start's last logged error.
void start_failed(TrayProgram& tray, std::string why) {
    log().warn("the started tray program failed: {}", why);
    if (auto logged = start_log_error(*tray.followed)) why += "\n" + *logged;
    tray.start_error = std::move(why);
}

}  // namespace

core::Result<platform::Process, std::string> spawn_tray_program() {
    platform::Separation separation;
    separation.null_streams = true;
    separation.own_session = true;
    // The launcher set both for this program's one start; a tray program that kept them would
    // pass them on to every settings window it opens, and choose no back-end of its own.
    if (std::getenv(supervised_variable)) {
        separation.unset_env = {renderer_variable, supervised_variable};
    }
    return spawn_wrenbell({}, separation);
}

core::Result<void, std::string> spawn_sign_in(std::string_view provider) {
    // Our standard error is the pipe a launcher reads until this window ends; a sign-in run (and
    // the browser it starts) may last longer and must not hold it. It logs to wrenbell.log.
    platform::Separation separation;
    separation.null_streams = true;
    auto child = spawn_wrenbell({"--oauth-signin", std::string(provider)}, separation);
    if (!child) return core::fail(std::move(child.error()));
    auto process = std::make_shared<platform::Process>(std::move(*child));
    const int pid = process->pid();
    // Without the thread the process runs on unwatched and is reaped when this program ends.
    (void)platform::spawn_detached_thread(fmt::format("reap-{}", pid),
                                          platform::DEFAULT_THREAD_STACK_BYTES,
                                          [process] { (void)process->wait(); });
    return {};
}

TrayProgram TrayProgram::standard() {
    TrayProgram t;
    t.probe = tray_program_running;
    t.start = []() -> core::Result<EndCheck, std::string> {
        auto child = spawn_tray_program();
        if (!child) return core::fail(std::move(child.error()));
        auto process = std::make_shared<platform::Process>(std::move(*child));
        return EndCheck([process] { return process->try_wait(); });
    };
    return t;
}

void probe_tray_program(SettingsApp& app) {
    TrayProgram& tray = app.tray;
    tray.running = tray.probe();
    std::optional<platform::ExitStatus> followed_end;
    std::erase_if(tray.started, [&](const StartedProgram& program) {
        if (!program.ended) return true;  // nothing can be known of it
        auto end = program.ended();
        if (end && !*end) return false;
        if (end && tray.followed && program.number == tray.followed->number) {
            followed_end = **end;
        }
        return true;  // ended, or nothing more can be known of it
    });
    if (tray.running) tray.start_error.reset();
    if (!tray.followed) return;
    FollowedStart& followed = *tray.followed;
    const auto now = app.clock->monotonic();
    followed.last_look = now;
    followed.lock_seen = followed.lock_seen || tray.running;
    if (followed_end) {
        // Ended while another holds the lock: a second instance, which is no failure.
        if (!tray.running) {
            start_failed(tray, fmt::format("Wren Bell stopped right after it started ({}).",
                                           exit_text(*followed_end)));
        }
        tray.followed.reset();
    } else if (now - followed.since >= tray_start_patience) {
        if (!followed.lock_seen) {
            start_failed(tray, fmt::format("Wren Bell did not start within {} seconds.",
                                           tray_start_patience.count()));
        }
        tray.followed.reset();
    }
}

void start_tray_program(SettingsApp& app) {
    TrayProgram& tray = app.tray;
    if (tray.followed) return;
    FollowedStart followed;
    // The log as it is before the start, so that only what the start writes is read.
    if (auto dir = config::config_dir()) {
        followed.log_file = *dir / "wrenbell.log";
        followed.log_before = platform::file_stamp(followed.log_file);
    }
    auto started = tray.start();
    if (!started) {
        log().warn("could not start the tray program: {}", started.error());
        tray.start_error = fmt::format("Could not start Wren Bell: {}", started.error());
        return;
    }
    followed.number = ++tray.starts;
    followed.since = followed.last_look = app.clock->monotonic();
    tray.started.push_back({followed.number, std::move(*started)});
    tray.followed = std::move(followed);
    tray.start_error.reset();
    request_repaint_after(followed_look_interval);
}

void follow_tray_start(SettingsApp& app) {
    if (!app.tray.followed) return;
    const auto now = app.clock->monotonic();
    if (now - app.tray.followed->last_look >= followed_look_interval) probe_tray_program(app);
    if (!app.tray.followed) return;
    const auto next = app.tray.followed->last_look + followed_look_interval - now;
    request_repaint_after(
        std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(next)));
}

bool tray_note(const Palette& p, std::string_view id, std::string_view message,
               const TrayNoteState& state, float row_height) {
    constexpr float size = text_small;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float right = start.x + width;
    const std::string label = fmt::format("{}##{}", start_button_label, id);
    const float button_w = button_width(label);
    constexpr float button_h = 38.0f;

    const float beside_w = width - style.ItemSpacing.x - button_w;
    const bool beside = beside_w >= narrowest_text_beside;
    const float text_w = beside ? beside_w : width;
    const float text_h = text_size(message, size, false, text_w).y;
    // The line: the text centred on the row's height (or the button's, beside it); the button
    // at its right end, or under the text at its left edge.
    const float line_h = std::max({row_height, text_h, beside ? button_h : 0.0f});
    const float text_top = start.y + (line_h - text_h) / 2.0f;

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(start.x, text_top));
    text_box(message, size, p.secondary_text, text_w);
    note_item(fmt::format("tray note {}", id));

    float bottom = start.y + line_h;
    const ImVec2 button_at = beside ? ImVec2(right - button_w, start.y + (line_h - button_h) / 2.0f)
                                    : ImVec2(start.x, bottom + style.ItemSpacing.y);
    ImGui::SetCursorScreenPos(button_at);
    ImGui::BeginDisabled(state.starting);
    const bool clicked = plain_button(p.heading_text, label) && !state.starting;
    ImGui::EndDisabled();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);

    if (state.start_error && *state.start_error) {
        ImGui::SetCursorScreenPos(ImVec2(start.x, bottom + style.ItemSpacing.y));
        text_box(**state.start_error, size, p.warning, width);
        note_item(fmt::format("tray start error {}", id));
        bottom = ImGui::GetItemRectMax().y;
    }
    // The group spans the whole space, so what follows starts under the lowest part.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, bottom - start.y));
    ImGui::EndGroup();
    return clicked;
}

}  // namespace wrenbell_settings
