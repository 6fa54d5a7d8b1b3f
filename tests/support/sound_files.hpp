// Test helper: writes small sound files in-process with libsndfile.
#pragma once

#include <filesystem>
#include <functional>

namespace testing_support {

enum class SoundFormat { Wav16, OggVorbis, Mp3 };

// Writes `seconds` of sound: every channel of frame i gets value(i / rate).
void write_sound_file(const std::filesystem::path& path, SoundFormat format, int rate, int channels,
                      double seconds, const std::function<float(double)>& value);

}  // namespace testing_support
