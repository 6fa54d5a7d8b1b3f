// Sound output: a device with a mixer to which any number of independent players attach.
//
// A player has a linear volume and a queue of sources, and says when its queue is empty. The
// output layer pulls samples from the sources on threads of its own and converts each source's
// sample rate and channel count to the device's. Whoever appends a source never touches its
// samples again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace platform {

// A stream of interleaved 32-bit float samples, nominally within -1 ..= 1.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    virtual int sample_rate() const = 0;  // frames per second, > 0
    virtual int channels() const = 0;     // samples per frame, > 0
    // Writes up to `frames` whole frames to `out` (room for frames × channels floats) and returns
    // how many it wrote. 0 means the source has ended.
    virtual std::size_t read(float* out, std::size_t frames) = 0;
};

// One voice of the mixer. Destroying it detaches it from the mixer, silencing what it still plays.
class AudioPlayer {
  public:
    virtual ~AudioPlayer() = default;
    virtual void set_volume(float volume) = 0;  // linear gain for every sample
    virtual void append(std::unique_ptr<AudioSource> source) = 0;
    // True once every appended source has been played to its end (or nothing was appended).
    virtual bool empty() const = 0;
};

// An open output stream; destroying it closes the stream. A player that outlives its device plays
// nothing more.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    virtual int sample_rate() const = 0;  // of the stream as opened
    virtual int channels() const = 0;
    virtual std::unique_ptr<AudioPlayer> create_player() = 0;
};

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // Opens the system's default output device, falling back to the others; the error is the
    // output layer's text.
    virtual core::Result<std::unique_ptr<AudioDevice>, std::string> open_default() = 0;
};

// The machine's real sound output.
AudioOutput& system_audio_output();

}  // namespace platform
