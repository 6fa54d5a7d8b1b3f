#include "settings/tray_program.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "core/log.hpp"
#include "platform/settings_window.hpp"
#include "platform/thread.hpp"
#include "settings/app.hpp"
#include "settings/entry.hpp"

namespace wrenbell_settings {
namespace {

// How often an awaited start is looked for.
constexpr auto awaited_probe_interval = std::chrono::milliseconds(200);
// Narrower than this, the note's text goes above its button rather than beside it.
constexpr float narrowest_text_beside = 150.0f;

spdlog::logger& log() { return core::log::target("wrenbell::settings"); }

std::string exit_text(const platform::ExitStatus& status) {
    if (status.signal) return fmt::format("signal {}", *status.signal);
    return fmt::format("exit code {}", status.code);
}

// Text wrapped at `width`, drawn at the cursor as one item of its own size. Drawn straight into
// the list: text placed after a button on its line would move down to the button's baseline.
void wrapped_label(std::string_view s, float size, ImU32 colour, float width) {
    ImFont* f = font(size);
    const ImVec2 box = f->CalcTextSizeA(f->FontSize, FLT_MAX, width, s.data(), s.data() + s.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(box);
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, at, colour, s.data(), s.data() + s.size(),
                                        width);
}

bool tray_program_running() {
    auto dir = config::config_dir();
    return dir && tray::instance_running(*dir);
}

}  // namespace

core::Result<void, std::string> start_wrenbell(const std::vector<std::string>& args, bool detached,
                                               ExitReport on_exit) {
    auto self = platform::current_executable();
    if (!self) return core::fail(std::string("this program's folder is unknown"));
    platform::SpawnOptions options;
    options.program = self->parent_path() / "wrenbell";
    options.args = args;
    platform::Separation separation;
    if (detached) {
        separation.null_streams = true;
        // The launcher set both for this program's one start; a tray program that kept them would
        // pass them on to every settings window it opens, and choose no back-end of its own.
        if (std::getenv(supervised_variable)) {
            separation.unset_env = {renderer_variable, supervised_variable};
        }
    }
    auto child = platform::spawn(options, separation);
    if (!child) {
        return core::fail(
            fmt::format("{} ({})", child.error().message(), options.program.string()));
    }
    auto process = std::make_shared<platform::Process>(std::move(*child));
    const int pid = process->pid();
    // Without the thread the process runs on unwatched and is reaped when this program ends.
    (void)platform::spawn_detached_thread(fmt::format("reap-{}", pid),
                                          platform::DEFAULT_THREAD_STACK_BYTES,
                                          [process, on_exit = std::move(on_exit)] {
                                              auto status = process->wait();
                                              if (status && on_exit) on_exit(*status);
                                          });
    return {};
}

TrayProgram TrayProgram::standard() {
    TrayProgram t;
    t.probe = tray_program_running;
    t.start = [](ExitReport on_exit) { return start_wrenbell({}, true, std::move(on_exit)); };
    return t;
}

void probe_tray_program(SettingsApp& app) {
    TrayProgram& tray = app.tray;
    tray.running = tray.probe();
    if (tray.running) {
        tray.start_error.reset();
        tray.awaited_since.reset();
        return;
    }
    if (!tray.awaited_since) return;
    std::optional<platform::ExitStatus> ended;
    {
        std::lock_guard lock(tray.ends->mutex);
        if (auto it = tray.ends->ended.find(tray.starts); it != tray.ends->ended.end()) {
            ended = it->second;
        }
        tray.ends->ended.clear();
    }
    if (ended) {
        tray.start_error =
            fmt::format("Wren Bell stopped right after it started ({}).", exit_text(*ended));
        tray.awaited_since.reset();
    } else if (app.clock->monotonic() - *tray.awaited_since >= tray_start_patience) {
        tray.awaited_since.reset();
    }
}

void start_tray_program(SettingsApp& app) {
    TrayProgram& tray = app.tray;
    if (tray.awaited_since) return;
    const std::uint64_t number = ++tray.starts;
    auto ends = tray.ends;
    auto started = tray.start([ends, number](const platform::ExitStatus& status) {
        {
            std::lock_guard lock(ends->mutex);
            ends->ended[number] = status;
        }
        platform::wake_settings_window();
    });
    if (!started) {
        log().warn("could not start the tray program: {}", started.error());
        tray.start_error = fmt::format("Could not start Wren Bell: {}", started.error());
        return;
    }
    tray.start_error.reset();
    tray.awaited_since = app.clock->monotonic();
    request_repaint_after(awaited_probe_interval);
}

void follow_tray_start(SettingsApp& app) {
    if (!app.tray.awaited_since) return;
    probe_tray_program(app);
    if (app.tray.awaited_since) request_repaint_after(awaited_probe_interval);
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

    ImFont* f = font(size);
    const auto text_height = [&](float wrap) {
        return f
            ->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, message.data(),
                            message.data() + message.size())
            .y;
    };
    const float beside_w = width - style.ItemSpacing.x - button_w;
    const bool beside = beside_w >= narrowest_text_beside;
    const float text_w = beside ? beside_w : width;
    const float text_h = text_height(text_w);
    // The line: the text centred on the row's height (or the button's, beside it); the button
    // at its right end, or under the text at its left edge.
    const float line_h = std::max({row_height, text_h, beside ? button_h : 0.0f});
    const float text_top = start.y + (line_h - text_h) / 2.0f;

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(start.x, text_top));
    wrapped_label(message, size, p.secondary_text, text_w);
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
        wrapped_label(**state.start_error, size, p.warning, width);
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
