// Opens the settings window on one page or wizard step, so each can be looked at and
// photographed; the configuration is the user's (XDG_CONFIG_HOME), as for the program itself.
//   settings_page_view [--view=settings|help|updates|setup] [--step=0..4] [--height=POINTS]
//                      [--calendar-sample]
// The renderer is chosen by WRENBELL_RENDERER and the log levels by WRENBELL_LOG, as for the
// program itself (bench/measure_settings.sh counts the frames of a wizard step through them).
// --calendar-sample shows a Google account with its calendar checklist loaded and a Microsoft
// account whose list failed, in place of the configured sources; no request leaves the computer.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "config/source_status.hpp"
#include "core/log.hpp"
#include "settings/entry.hpp"

namespace {

int number_after(std::string_view arg, std::string_view prefix) {
    int value = 0;
    const auto rest = arg.substr(prefix.size());
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value;
}

// Two accounts with their calendar choice open.
void show_calendar_sample(wrenbell_settings::StartupData& data,
                          wrenbell_settings::WindowOptions& options) {
    using namespace wrenbell_settings;
    data.config.calendar_sources = {
        config::ConfiguredCalendarSource{config::OAuthSource{"google", "ada@example.com", true}},
        config::ConfiguredCalendarSource{config::OAuthSource{"microsoft", "ada@example.org", true}},
    };
    std::vector<CalendarChoice> google = {
        {"ada@example.com", "Ada Lovelace", true, true},
        {"team", "Analytical Engine team", false, true},
        {"birthdays", "Birthdays", false, false},
        {"family", "family", false, true},
        {"lectures", "Lectures at the Royal Society", false, false},
        {"reading", "Reading group", false, false},
        {"travel", "Travel", false, true},
        {"notes", "Notes on the Menabrea paper", false, false},
    };
    std::stable_sort(google.begin(), google.end(), calendar_choice::list_order);
    const auto step = options.prepare;
    options.prepare = [step, google](SettingsApp& app) {
        step(app);
        auto& lists = app.calendars.calendar_lists;
        lists["google:ada@example.com"] = {true, CalendarListState::Loaded{google}};
        lists["microsoft:ada@example.org"] = {
            true, CalendarListState::Failed{calendar_choice::failure_message(
                      "microsoft", "microsoft oauth error: token refresh failed with status 400: "
                                   "{\"error\":\"invalid_grant\"}")}};
    };
}
}  // namespace

int main(int argc, char** argv) {
    using namespace wrenbell_settings;
    StartupData data;
    std::uint32_t step = 0;
    WindowOptions options;
    bool calendar_sample = false;
    for (std::string_view arg : std::vector<std::string_view>(argv + 1, argv + argc)) {
        if (arg == "--view=help") data.view = View::help;
        if (arg == "--view=updates") data.view = View::updates;
        if (arg == "--view=setup") data.view = View::setup;
        if (arg.starts_with("--step="))
            step = static_cast<std::uint32_t>(number_after(arg, "--step="));
        if (arg.starts_with("--height=")) options.height = number_after(arg, "--height=");
        if (arg == "--calendar-sample") calendar_sample = true;
    }
    auto loaded = config::load();
    data.config = loaded ? std::move(*loaded) : config::Config{};
    data.config_stamp = config::file_stamp();
    data.statuses = source_status::load_all();
    options.prepare = [step](SettingsApp& app) { app.setup_step = step; };
    if (calendar_sample) show_calendar_sample(data, options);
    const char* log_levels = std::getenv(logging::filter_variable);
    const auto filter = logging::parse_level_filter(log_levels ? log_levels : "warn");
    core::log::set_levels([filter](std::string_view target) { return filter.level_for(target); });
    const char* renderer = std::getenv(renderer_variable);
    auto renderers = platform::renderers_from_variable(
        renderer ? std::optional<std::string>(renderer) : std::nullopt);
    if (!renderers) {
        std::fprintf(stderr, "settings_page_view: %s\n", renderers.error().c_str());
        return 1;
    }
    if (auto ran = run_window(std::move(data), *renderers, options); !ran) {
        std::fprintf(stderr, "settings_page_view: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}
