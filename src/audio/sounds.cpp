/*
 * Synthesises the six built-in sounds sample by sample at 44,100 Hz, normalises and fades them,
 * and packs them into an in-memory WAV that is played through the same Decoder as a user's file.
 * builtin_samples picks a synthesise overload from the request's source, finish gives every sound
 * the same peak and tail, wav_bytes encodes the result as 16-bit mono PCM, and play_builtin
 * decodes those bytes into a player. Nothing is cached, and the fixed noise seeds make every
 * synthesis of a sound produce the same samples.
 */
#include "audio/sounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/log.hpp"
#include "audio/decoder.hpp"

namespace audio {
namespace {

// Everything here is single precision on purpose: the sounds are defined by float arithmetic, and
// the same float steps give the same samples on every run.
constexpr float RATE = 44100.0f;
constexpr float TWO_PI = 6.2831855f;
constexpr float PEAK = 0.8f;
constexpr std::size_t FADE_SAMPLES = 221;

// Linear attack: 0 at t = 0, 0.5 at half the attack time and 1 from the attack time on, so every
// sound starts from silence.
float ramp(float x, float attack) { return std::min(x / attack, 1.0f); }

float time_of(std::size_t i) { return static_cast<float>(i) / RATE; }

// The noise of pop and click: a 32-bit linear congruential generator seeded per sound, so every
// synthesis of a sound gives the same burst. Each value is in [-1, 1) with 24-bit resolution.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        // state_ >> 8 keeps the top 24 bits, 0 ..= 2²⁴ − 1; times 2⁻²³ that spans 0 to just under
        // 2, and subtracting 1 gives [−1, 1).
        return static_cast<float>(state_ >> 8) * 0x1p-23f - 1.0f;
    }

  private:
    std::uint32_t state_;
};

// The swept sounds accumulate phase sample by sample (never wrapped), so the pitch glides without
// the jumps that sin(2π f(t) t) would make.
class Phase {
  public:
    float advance(float frequency) {
        // Each step adds 2πf / 44,100 radians, so f is the frequency heard at that sample.
        phi_ += (frequency * TWO_PI) / RATE;
        return phi_;
    }

  private:
    float phi_ = 0.0f;
};

std::vector<float> chime() {
    // 39,690 samples at 44,100 Hz is 0.9 s.
    std::vector<float> s(39'690);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = time_of(i);
        float second = 0.0f;
        // From about sample 7,056 the second note sounds with its own attack and decay,
        // overlapping the first.
        if (t >= 0.16f) {  // the 880 Hz note has its own time origin
            const float u = t - 0.16f;
            second = ramp(u, 0.005f) * std::exp(-4.0f * u) * std::sin(5529.2031f * u);
        }
        s[i] = 0.8f * ramp(t, 0.005f) * std::exp(-5.0f * t) * std::sin(4142.1899f * t) + second;
    }
    return s;
}

std::vector<float> bell() {
    struct Partial {
        float omega, decay, weight;
    };
    static constexpr Partial partials[] = {{3287.6768f, 2.6f, 1.0f},
                                           {6575.3535f, 3.4f, 0.6f},
                                           {9073.9883f, 4.5f, 0.4f},
                                           {17753.455f, 7.0f, 0.25f},
                                           {29358.955f, 10.0f, 0.15f}};
    // 70,560 samples is 1.6 s; the higher partials decay faster and weigh less.
    std::vector<float> s(70'560);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = time_of(i);
        float sum = 0.0f;
        for (const Partial& p : partials) {
            sum += p.weight * std::exp(-p.decay * t) * std::sin(p.omega * t);
        }
        s[i] = ramp(t, 0.005f) * sum;
    }
    return s;
}

std::vector<float> drop() {
    // 0.4 s; the glide starts at 900 + 400 = 1,300 Hz and falls toward 400 Hz.
    std::vector<float> s(17'640);
    Phase phase;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = time_of(i);
        const float phi = phase.advance(900.0f * std::exp(-18.0f * t) + 400.0f);
        s[i] = std::sin(phi) * std::exp(-9.0f * t) * ramp(t, 0.003f);
    }
    return s;
}

std::vector<float> pop() {
    // 0.08 s: a tone falling from 860 Hz toward 160 Hz, under a noise burst that dies away far
    // faster than the tone.
    std::vector<float> s(3'528);
    Phase phase;
    Noise noise(0x9E3779B9u);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = time_of(i);
        const float phi = phase.advance(700.0f * std::exp(-60.0f * t) + 160.0f);
        const float n = noise.next();
        s[i] = (std::sin(phi) * std::exp(-38.0f * t) + 0.25f * std::exp(-700.0f * t) * n) *
               ramp(t, 0.001f);
    }
    return s;
}

std::vector<float> click() {
    // 0.03 s of a fixed tone and noise, both decaying within a few milliseconds.
    std::vector<float> s(1'323);
    Noise noise(0x12345678u);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = time_of(i);
        const float n = noise.next();
        s[i] = ramp(t, 0.0005f) * (std::sin(15079.6455f * t) * std::exp(-220.0f * t) +
                                   0.5f * std::exp(-600.0f * t) * n);
    }
    return s;
}

std::vector<float> bloop() {
    // 0.14 s; the pitch rises from 280 Hz toward 800 Hz.
    std::vector<float> s(6'174);
    Phase phase;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = time_of(i);
        const float phi = phase.advance((1.0f - std::exp(-30.0f * t)) * 520.0f + 280.0f);
        s[i] = std::sin(phi) * std::exp(-20.0f * t) * ramp(t, 0.004f);
    }
    return s;
}

// The same for all six: loudest sample to ±0.8, then a linear fade over the last 221 samples that
// ends at exactly 0, so no sound stops with a click.
void finish(std::vector<float>& s) {
    float peak = 0.0f;
    for (float x : s) peak = std::max(peak, std::fabs(x));
    // An all-zero sound is left untouched rather than divided by zero.
    if (peak > 0.0f) {
        const float gain = PEAK / peak;
        for (float& x : s) x *= gain;
    }
    // None of the six is this short; the shortest has 1,323 samples.
    if (s.size() <= FADE_SAMPLES) return;
    // base + k covers the last 221 indexes; the factor 1 − k/221 runs from 220/221 at k = 1 down
    // to exactly 0 on the final sample.
    const std::size_t base = s.size() - FADE_SAMPLES - 1;
    for (std::size_t k = 1; k <= FADE_SAMPLES; ++k) {
        s[base + k] *= 1.0f + static_cast<float>(k) / -static_cast<float>(FADE_SAMPLES);
    }
}

std::optional<std::vector<float>> synthesise(config::AlertSound sound) {
    switch (sound) {
        case config::AlertSound::Chime:
            return chime();
        case config::AlertSound::Bell:
            return bell();
        case config::AlertSound::Drop:
            return drop();
        case config::AlertSound::Off:
        case config::AlertSound::Custom:
            break;
    }
    return std::nullopt;
}

std::optional<std::vector<float>> synthesise(config::PopSoundKind kind) {
    switch (kind) {
        case config::PopSoundKind::Pop:
            return pop();
        case config::PopSoundKind::Click:
            return click();
        case config::PopSoundKind::Bloop:
            return bloop();
        case config::PopSoundKind::Custom:
            break;
    }
    return std::nullopt;
}

// Files have no built-in samples; this overload lets the visit in builtin_samples cover every
// alternative of SoundSource.
std::optional<std::vector<float>> synthesise(const std::filesystem::path&) { return std::nullopt; }

// Little-endian, as WAV fields are stored.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes the four characters only, not the terminating zero.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::int16_t to_pcm16(float x) {
    // NaN would pass through the clamp and the rounding, so it becomes silence first.
    if (std::isnan(x)) return 0;
    // Example: 0.5 gives 16,383.5, rounded to 16,384; −1 gives −32,767, so −32,768 never appears.
    const float scaled = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);  // halves away from 0
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

std::optional<std::vector<float>> builtin_samples(const SoundSource& source) {
    auto samples = std::visit([](const auto& s) { return synthesise(s); }, source);
    if (samples) finish(*samples);
    return samples;
}

std::vector<std::uint8_t> wav_bytes(std::span<const float> samples) {
    const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
    std::vector<std::uint8_t> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own 8-byte header. Click's 1,323 samples give 2,646 data bytes,
    // a RIFF size of 2,682 and a file of 2,690 bytes.
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);                       // format chunk size
    put_u16(out, 1);                        // integer PCM
    put_u16(out, 1);                        // one channel
    put_u32(out, BUILTIN_SAMPLE_RATE);      // frames per second
    put_u32(out, BUILTIN_SAMPLE_RATE * 2);  // bytes per second
    put_u16(out, 2);                        // bytes per frame
    put_u16(out, 16);                       // bits per sample
    put_tag(out, "data");
    put_u32(out, data_bytes);
    for (float x : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(x)));
    return out;
}

bool play_builtin(platform::AudioPlayer& player, std::vector<std::uint8_t> wav) {
    // A failure here is logged and the request is dropped rather than played.
    auto decoder = Decoder::open(std::move(wav));
    if (!decoder) {
        core::log::target("wrenbell::audio")
            .warn("built-in sound not decodable: {}", decoder.error().text);
        return false;
    }
    player.append(std::move(*decoder));
    return true;
}

}  // namespace audio
