#include "settings/entry.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "build_settings.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/png.hpp"
#include "core/sleeper.hpp"
#include "platform/crash.hpp"
#include "platform/fs.hpp"
#include "platform/process_info.hpp"
#include "platform/settings_window.hpp"
#include "platform/thread.hpp"
#include "settings/app.hpp"
#include "settings/instance.hpp"
#include "settings/textures.hpp"
#include "tray/settings_launcher.hpp"
#include "tray/startup.hpp"
#include "tray/updater.hpp"

namespace assets {
extern const unsigned char settings_icon_png[];
extern const std::size_t settings_icon_png_size;
}  // namespace assets

namespace wrenbell_settings {
namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Body of the focus watcher: every 300 ms, a changed focus text brings the window forward and
// wakes the frame loop, which then takes the view request itself.
[[noreturn]] void watch_focus_requests() {
    auto last = instance::read_focus_request();
    while (true) {
        core::system_sleeper().sleep_for(std::chrono::milliseconds(300));
        auto now = instance::read_focus_request();
        if (now != last) {
            last = std::move(now);
            platform::focus_settings_window();
            platform::wake_settings_window();
        }
    }
}

// The painter's textures, made by the window's renderer.
class WindowTextures final : public TextureHost {
  public:
    ImTextureID create_texture(const Image& image) override {
        return platform::create_settings_texture(image.rgba.data(), image.width, image.height);
    }
    void destroy_texture(ImTextureID texture) override {
        platform::destroy_settings_texture(texture);
    }
};

std::optional<ImVec2> window_screen_size() {
    auto size = platform::settings_window_screen_size();
    if (!size) return std::nullopt;
    return ImVec2(size->first, size->second);
}

}  // namespace

std::string start_failure_text(std::string_view error) {
    return fmt::format(
        "The Settings window failed to start.\n\n{}\n\nPlease email this message to {}.", error,
        build_settings::support_email);
}

void report_start_failure(std::string_view error) {
    (void)platform::write_standard_error(fmt::format("wrenbell-settings: could not start: {}\n", error));
    if (std::getenv(supervised_variable)) return;
    platform::show_settings_error_box("Wren Bell Settings could not start",
                                      start_failure_text(error));
}

void on_panic(const logging::CrashInfo& info) {
    const auto text = logging::crash_description(info);
    if (platform::crash::on_main_thread()) {
        report_start_failure(text);
    } else {
        (void)platform::write_standard_error(fmt::format("wrenbell-settings: {}\n", text));
    }
}

core::Result<void, std::string> run_window(StartupData data,
                                           const std::vector<platform::SettingsRenderer>& renderers,
                                           const WindowOptions& options) {
    auto icon = core::decode_png({assets::settings_icon_png, assets::settings_icon_png_size});
    WRENBELL_INVARIANT(icon.has_value(), "embedded settings icon PNG should decode");

    const std::string app_id = std::string(build_settings::app_id_prefix) + ".wrenbell.settings";
    if (auto media = platform::init_media(app_id); !media) return core::fail(media.error());

    platform::SettingsWindowSpec spec;
    spec.title = "Wren Bell - Settings";
    spec.icon_rgba = std::move(icon->pixels);
    spec.icon_width = icon->width;
    spec.icon_height = icon->height;
    if (options.height > 0) spec.height = options.height;

    std::optional<SettingsApp> app;
    ImGuiStyle dark_style = themed_style(true);
    ImGuiStyle light_style = themed_style(false);
    apply_style_tweaks(dark_style);
    apply_style_tweaks(light_style);
    bool watcher_started = false;
    std::optional<bool> styled_dark;

    platform::SettingsWindowHooks hooks;
    WindowTextures textures;
    set_texture_host(&textures);
    hooks.setup = [&](ImGuiIO& io) {
        load_fonts(io);
        styled_dark.reset();
        if (!app) {
            app.emplace(std::move(data),
                        WindowCommands{platform::raise_settings_window,
                                       platform::desktop_prefers_dark, window_screen_size});
            if (options.prepare) options.prepare(*app);
        }
        if (!watcher_started) {
            // Without it a second start cannot bring this window forward; the window still works.
            if (auto started = platform::spawn_detached_thread(
                    "settings-focus", platform::DEFAULT_THREAD_STACK_BYTES, watch_focus_requests);
                !started) {
                core::log::target("wrenbell::settings")
                    .warn("could not watch for focus requests: {}", started.error());
            }
            watcher_started = true;
        }
    };
    hooks.frame = [&] {
        if (styled_dark != app->dark_theme) {
            ImGui::GetStyle() = app->dark_theme ? dark_style : light_style;
            styled_dark = app->dark_theme;
        }
        app->update();
    };
    hooks.next_frame = [] { return take_repaint_deadline(); };
    hooks.teardown = [] { forget_context_state(ImGui::GetCurrentContext()); };

    auto ran = platform::run_settings_window(spec, renderers, hooks);
    set_texture_host(nullptr);
    return ran;
}

int main(const std::vector<std::string>& args) {
    // Standard error is a pipe to the tray program that started this window, which may end (or
    // be ended) while the window stays open: a later warning must not end the window with it.
    platform::ignore_broken_pipes();
    logging::install_panic_hook();
    logging::set_after_panic(on_panic);
    // The window is the settings program's voice: only warnings and errors reach standard error
    // (where the tray program's launcher reads them), unless WRENBELL_LOG asks for more.
    const auto filter = logging::parse_level_filter(
        environment(logging::filter_variable).value_or("warn"));
    core::log::set_levels([filter](std::string_view target) { return filter.level_for(target); });

    // One window per user: a second start hands its request to the first and ends.
    std::optional<std::filesystem::path> folder;
    std::optional<platform::FileLock> lock;
    if (auto dir = config::config_dir()) {
        folder = *dir;
        auto outcome = instance::try_lock_file(*dir, instance::lock_file_name);
        if (std::holds_alternative<instance::HeldElsewhere>(outcome)) {
            forward_to_running_instance(*dir, args, std::chrono::system_clock::now(),
                                        platform::process_id());
            return 0;
        }
        if (auto* acquired = std::get_if<instance::Acquired>(&outcome)) {
            lock = std::move(acquired->lock);
        } else if (auto* failed = std::get_if<instance::Failed>(&outcome)) {
            core::log::target("wrenbell::settings")
                .warn("could not take {}: {} - continuing", instance::lock_file_name,
                      failed->error.message());
        }
    }
    // A back-end this system does not have fails at once, so the tray program's launcher can
    // try the next one.
    auto renderers = platform::renderers_from_variable(environment(renderer_variable));
    if (!renderers) {
        report_start_failure(renderers.error());
        return 1;
    }

    // A request left from an earlier forwarder must not switch the page later.
    (void)instance::take_view_request();

    // Temporary files of a save that was cut short (of either program) go, as at the tray
    // program's start.
    tray::delete_stale_temporaries();

    StartupData data;
    data.view = first_view(view_argument(args), folder, updater::updates_available_in_build());
    auto loaded = config::load();
    if (loaded) {
        data.config = std::move(*loaded);
    } else {
        // The window shows why and writes nothing over the file until it loads.
        data.config_error = loaded.error().text();
    }
    data.config_stamp = config::file_stamp();
    data.statuses = source_status::load_all();

    if (auto ran = run_window(std::move(data), *renderers, WindowOptions{}); !ran) {
        report_start_failure(ran.error());
        return 1;
    }
    return 0;
}

}  // namespace wrenbell_settings
