/*
 * Checks the built-in alert and pop sounds from synthesis to playback. builtin_samples makes float
 * samples for a source, wav_bytes packs them into a mono 16-bit WAV, and play_builtin decodes such
 * bytes into a player. The tests read the packed bytes back with little-endian helpers. They
 * compare header fields and chosen samples with fixed numbers, locate the chime's second note with
 * a single DFT bin, and check the decode path through the fake audio output. Sources that name no
 * built-in sound must give no buffer.
 */
#include "audio/sounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "support/fake_audio_output.hpp"
#include "support/log_capture.hpp"

namespace {

using audio::SoundSource;
using config::AlertSound;
using config::PopSoundKind;

// Expected size of one built-in sound: samples counts the 16-bit mono samples, and wav_size is
// that count times two plus the 44-byte header. For pop, 3,528 × 2 + 44 = 7,100.
struct Builtin {
    const char* name;
    SoundSource source;
    std::size_t samples;
    std::size_t wav_size;
};

// At 44,100 samples per second these counts last 0.9 s for chime, 1.6 s for bell, 0.4 s for drop,
// 0.08 s for pop, 0.03 s for click and 0.14 s for bloop.
const Builtin BUILTINS[] = {
    {"chime", AlertSound::Chime, 39'690, 79'424}, {"bell", AlertSound::Bell, 70'560, 141'164},
    {"drop", AlertSound::Drop, 17'640, 35'324},   {"pop", PopSoundKind::Pop, 3'528, 7'100},
    {"click", PopSoundKind::Click, 1'323, 2'690}, {"bloop", PopSoundKind::Bloop, 6'174, 12'392},
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Reads little-endian. The top byte is widened to 32 bits before its shift because a byte of
    // 0x80 or more, promoted to int and shifted by 24, would not fit in an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}
int pcm_at(const std::vector<std::uint8_t>& wav, std::size_t index) {
    // Sample data starts right after the 44-byte header, two bytes per sample. The cast back to
    // int16 restores the sign, so the bytes FF FF read as -1.
    return static_cast<std::int16_t>(u16_at(wav, 44 + 2 * index));
}

std::vector<std::uint8_t> wav_of(const SoundSource& source) {
    // Dereferences the optional buffer, so it is only called with sources that name a built-in
    // sound.
    return audio::wav_bytes(*audio::builtin_samples(source));
}

TEST(BuiltinSounds, WavLayoutSizesAndEnds) {
    for (const auto& b : BUILTINS) {
        SCOPED_TRACE(b.name);
        const auto wav = wav_of(b.source);
        ASSERT_EQ(wav.size(), b.wav_size);
        EXPECT_EQ(tag_at(wav, 0), "RIFF");
        // The RIFF size counts everything after its own eight bytes: 4 for WAVE, 24 for the fmt
        // chunk, and 8 plus the data for the data chunk.
        EXPECT_EQ(u32_at(wav, 4), 36 + 2 * b.samples);
        EXPECT_EQ(tag_at(wav, 8), "WAVE");
        EXPECT_EQ(tag_at(wav, 12), "fmt ");
        // In order: fmt chunk size 16, format 1 (PCM), one channel, 44,100 Hz, byte rate 44,100 ×
        // 2 = 88,200, block align 2 and 16 bits per sample.
        EXPECT_EQ(u32_at(wav, 16), 16u);
        EXPECT_EQ(u16_at(wav, 20), 1);
        EXPECT_EQ(u16_at(wav, 22), 1);
        EXPECT_EQ(u32_at(wav, 24), 44'100u);
        EXPECT_EQ(u32_at(wav, 28), 88'200u);
        EXPECT_EQ(u16_at(wav, 32), 2);
        EXPECT_EQ(u16_at(wav, 34), 16);
        EXPECT_EQ(tag_at(wav, 36), "data");
        EXPECT_EQ(u32_at(wav, 40), 2 * b.samples);

        // The attack starts from silence and the fade ends in it; the loudest sample is 0.8.
        EXPECT_EQ(pcm_at(wav, 0), 0);
        EXPECT_EQ(pcm_at(wav, b.samples - 1), 0);
        int peak = 0;
        for (std::size_t i = 0; i < b.samples; ++i) peak = std::max(peak, std::abs(pcm_at(wav, i)));
        // 0.8 × 32,767 = 26,213.6, which rounds to 26,214, so samples are scaled by 32,767 and
        // rounded.
        EXPECT_EQ(peak, 26'214);

        // Nothing is cached and nothing is random: a second synthesis gives the same bytes,
        // the noise bursts of pop and click included.
        EXPECT_EQ(wav_of(b.source), wav);
    }
}

// Samples of each finished sound as 16-bit values, from an independent evaluation of the same
// single-precision formulas with correctly rounded sine and exponential. Another maths library's
// sinf/expf may round a last bit differently, which moves a sample by at most one step here.
struct Reference {
    SoundSource source;
    std::vector<std::pair<std::size_t, int>> samples;
};

// Each sound is pinned at ten indices, among them 1, 37 and 500 and its second-to-last sample, so
// the attack, the body and the fade are all covered.
TEST(BuiltinSounds, MatchReferenceSamplesWithinOneStep) {
    // clang-format off
    const Reference refs[] = {
        {AlertSound::Chime, {{1, 7}, {37, -874}, {500, 2408}, {7938, -16418}, {13230, 7324},
                             {19845, 4515}, {26460, 3020}, {39390, 880}, {39590, 378}, {39688, 5}}},
        {AlertSound::Bell, {{1, 26}, {37, 1000}, {500, -6935}, {14112, 1608}, {23520, 2741},
                            {35280, -342}, {47040, 830}, {70260, -130}, {70460, 11}, {70558, 1}}},
        {AlertSound::Drop, {{1, 74}, {37, 4936}, {500, -23512}, {3528, 11728}, {5880, -7413},
                            {8820, -3667}, {11760, 2422}, {17340, 784}, {17540, 152}, {17638, -1}}},
        {PopSoundKind::Pop, {{1, 260}, {37, -21427}, {500, -8750}, {705, -13957}, {1176, -5069},
                             {1764, 727}, {2352, -3386}, {3228, 1597}, {3428, 21}, {3526, 4}}},
        {PopSoundKind::Click, {{1, 618}, {37, 2778}, {264, 4353}, {441, 2}, {500, 1727},
                               {661, -136}, {882, 0}, {1023, -116}, {1223, -8}, {1321, 0}}},
        {PopSoundKind::Bloop, {{1, 13}, {37, 5858}, {500, 10993}, {1234, -4910}, {2058, 10899},
                               {3087, -6651}, {4116, 2598}, {5874, -675}, {6074, 634}, {6172, -4}}},
    };
    // clang-format on
    for (const auto& ref : refs) {
        const auto wav = wav_of(ref.source);
        for (const auto& [index, value] : ref.samples) {
            EXPECT_NEAR(pcm_at(wav, index), value, 1) << "sample " << index;
        }
    }
}

// Energy of one frequency in a stretch of samples (a single DFT bin).
double energy_at(const std::vector<float>& s, std::size_t from, std::size_t to, double hz) {
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 44'100.0;
        re += s[i] * std::cos(w);
        im += s[i] * std::sin(w);
    }
    // A plain sum over the stretch with no window function. Dividing by the stretch length makes
    // stretches of equal length comparable.
    return (re * re + im * im) / static_cast<double>(to - from);
}

TEST(BuiltinSounds, ChimeSecondNoteBeginsAtIndex7056) {
    const auto s = *audio::builtin_samples(AlertSound::Chime);
    // Before 0.16 s only the 659.25 Hz note sounds; after it the 880 Hz note dominates.
    const double before = energy_at(s, 2'000, 7'056, 880.0);
    const double after = energy_at(s, 7'056, 12'112, 880.0);
    EXPECT_GT(energy_at(s, 2'000, 7'056, 659.25), 100 * before);
    // A factor of 100 in both checks ties the boundary to 7,056. A second note starting earlier
    // would raise before, and one starting later would lower after.
    EXPECT_GT(after, 100 * before);
}

TEST(BuiltinSounds, SourcesThatNameNoSoundGiveNoBuffer) {
    for (const SoundSource& source :
         {SoundSource(AlertSound::Off), SoundSource(AlertSound::Custom),
          SoundSource(PopSoundKind::Custom), SoundSource(std::filesystem::path("x.wav"))}) {
        // Off, both Custom kinds and a file path all give an empty optional instead of a buffer.
        EXPECT_FALSE(audio::builtin_samples(source).has_value());
    }
}

TEST(BuiltinSounds, PlayBuiltinAppendsTheDecodedSoundUnchanged) {
    testing_support::FakeAudioOutput output;
    testing_support::FakePlayer player(output);
    const auto wav = wav_of(PopSoundKind::Bloop);
    // play_to_end drains what play_builtin appended before played() is read.
    ASSERT_TRUE(audio::play_builtin(player, wav));
    player.play_to_end();
    EXPECT_EQ(player.sample_rate(), 44'100);
    EXPECT_EQ(player.channels(), 1);
    ASSERT_EQ(player.played().size(), 6'174u);
    for (std::size_t i = 0; i < 6'174; i += 97) {
        // Decoding divides by 32,768 while wav_bytes scales by 32,767, so each played sample is
        // compared with the decoded WAV value, not the synthesised float. Every 97th sample is
        // checked.
        EXPECT_FLOAT_EQ(player.played()[i], pcm_at(wav, i) / 32768.0f);
    }
}

TEST(BuiltinSounds, UndecodableBytesWarnAndAppendNothing) {
    testing_support::LogCapture log;
    testing_support::FakeAudioOutput output;
    testing_support::FakePlayer player(output);
    // 100 bytes of 0x5A carry no RIFF header. The call must fail, leave the player empty and log
    // exactly one warning.
    std::vector<std::uint8_t> garbage(100, 0x5A);
    EXPECT_FALSE(audio::play_builtin(player, garbage));
    EXPECT_TRUE(player.empty());
    EXPECT_EQ(log.count("wrenbell::audio|warning|built-in sound not decodable: "), 1);
}

TEST(BuiltinSounds, WavSamplesAreRoundedClampedAndNanSafe) {
    const float in[] = {0.5f, -0.5f, 1.5f, -1.5f, NAN, -1.0f};
    const auto wav = audio::wav_bytes(in);
    // 0.5 × 32767 = 16383.5 rounds away from zero.
    const int expected[] = {16384, -16384, 32767, -32767, 0, -32767};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(pcm_at(wav, i), expected[i]);
}

}  // namespace
