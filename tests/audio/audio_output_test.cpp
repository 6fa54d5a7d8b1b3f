// The sounds through the real output path: SDL's "disk" driver writes exactly what the device
// would play (32-bit float frames) to a file, which these tests read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/audio.hpp"
#include "support/log_capture.hpp"
#include "support/sound_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using audio::SoundRequest;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::SoundFormat;
using testing_support::TempDir;

struct Recording {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved

    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    float at(std::size_t frame, int channel = 0) const {
        return samples[frame * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(channel)];
    }
    // First and last frame louder than `threshold`, or nothing when all is quieter.
    std::optional<std::pair<std::size_t, std::size_t>> loud_span(float threshold) const {
        std::optional<std::size_t> first, last;
        for (std::size_t f = 0; f < frames(); ++f) {
            if (std::fabs(at(f)) > threshold) {
                if (!first) first = f;
                last = f;
            }
        }
        if (!first) return std::nullopt;
        return std::pair{*first, *last};
    }
    float peak(std::size_t from = 0, std::size_t to = SIZE_MAX) const {
        float p = 0;
        for (std::size_t f = from; f < std::min(to, frames()); ++f) {
            for (int c = 0; c < channels; ++c) p = std::max(p, std::fabs(at(f, c)));
        }
        return p;
    }
    // Energy of one frequency over a stretch of channel 0 (a single DFT bin).
    double energy_at(std::size_t from, std::size_t to, double hz) const {
        double re = 0, im = 0;
        for (std::size_t f = from; f < to; ++f) {
            const double w = 2 * std::numbers::pi * hz * static_cast<double>(f) / rate;
            re += at(f) * std::cos(w);
            im += at(f) * std::sin(w);
        }
        return (re * re + im * im) / static_cast<double>(to - from);
    }
};

std::vector<float> read_floats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Each test gets its own output file. SDL_DISKAUDIODELAY=1 lets the disk device take a buffer
// every millisecond instead of every 21 ms, so a second of sound plays in about 50 ms.
class SoundOutput : public testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path raw = dir / "device.raw";
    ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
    ScopedEnv file{"SDL_DISKAUDIOFILE", raw.string()};
    ScopedEnv delay{"SDL_DISKAUDIODELAY", "1"};
    testing_support::LogCapture log;

    // Plays the requests on the audio thread's state with the real output, waits until every
    // player has finished, closes the device and returns what it wrote.
    Recording play(std::vector<SoundRequest> requests) {
        Recording rec;
        {
            auto probe = platform::system_audio_output().open_default();
            if (!probe) {
                ADD_FAILURE() << probe.error();
                return rec;
            }
            rec.rate = (*probe)->sample_rate();
            rec.channels = (*probe)->channels();
        }
        audio::AudioThreadState state(platform::system_audio_output(), core::system_clock());
        for (auto& r : requests) state.handle(std::move(r));
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        do {
            std::this_thread::sleep_for(2ms);
            state.housekeeping();
        } while (state.active_players() > 0 && std::chrono::steady_clock::now() < give_up);
        EXPECT_EQ(state.active_players(), 0u) << "the sounds did not finish";
        state.end();
        rec.samples = read_floats(raw);
        return rec;
    }
};

// One device buffer of slack at either end.
constexpr double BUFFER_FRAMES = 1024;

TEST_F(SoundOutput, ChimeRequestPlaysOnceAtTheChosenVolume) {
    config::Config c;
    c.alert_sound = config::AlertSound::Chime;
    c.sound_volume = 0.5f;
    const auto rec = play({*audio::alert_request(c)});
    ASSERT_GT(rec.frames(), 0u);
    const auto span = rec.loud_span(0.001f);
    ASSERT_TRUE(span);
    EXPECT_NEAR(static_cast<double>(span->second - span->first), 0.9 * rec.rate, BUFFER_FRAMES);
    // Normalised to 0.8, scaled by the volume; the resampler may overshoot a little.
    EXPECT_NEAR(rec.peak(), 0.8 * 0.5, 0.02);
    // A mono sound reaches every channel alike.
    const std::size_t mid = (span->first + span->second) / 2;
    for (int c2 = 1; c2 < rec.channels; ++c2) EXPECT_FLOAT_EQ(rec.at(mid, c2), rec.at(mid));
    EXPECT_TRUE(log.text().empty());
}

TEST_F(SoundOutput, PopRequestPlaysItsShortSound) {
    config::Config c;
    c.pop_sound = true;
    c.pop_sound_kind = config::PopSoundKind::Pop;
    c.sound_volume = 0.25f;
    const auto rec = play({*audio::pop_request(c)});
    const auto span = rec.loud_span(0.001f);
    ASSERT_TRUE(span);
    EXPECT_NEAR(static_cast<double>(span->second - span->first), 0.08 * rec.rate, BUFFER_FRAMES);
    EXPECT_NEAR(rec.peak(), 0.8 * 0.25, 0.015);
}

TEST_F(SoundOutput, TwoSoundsAtOncePlayMixed) {
    // At a real device's pace, so that the second request surely arrives while the first plays.
    ScopedEnv real_time("SDL_DISKAUDIODELAY", std::nullopt);
    auto tone = [&](const char* name, double hz, double seconds) {
        const auto path = dir / name;
        testing_support::write_sound_file(
            path, SoundFormat::Wav16, 44'100, 1, seconds, [hz](double t) {
                return static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t));
            });
        return SoundRequest{path, 0.0f, 3.0f, 1.0f};
    };
    const auto rec = play({tone("low.wav", 500, 1.5), tone("high.wav", 1300, 0.3)});
    const auto span = rec.loud_span(0.01f);
    ASSERT_TRUE(span);
    // Together, not one after the other: the pair lasts about as long as the longer one.
    EXPECT_LT(static_cast<double>(span->second - span->first), 1.6 * rec.rate);
    // Where the short high tone is loudest, the low tone sounds as well, and they add up.
    const std::size_t width = static_cast<std::size_t>(rec.rate / 20);
    std::size_t best = span->first;
    double high = 0;
    for (std::size_t f = span->first; f + width < span->second; f += width) {
        if (const double e = rec.energy_at(f, f + width, 1300); e > high) {
            high = e;
            best = f;
        }
    }
    const double low = rec.energy_at(best, best + width, 500);
    EXPECT_GT(low, 0.5 * high);
    EXPECT_GT(high, 0.5 * low);
    EXPECT_GT(rec.peak(best, best + width), 0.4f);
}

// Custom files in the three formats: a 500 Hz tone whose amplitude is a quarter of the time into
// the file, so the loudness where playback starts and stops shows which part of the file played.
class SoundOutputFile : public SoundOutput, public testing::WithParamInterface<SoundFormat> {};

TEST_P(SoundOutputFile, PlaysFromStartForSecsAtTheVolume) {
    static const char* const names[] = {"tone.wav", "tone.ogg", "tone.mp3"};
    const auto path = dir / names[static_cast<int>(GetParam())];
    testing_support::write_sound_file(path, GetParam(), 44'100, 2, 2.0, [](double t) {
        return static_cast<float>(t / 4 * std::sin(2 * std::numbers::pi * 500 * t));
    });
    config::Config c;
    c.alert_sound = config::AlertSound::Custom;
    c.alert_sound_file = path;
    c.alert_sound_start = 0.5f;
    c.alert_sound_secs = 1.0f;
    c.sound_volume = 0.8f;
    const auto rec = play({*audio::alert_request(c)});
    const auto span = rec.loud_span(0.02f);
    ASSERT_TRUE(span);
    EXPECT_NEAR(static_cast<double>(span->second - span->first), 1.0 * rec.rate, BUFFER_FRAMES);
    const std::size_t window = static_cast<std::size_t>(rec.rate / 100);  // 10 ms, 5 periods
    // Starts at 0.5 s into the file (amplitude 0.125) and stops hard at 1.5 s (0.375).
    EXPECT_NEAR(rec.peak(span->first, span->first + window), 0.125 * 0.8, 0.015);
    EXPECT_NEAR(rec.peak(span->second - window, span->second + 1), 0.375 * 0.8, 0.03);
    EXPECT_NEAR(rec.peak(), 0.375 * 0.8, 0.03);
    EXPECT_LT(rec.peak(span->second + 2, span->second + 2 + window), 0.02f);  // nothing after
    EXPECT_TRUE(log.text().empty());
}

std::string format_name(const testing::TestParamInfo<SoundFormat>& info) {
    static const char* const names[] = {"Wav", "Ogg", "Mp3"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundOutputFile,
                         testing::Values(SoundFormat::Wav16, SoundFormat::OggVorbis,
                                         SoundFormat::Mp3),
                         format_name);

// ---- Without a usable device the program carries on, silently.

TEST(SoundOutputMissing, NoDriverWarnsForEveryRequestAndCarriesOn) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    testing_support::LogCapture log;
    audio::AudioThreadState state(platform::system_audio_output(), core::system_clock());
    for (int i = 0; i < 2; ++i) {
        state.handle({config::AlertSound::Chime, 0, 0, 0.5f});
        state.housekeeping();
    }
    EXPECT_EQ(log.count("wrenbell::audio|warning|no audio output: "), 2);
    EXPECT_EQ(state.state(), audio::ThreadState::Closed);
    EXPECT_EQ(state.wait(), std::chrono::hours(1));
}

TEST(SoundOutputMissing, DummyDriverPlaysIntoNothingWithoutComplaint) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    testing_support::LogCapture log;
    audio::AudioThreadState state(platform::system_audio_output(), core::system_clock());
    state.handle({config::PopSoundKind::Click, 0, 0, 0.5f});
    state.housekeeping();
    EXPECT_EQ(state.state(), audio::ThreadState::Playing);
    state.end();
    EXPECT_TRUE(log.text().empty());
}

// ---- The whole road through audio::play, in a fresh process each, since the audio thread and
// its sender live for the rest of the process once started.

class SoundOutputProcess : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SoundOutputProcess, SilentSettingsNeverStartTheAudioThread) {
    EXPECT_EXIT(
        {
            config::Config c;
            c.alert_sound = config::AlertSound::Bell;
            c.pop_sound = true;
            c.sound_volume = 0.0f;
            audio::play(audio::alert_request(c));
            audio::play(audio::pop_request(c));
            audio::play(std::nullopt);
            std::_Exit(audio::AUDIO_SENDER.initialised() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SoundOutputProcess, PlayReturnsAtOnceAndTheChimeIsHeardInRealTime) {
    TempDir dir;
    const auto raw = dir / "device.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", raw.string());
    EXPECT_EXIT(
        {
            config::Config c;
            c.alert_sound = config::AlertSound::Chime;
            c.sound_volume = 0.5f;
            const auto before = std::chrono::steady_clock::now();
            audio::play(audio::alert_request(c));
            // The caller does not wait for the 0.9 s of sound, nor for the device.
            const auto took = std::chrono::steady_clock::now() - before;
            // 1.2 s of 48 kHz float stereo, written at the pace of a real device.
            const std::uintmax_t want = 48'000 * 2 * 4 * 12 / 10;
            const auto give_up = std::chrono::steady_clock::now() + 30s;
            auto written = [&] {
                std::error_code ec;
                const auto size = std::filesystem::file_size(raw, ec);
                return ec ? 0 : size;
            };
            while (written() < want && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(20ms);
            }
            float peak = 0;
            for (float x : read_floats(raw)) peak = std::max(peak, std::fabs(x));
            const bool ok =
                took < 500ms && audio::AUDIO_SENDER.initialised() && std::fabs(peak - 0.4f) < 0.02f;
            if (!ok) {
                std::fprintf(
                    stderr, "play took %lld ms, %ju bytes written, peak %f\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    written(), static_cast<double>(peak));
            }
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
