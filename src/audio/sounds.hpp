// The six built-in sounds, synthesised anew for every request, and the in-memory WAV they travel
// in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio.hpp"
#include "platform/audio_output.hpp"

namespace audio {

inline constexpr int BUILTIN_SAMPLE_RATE = 44100;

// The finished mono samples (normalised to a peak of 0.8 and faded out) of the built-in sound the
// source names; nothing for Alert "off"/"custom", Pop "custom" and files.
std::optional<std::vector<float>> builtin_samples(const SoundSource& source);

// A 16-bit PCM mono WAV file at 44,100 Hz holding the samples: 44 + 2 × n bytes.
std::vector<std::uint8_t> wav_bytes(std::span<const float> samples);

// Decodes the WAV bytes and appends them to the player unchanged; false (after a warning) when
// they cannot be decoded.
bool play_builtin(platform::AudioPlayer& player, std::vector<std::uint8_t> wav);

}  // namespace audio
