// A settings section over a real SettingsApp in a private configuration folder, drawn in the
// headless harness: what the section tests click and read back from config.toml.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "platform/lock.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

namespace settings_test {

struct SectionPage {
    using Section = std::function<void(wrenbell_settings::SettingsApp&,
                                       const wrenbell_settings::Palette&)>;

    testing_support::ScopedConfigHome home;
    std::optional<wrenbell_settings::SettingsApp> app;
    std::optional<UiHarness> ui;
    Section section;

    // Starts from `settings`, written to config.toml first.
    SectionPage(Section s, const config::Config& settings = {},
                wrenbell_settings::WindowCommands commands = {}, ImVec2 size = ImVec2(640, 1400))
        : section(std::move(s)) {
        EXPECT_TRUE(config::save(settings).has_value());
        wrenbell_settings::StartupData data;
        data.config = settings;
        data.config_stamp = config::file_stamp();
        app.emplace(std::move(data), std::move(commands));
        ui.emplace(size);
    }

    std::function<void()> draw() {
        return [this] { section(*app, wrenbell_settings::Palette::dark()); };
    }
    void frame() { ui->frame(draw()); }
    void click(std::string_view name) { ui->click(name, draw()); }
    void type_into(std::string_view field, std::string_view text) {
        click(field);
        ui->type(text, draw());
    }
    // Dates config.toml back a day, so that config_written() tells whether a later save wrote it.
    void age_config_file() {
        const auto file = home.data_dir() / "config.toml";
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) -
                                                   std::chrono::hours(24));
    }
    bool config_written() const {
        const auto age = std::filesystem::file_time_type::clock::now() -
                         std::filesystem::last_write_time(home.data_dir() / "config.toml");
        return age < std::chrono::hours(1);
    }

    // Holds the tray program's lock the way a running tray program does, and lets the window see
    // it at once (it would at its next reload).
    void tray_program_runs() {
        auto lock = platform::try_lock_file(home.data_dir() / tray::instance_lock_file);
        EXPECT_TRUE(lock.has_value());
        if (lock) tray_lock = std::move(*lock);
        wrenbell_settings::probe_tray_program(*app);
    }
    platform::FileLock tray_lock;

    // The configuration as it is on disk now.
    config::Config on_disk() const {
        auto loaded = config::load();
        EXPECT_TRUE(loaded.has_value());
        return loaded.value_or(config::Config{});
    }
};

}  // namespace settings_test
