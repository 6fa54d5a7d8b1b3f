// The Sounds section: the chips of both rows, own files through the (stand-in) file dialog and
// the file rule, previews noted for the trim editor's playhead, and, in a process of its own,
// what the sound output really plays for "Test alert sound" and "Play selection".
#include "settings/sounds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "platform/file_dialog.hpp"
#include "settings/harness/page_state.hpp"
#include "settings/harness/ui_harness.hpp"
#include "support/sound_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using namespace std::chrono_literals;
using config::AlertSound;
using config::PopSoundKind;
using settings_test::UiHarness;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::SoundFormat;
using testing_support::TempDir;

// A 500 Hz tone whose amplitude is a quarter of the time into the file: how loud the output is
// where a preview starts and stops tells which stretch of the file played.
float ramp_tone(double t) {
    return static_cast<float>(t / 4 * std::sin(2 * std::numbers::pi * 500 * t));
}

struct SoundsPage {
    ScopedEnv quiet{"SDL_AUDIODRIVER", "dummy"};
    ScopedConfigHome home;
    TempDir files;
    std::optional<SettingsApp> app;
    UiHarness ui{ImVec2(640, 1100)};
    // What the file dialog answers, and the requests it was shown.
    std::optional<std::filesystem::path> answer;
    std::vector<platform::FileDialogRequest> dialogs;

    SoundsPage() {
        app.emplace(settings_test::startup_from_disk(), WindowCommands{});
        platform::set_file_dialog_answer([this](const platform::FileDialogRequest& request) {
            dialogs.push_back(request);
            return answer;
        });
    }
    ~SoundsPage() { platform::set_file_dialog_answer({}); }

    UiHarness::Draw page() {
        return [this] { sounds_section(*app, Palette::dark()); };
    }

    std::filesystem::path sound(const char* name, double seconds = 4.0) {
        const auto path = files / name;
        testing_support::write_sound_file(path, SoundFormat::Wav16, 44'100, 1, seconds, ramp_tone);
        return path;
    }

    config::Config on_disk() { return settings_test::config_on_disk(); }
};

TEST(SoundsSection, OwnFileChipAsksForAFileFirst) {
    SoundsPage page;
    page.app->config.alert_sound = AlertSound::Chime;
    page.ui.click("Reminder sound: Your own file", page.page());
    ASSERT_EQ(page.dialogs.size(), 1u);
    // One filter over the same list the note names.
    ASSERT_EQ(page.dialogs[0].filters.size(), 1u);
    EXPECT_EQ(page.dialogs[0].filters[0].name, "Sound");
    EXPECT_EQ(page.dialogs[0].filters[0].extensions,
              (std::vector<std::string>{"wav", "ogg", "mp3"}));
    EXPECT_EQ(page.dialogs[0].title, "");
    // Cancelled: nothing changes.
    EXPECT_EQ(page.app->config.alert_sound, AlertSound::Chime);
    EXPECT_FALSE(page.app->config.alert_sound_file);

    page.app->config.alert_sound_start = 2.0f;
    page.app->config.alert_sound_secs = 2.5f;
    page.answer = page.sound("bell.WAV");
    page.ui.click("Reminder sound: Your own file", page.page());
    const auto saved = page.on_disk();
    EXPECT_EQ(saved.alert_sound, AlertSound::Custom);
    EXPECT_EQ(saved.alert_sound_file, page.answer);
    EXPECT_EQ(saved.alert_sound_start, 0.0f);
    EXPECT_EQ(saved.alert_sound_secs, 2.5f);
    // With a file stored, the chip only switches to it.
    page.app->config.alert_sound = AlertSound::Off;
    page.ui.click("Reminder sound: Your own file", page.page());
    EXPECT_EQ(page.dialogs.size(), 2u);
    EXPECT_EQ(page.app->config.alert_sound, AlertSound::Custom);
}

TEST(SoundsSection, RefusedFilesLeaveTheSettingsAndShowWhy) {
    SoundsPage page;
    std::ofstream(page.files / "song.flac") << "fLaC";
    std::ofstream(page.files / "empty.mp3");
    const struct {
        const char* chip;
        const char* file;
        const char* message;
    } cases[] = {
        {"Reminder sound: Your own file", "song.flac", "Choose a .wav, .ogg or .mp3 file"},
        {"Pop sound: Your own file", "empty.mp3", "That file is empty"},
        {"Pop sound: Your own file", "gone.wav", "That file is empty"},
    };
    const config::Config before = page.app->config;
    for (const auto& c : cases) {
        page.answer = page.files / c.file;
        page.ui.click(c.chip, page.page());
        EXPECT_EQ(page.app->sound_file_error, c.message) << c.file;
        EXPECT_EQ(page.app->config, before) << c.file;
    }
    // A cancelled dialog keeps the message; an accepted file clears it.
    page.answer.reset();
    page.ui.click("Pop sound: Your own file", page.page());
    EXPECT_TRUE(page.app->sound_file_error);
    page.answer = page.sound("pop.ogg.wav", 1.0);
    page.ui.click("Pop sound: Your own file", page.page());
    EXPECT_FALSE(page.app->sound_file_error);
    EXPECT_TRUE(page.app->config.pop_sound);
    EXPECT_EQ(page.app->config.pop_sound_kind, PopSoundKind::Custom);
}

TEST(SoundsSection, ChoosingTheSameFileReadsItAgain) {
    SoundsPage page;
    const auto path = page.sound("alert.wav");
    auto& c = page.app->config;
    c.alert_sound = AlertSound::Custom;
    c.alert_sound_file = path;
    page.app->waveform_cache.waveforms.insert_or_assign(path, trim::WaveformFailed{"stale"});
    page.answer = path;
    page.ui.click("Choose file\u2026", page.page());
    const auto& entry = page.app->waveform_cache.waveforms.at(path);
    EXPECT_FALSE(std::holds_alternative<trim::WaveformFailed>(entry));
}

TEST(SoundsSection, ChipsAndTestButtons) {
    SoundsPage page;
    auto& c = page.app->config;
    page.ui.click("Reminder sound: Bell", page.page());
    EXPECT_EQ(page.on_disk().alert_sound, AlertSound::Bell);
    EXPECT_TRUE(page.ui.item("Test alert sound"));
    page.ui.click("Pop sound: Click", page.page());
    EXPECT_TRUE(page.on_disk().pop_sound);
    EXPECT_EQ(page.on_disk().pop_sound_kind, PopSoundKind::Click);
    page.ui.click("Pop sound: Off", page.page());
    EXPECT_FALSE(page.on_disk().pop_sound);
    EXPECT_EQ(c.pop_sound_kind, PopSoundKind::Click);  // kept for switching back
    EXPECT_EQ(sound_limits_note(),
              "Custom file: wav, ogg, mp3, up to 5 MB. Only the first 10 seconds play.");
}

TEST(SoundsSection, AFileShorterThanTheShortestSelectionIsSavedAtMostOnce) {
    // Stored by an earlier window (its own length) or still the length of an earlier file.
    for (const float stored : {0.2f, 3.0f}) {
        SoundsPage page;
        config::Config c = page.on_disk();
        c.alert_sound = AlertSound::Custom;
        c.alert_sound_file = page.sound("blip.wav", 0.2);
        c.alert_sound_secs = stored;
        ASSERT_TRUE(config::save(c).has_value());
        // The window opens on what loading makes of the file, as the tray program does.
        page.app.emplace(settings_test::startup_from_disk(), WindowCommands{});
        EXPECT_EQ(page.app->config.alert_sound_secs, stored);

        auto stamp = config::file_stamp();
        int writes = 0;
        auto frame = [&] {
            page.ui.frame(page.page());
            const auto now = config::file_stamp();
            if (now != stamp) ++writes;
            stamp = now;
        };
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!page.ui.item("waveform") && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
            frame();
        }
        ASSERT_TRUE(page.ui.item("waveform")) << stored;
        for (int i = 0; i < 20; ++i) frame();
        EXPECT_EQ(writes, stored == 3.0f ? 1 : 0) << stored;
        EXPECT_NEAR(page.on_disk().alert_sound_secs, 0.2f, 1e-4f) << stored;
    }
}

TEST(SoundsSection, OwnFilePreviewsAreNotedForThePlayhead) {
    SoundsPage page;
    const auto path = page.sound("alert.wav", 20.0);
    auto& c = page.app->config;
    c.alert_sound = AlertSound::Custom;
    c.alert_sound_file = path;
    const struct {
        float start, secs, volume;
        trim::Selection played;
    } cases[] = {
        {-1.0f, 25.0f, 0.5f, {0.0f, 10.0f}},
        {3.0f, 0.0f, 0.5f, {3.0f, 0.5f}},
        {1.0f, 2.0f, 0.0f, {1.0f, 2.0f}},  // noted even when the volume leaves nothing to hear
    };
    for (const auto& row : cases) {
        c.alert_sound_start = row.start;
        c.alert_sound_secs = row.secs;
        c.sound_volume = row.volume;
        page.app->waveform_cache.playbacks.clear();
        // Straight through the test button: the trim editor would first fit the stored values.
        page.app->waveform_cache.waveforms.insert_or_assign(path,
                                                            trim::WaveformFailed{"not shown here"});
        page.ui.click("Test alert sound", page.page());
        const auto& noted = page.app->waveform_cache.playbacks.at(path);
        EXPECT_EQ(noted.start, row.played.start) << row.start;
        EXPECT_EQ(noted.length, row.played.length) << row.secs;
    }
    // Built-in sounds have no playhead.
    page.app->waveform_cache.playbacks.clear();
    page.ui.click("Reminder sound: Drop", page.page());
    EXPECT_TRUE(page.app->waveform_cache.playbacks.empty());
}

// ---- What the output plays, through SDL's "disk" driver, which writes every sample the device
// would play to a file. In a process of its own: the audio thread lives as long as its process.

std::vector<float> read_floats(const std::filesystem::path& path, std::size_t from_byte = 0) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (from_byte > bytes.size()) from_byte = bytes.size();
    std::vector<float> out((bytes.size() - from_byte) / sizeof(float));
    std::memcpy(out.data(), bytes.data() + from_byte, out.size() * sizeof(float));
    return out;
}

std::size_t size_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// Loudest sample of each 10 ms of stereo 48 kHz output.
std::vector<float> loudness(const std::vector<float>& samples) {
    std::vector<float> out;
    for (std::size_t i = 0; i + 960 <= samples.size(); i += 960) {
        float peak = 0;
        for (std::size_t j = i; j < i + 960; ++j) peak = std::max(peak, std::fabs(samples[j]));
        out.push_back(peak);
    }
    return out;
}

// Test, a drag and "Play selection" on the section with the disk driver writing to `raw`;
// 0 when the output held what each should play.
int play_and_listen(const std::filesystem::path& raw) {
    SoundsPage page;
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    auto& c = page.app->config;
    c.alert_sound = AlertSound::Custom;
    c.alert_sound_file = page.sound("ramp.wav", 4.0);
    c.alert_sound_start = 0.0f;
    c.alert_sound_secs = 1.0f;
    c.sound_volume = 1.0f;
    auto wait = [&](std::chrono::milliseconds how_long) {
        const auto until = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < until) {
            page.ui.frame(page.page());
            std::this_thread::sleep_for(10ms);
        }
    };
    wait(300ms);  // the waveform is read
    bool ok = true;
    auto check = [&](bool good, const char* what) {
        if (!good) std::fprintf(stderr, "failed: %s\n", what);
        ok = ok && good;
    };

    // "Test alert sound": the first second of the file, not silent.
    page.ui.click("Test alert sound", page.page());
    wait(1600ms);
    const auto first = loudness(read_floats(raw));
    const float first_peak = first.empty() ? 0 : *std::max_element(first.begin(), first.end());
    check(first_peak > 0.2f && first_peak < 0.3f, "test sound plays up to 1 s in");

    // A drag to three quarters of the strip centres the second on 3 s; its end plays it.
    const auto strip = page.ui.find("waveform");
    page.ui.drag("waveform", ImVec2(strip.min.x + 0.75f * strip.width(), strip.centre().y),
                 page.page());
    check(std::fabs(c.alert_sound_start - 2.5f) < 0.05f, "drag moved the selection");
    wait(1600ms);

    // "Play selection" plays 2.5 s to 3.5 s of the file, and nothing more.
    const std::size_t mark = size_of(raw);
    page.ui.click("Play selection", page.page());
    wait(1600ms);
    const auto played = loudness(read_floats(raw, mark));
    std::size_t a = played.size(), b = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (played[i] > 0.05f) {
            a = std::min(a, i);
            b = i;
        }
    }
    check(a < played.size(), "the selection is heard");
    if (a < played.size()) {
        std::fprintf(stderr, "selection: %zu..%zu (10 ms), %.3f .. %.3f\n", a, b,
                     static_cast<double>(played[a + 1]), static_cast<double>(played[b - 1]));
        check(b - a >= 95 && b - a <= 105, "one second long");
        check(std::fabs(played[a + 1] - 0.625f) < 0.03f, "starts 2.5 s into the file");
        check(std::fabs(played[b - 1] - 0.875f) < 0.03f, "ends 3.5 s into the file");
    }
    return ok ? 0 : 1;
}

TEST(SoundsSectionOutput, TestAndPlaySelectionPlayWhatIsChosen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto raw = dir / "device.raw";
    ScopedEnv file("SDL_DISKAUDIOFILE", raw.string());
    EXPECT_EXIT(std::_Exit(play_and_listen(raw)), testing::ExitedWithCode(0), "");
}

}  // namespace
