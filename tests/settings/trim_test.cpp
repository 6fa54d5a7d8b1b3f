// The trim editor: waveforms decoded from real files in the three formats, the selection rules
// (fitting, chips, nudges, pointer), the time line, and decoding that never holds up a frame.
#include "settings/trim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "settings/harness/ui_harness.hpp"
#include "support/manual_clock.hpp"
#include "support/sound_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using namespace std::chrono_literals;
using settings_test::UiHarness;
using testing_support::SoundFormat;
using testing_support::TempDir;
using trim::Selection;

// A 500 Hz tone whose amplitude is half the time into the file, capped at 1.
float rising_tone(double t) {
    return static_cast<float>(std::min(t / 2, 1.0) * std::sin(2 * std::numbers::pi * 500 * t));
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DecodeWaveform, PeaksOfEvery10msInEachFormat) {
    TempDir dir;
    const struct {
        const char* name;
        SoundFormat format;
        int rate;
        int channels;
        double seconds;
        std::size_t bucket;  // interleaved samples per peak
    } cases[] = {
        {"mono.wav", SoundFormat::Wav16, 44'100, 1, 1.0, 441},
        {"stereo.wav", SoundFormat::Wav16, 48'000, 2, 1.5, 960},
        {"tone.ogg", SoundFormat::OggVorbis, 44'100, 2, 1.5, 882},
        {"tone.mp3", SoundFormat::Mp3, 44'100, 1, 1.5, 441},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        testing_support::write_sound_file(path, c.format, c.rate, c.channels, c.seconds,
                                          rising_tone);
        const auto reply = trim::read_waveform(path);
        ASSERT_TRUE(std::holds_alternative<trim::Waveform>(reply)) << std::get<std::string>(reply);
        const auto& w = std::get<trim::Waveform>(reply);
        // Lossy formats add a little silence at the ends.
        const bool exact = c.format == SoundFormat::Wav16;
        EXPECT_NEAR(w.duration, c.seconds, exact ? 1e-4 : 0.1);
        const double samples = static_cast<double>(w.duration) * c.rate * c.channels;
        EXPECT_EQ(w.peaks.size(), static_cast<std::size_t>(std::ceil(samples / c.bucket - 1e-6)));
        // The loudness follows the tone's rise: a quarter of the way, and near the end.
        const auto at = [&](double t) { return w.peaks[static_cast<std::size_t>(t * 100)]; };
        EXPECT_NEAR(at(0.5), 0.25, 0.05);
        EXPECT_NEAR(at(c.seconds - 0.2), (c.seconds - 0.2) / 2, 0.06);
        for (float p : w.peaks) EXPECT_LE(p, 1.0f);
    }
}

TEST(DecodeWaveform, FailuresAreMessagesForTheUser) {
    TempDir dir;
    write_bytes(dir / "notes.txt", "hello");
    write_bytes(dir / "empty.wav", "");
    write_bytes(dir / "text.wav", std::string(2000, 'x'));
    write_bytes(dir / "big.mp3", std::string(5 * 1024 * 1024 + 1, '\0'));
    // A well-formed file with no samples at all: nothing to show, and no length to divide by.
    testing_support::write_sound_file(dir / "silent.wav", SoundFormat::Wav16, 8000, 1, 0.0,
                                      rising_tone);
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"notes.txt", "Choose a .wav, .ogg or .mp3 file"},
        {"empty.wav", "That file is empty"},
        {"big.mp3", "That file is larger than 5 MB"},
        {"text.wav", "The format of the data has not been recognized."},
        {"silent.wav", "That file is empty"},
        {"missing.wav", std::make_error_code(std::errc::no_such_file_or_directory).message()},
    };
    for (const auto& c : cases) {
        const auto reply = trim::read_waveform(dir / c.name);
        ASSERT_TRUE(std::holds_alternative<std::string>(reply)) << c.name;
        EXPECT_EQ(std::get<std::string>(reply), c.message) << c.name;
    }
}

TEST(TrimSelection, NormalisedAndFitted) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const struct {
        float start, length, duration;
        Selection want;
    } cases[] = {
        {1.0f, 2.0f, 10.0f, {1.0f, 2.0f}},
        {0.0f, 3.0f, 1.2f, {0.0f, 1.2f}},      // a short file is selected whole
        {9.0f, 3.0f, 10.0f, {7.0f, 3.0f}},     // the end stays inside the file
        {-2.0f, 25.0f, 60.0f, {0.0f, 10.0f}},  // 0.5 ..= 10 seconds, never before the start
        {1.0f, 0.2f, 60.0f, {1.0f, 0.5f}},
        {nan, nan, 60.0f, {0.0f, 3.0f}},
        {inf, inf, 60.0f, {0.0f, 3.0f}},   // infinities are not numbers either
        {4.0f, 2.0f, 0.0f, {0.0f, 2.0f}},  // no length to fit into
    };
    for (const auto& c : cases) {
        const auto got = trim::fitted(trim::normalised(c.start, c.length), c.duration);
        EXPECT_FLOAT_EQ(got.start, c.want.start) << c.start << " " << c.length << " " << c.duration;
        EXPECT_FLOAT_EQ(got.length, c.want.length) << c.start << " " << c.length;
    }
}

TEST(TrimSelection, TimeLineAndBars) {
    const struct {
        float seconds;
        const char* text;
    } times[] = {{61.25f, "1:01.3"}, {0.04f, "0:00.0"}, {1.5f, "0:01.5"},
                 {62.3f, "1:02.3"},  {-3.0f, "0:00.0"}, {600.0f, "10:00.0"}};
    for (const auto& t : times) EXPECT_EQ(trim::format_clock(t.seconds), t.text) << t.seconds;

    EXPECT_TRUE(trim::bar_heights({0.5f, 0.25f}, 0).empty());
    EXPECT_TRUE(trim::bar_heights({}, 10).empty());
    // Each bar takes the loudest of its share, scaled to the loudest bar.
    EXPECT_EQ(trim::bar_heights({0.1f, 0.4f, 0.2f, 0.2f}, 2), (std::vector<float>{1.0f, 0.5f}));
    // More bars than peaks: each bar still takes a peak.
    EXPECT_EQ(trim::bar_heights({0.2f, 0.4f}, 4), (std::vector<float>{0.5f, 0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(trim::bar_heights({0.0f, 0.0f}, 2), (std::vector<float>{0.0f, 0.0f}));
}

// The editor on a page, over one file and its stored selection.
struct TrimPage {
    TempDir dir;
    testing_support::ManualClock clock;
    trim::WaveformCache cache;
    std::filesystem::path path;
    float start = 0.0f;
    float length = 3.0f;
    trim::PanelResult last;
    UiHarness ui;

    explicit TrimPage(double seconds, const char* name = "tone.wav") : path(dir / name) {
        set_kit_clock(&clock);
        if (seconds >= 0) {
            testing_support::write_sound_file(path, SoundFormat::Wav16, 8000, 1, seconds,
                                              rising_tone);
        }
    }
    ~TrimPage() { set_kit_clock(nullptr); }

    UiHarness::Draw page() {
        return
            [this] { last = trim::sound_trim_panel(Palette::dark(), cache, path, start, length); };
    }

    bool loading() const {
        auto it = cache.waveforms.find(path);
        return it == cache.waveforms.end() ||
               std::holds_alternative<trim::WaveformLoading>(it->second);
    }

    // Frames until the worker has replied; the reply is taken in the last of them.
    void wait_for_reply() {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        ui.frame(page());
        while (loading() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
            ui.frame(page());
        }
        ASSERT_FALSE(loading());
    }

    ImVec2 strip_at(float fraction) {
        const auto strip = ui.find("waveform");
        return ImVec2(strip.min.x + fraction * strip.width(), strip.centre().y);
    }
};

TEST(TrimPanel, AShortFileIsSelectedWholeAndOnlyItsChipsShow) {
    TrimPage page(1.2);
    page.wait_for_reply();
    EXPECT_TRUE(page.last.changed);
    EXPECT_FALSE(page.last.play);
    EXPECT_NEAR(page.length, 1.2f, 1e-4f);
    EXPECT_EQ(page.start, 0.0f);
    EXPECT_TRUE(page.ui.item("1 s"));
    for (const char* chip : {"2 s", "3 s", "5 s", "10 s"}) EXPECT_FALSE(page.ui.item(chip)) << chip;
    // Written back once; the next frame has nothing to correct.
    page.ui.frame(page.page());
    EXPECT_FALSE(page.last.changed);
}

TEST(TrimPanel, AFileShorterThanTheShortestSelectionSettlesOnTheWholeFile) {
    TrimPage page(0.2);
    page.wait_for_reply();
    EXPECT_TRUE(page.last.changed);
    EXPECT_NEAR(page.length, 0.2f, 1e-4f);
    EXPECT_EQ(page.start, 0.0f);
    // Written back once: no later frame corrects it again, nor does a nudge, which has nowhere
    // to go and plays the whole file.
    bool changed = false;
    bool played = false;
    auto watch = [&] {
        page.page()();
        changed |= page.last.changed;
        played |= page.last.play;
    };
    for (int frame = 0; frame < 3; ++frame) page.ui.frame(watch);
    page.ui.click("+0.5 s", watch);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(played);
    EXPECT_NEAR(page.length, 0.2f, 1e-4f);
    EXPECT_EQ(page.start, 0.0f);
}

TEST(TrimPanel, ChipsReachTheEndOfTheFile) {
    TrimPage page(4.97);
    page.start = 2.0f;
    page.length = 2.0f;
    page.wait_for_reply();
    EXPECT_TRUE(page.ui.item("5 s"));
    EXPECT_FALSE(page.ui.item("10 s"));
    page.ui.click("5 s", page.page());
    EXPECT_NEAR(page.length, 4.97f, 1e-3f);
    EXPECT_EQ(page.start, 0.0f);
    page.ui.click("1 s", page.page());
    EXPECT_FLOAT_EQ(page.length, 1.0f);
}

TEST(TrimPanel, PointerCentresTheSelectionAndAsksToPlay) {
    TrimPage page(8.0);
    page.length = 2.0f;
    page.wait_for_reply();
    bool played = false;
    auto watch = [&] {
        page.page()();
        played |= page.last.play;
    };
    page.ui.click_at(page.strip_at(0.02f), watch);
    EXPECT_EQ(page.start, 0.0f);  // as far left as it goes
    EXPECT_TRUE(played);
    page.ui.click_at(page.strip_at(0.99f), watch);
    EXPECT_FLOAT_EQ(page.start + page.length, 8.0f);  // its end on the file's end
    page.ui.click_at(page.strip_at(0.5f), watch);
    EXPECT_NEAR(page.start, 3.0f, 0.05f);

    // A drag moves the selection with the pointer, and its end plays it.
    played = false;
    page.ui.drag("waveform", page.strip_at(0.75f), watch);
    EXPECT_NEAR(page.start, 5.0f, 0.05f);
    EXPECT_TRUE(played);
}

TEST(TrimPanel, NudgesStayInsideTheFile) {
    TrimPage page(4.0);
    page.start = 0.3f;
    page.length = 2.0f;
    page.wait_for_reply();
    page.ui.click("\u22120.5 s", page.page());
    EXPECT_EQ(page.start, 0.0f);
    for (int i = 0; i < 6; ++i) page.ui.click("+0.5 s", page.page());
    EXPECT_FLOAT_EQ(page.start, 2.0f);  // the end never passes 4.0
    const float before = page.start;
    bool played = false;
    page.ui.click("Play selection", [&] {
        page.page()();
        played |= page.last.play;
    });
    EXPECT_TRUE(played);
    EXPECT_EQ(page.start, before);
}

TEST(TrimPanel, AFailedFileShowsOnlyItsMessage) {
    TrimPage page(-1, "song.flac");
    write_bytes(page.path, "fLaC");
    page.start = 4.0f;
    page.wait_for_reply();
    EXPECT_FALSE(page.last.changed);
    EXPECT_EQ(std::get<trim::WaveformFailed>(page.cache.waveforms.at(page.path)).message,
              "Choose a .wav, .ogg or .mp3 file");
    EXPECT_FALSE(page.ui.item("waveform"));
    EXPECT_FALSE(page.ui.item("Play selection"));
    EXPECT_EQ(page.start, 4.0f);  // the stored selection is left alone
}

TEST(TrimPanel, PlayheadLastsAsLongAsThePreview) {
    TrimPage page(4.0);
    page.start = 1.0f;
    page.length = 1.0f;
    page.wait_for_reply();
    page.cache.playbacks[page.path] = {page.clock.monotonic(), 1.0f, 1.0f};
    page.ui.frame(page.page());
    EXPECT_EQ(take_repaint_deadline(), page.clock.monotonic());  // drawn on every frame
    page.clock.advance(600ms);
    page.ui.frame(page.page());
    EXPECT_TRUE(page.cache.playbacks.count(page.path));
    page.clock.advance(500ms);
    page.ui.frame(page.page());
    EXPECT_FALSE(page.cache.playbacks.count(page.path));
}

TEST(TrimPanel, DecodingNeverHoldsUpAFrame) {
    // Near the 5 MB limit: a short MP3 repeated, which decodes for a good while.
    TempDir dir;
    testing_support::write_sound_file(dir / "one.mp3", SoundFormat::Mp3, 44'100, 2, 2.0,
                                      rising_tone);
    std::string one = testing_support::read_text(dir / "one.mp3");
    // Its first frame holds the encoder's note of the length, which the decoder would believe:
    // without it the copies play one after another. (MPEG-1 layer III at 44.1 kHz.)
    ASSERT_GE(one.size(), 4u);
    const auto* h = reinterpret_cast<const unsigned char*>(one.data());
    ASSERT_TRUE(h[0] == 0xFF && (h[1] & 0xFE) == 0xFA && (h[2] & 0x0C) == 0);
    constexpr int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    one.erase(0, 144'000 * kbps[h[2] >> 4] / 44'100 + ((h[2] >> 1) & 1));
    std::string many;
    while (many.size() + one.size() <= 5 * 1024 * 1024) many += one;
    TrimPage page(-1, "long.mp3");
    write_bytes(page.path, many);

    int loading_frames = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    do {
        const auto before = std::chrono::steady_clock::now();
        page.ui.frame(page.page());
        slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
        if (page.loading()) ++loading_frames;
        const auto repaint = take_repaint_deadline();
        // While it reads, the editor looks again every 100 ms.
        if (page.loading()) {
            EXPECT_EQ(repaint, page.clock.monotonic() + 100ms);
        }
        std::this_thread::sleep_for(5ms);
    } while (page.loading() && std::chrono::steady_clock::now() < give_up);
    ASSERT_FALSE(page.loading());
    EXPECT_GE(loading_frames, 10);
    EXPECT_LT(slowest, 50ms);
    const auto& w = std::get<trim::Waveform>(page.cache.waveforms.at(page.path));
    EXPECT_GT(w.duration, 60.0f);
}

}  // namespace
