/*
 * Renders a tone into an interleaved float buffer in which every channel of a frame carries the
 * same value, then has libsndfile encode it as 16-bit WAV, Ogg Vorbis or MP3 at the given rate.
 */
#include "support/sound_files.hpp"

#include <sndfile.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

void write_sound_file(const std::filesystem::path& path, SoundFormat format, int rate, int channels,
                      double seconds, const std::function<float(double)>& value) {
    // Value-initialised so the fields sf_open does not take in write mode start at zero.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    switch (format) {
        case SoundFormat::Wav16:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case SoundFormat::OggVorbis:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
        case SoundFormat::Mp3:
            info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
            break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error(std::string("cannot write test sound: ") + sf_strerror(nullptr));
    // Truncates: 0.5 s at 44100 Hz gives 22050 frames, and under one frame's worth of seconds
    // gives an empty file.
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (sf_count_t i = 0; i < frames; ++i) {
        const float v = value(static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = v;
    }
    // Counts frames, not samples; the number written is not checked.
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

}  // namespace testing_support
