// Decoding of sound files held in memory (WAV, Ogg Vorbis, MP3), and the trims applied to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/audio_output.hpp"

namespace audio {

// Why a stream could not be decoded, and the decoder library's text for it.
enum class DecodeProblem { unrecognised, io, malformed, unsupported, no_stream };
struct DecodeError {
    DecodeProblem problem = DecodeProblem::malformed;
    std::string text;
};

// A decoder over bytes in memory. The format is recognised from the content alone, never from a
// file name. Samples come out as interleaved floats in -1 ..= 1.
class Decoder final : public platform::AudioSource {
  public:
    // A stream with no channels or no sample rate is refused as having no stream.
    static core::Result<std::unique_ptr<Decoder>, DecodeError> open(
        std::vector<std::uint8_t> bytes);

    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    int sample_rate() const override { return sample_rate_; }
    int channels() const override { return channels_; }
    std::size_t read(float* out, std::size_t frames) override;
    // After read() gave 0: why the stream ended early, or nothing when it simply ended.
    std::optional<DecodeError> read_error() const;

    // Moves to `offset` from the start; false when the format cannot seek there (beyond the end,
    // or MP3, whose seeking is not exact), in which case the position is unchanged.
    bool seek(std::chrono::nanoseconds offset);
    // Decodes and throws away `offset` worth of frames, or up to the end.
    void skip(std::chrono::nanoseconds offset);

  private:
    struct Memory {
        std::vector<std::uint8_t> bytes;
        std::int64_t position = 0;
    };
    Decoder() = default;
    std::int64_t frames_in(std::chrono::nanoseconds offset) const;

    Memory memory_;
    void* file_ = nullptr;  // SNDFILE*
    int sample_rate_ = 0;
    int channels_ = 0;
    bool mpeg_ = false;
};

// Plays at most `limit` of its source and then cuts off hard, without a fade. Each sample,
// counted per channel, takes 1 / (rate × channels) s; a sample is delivered only while the time
// left is more than the time of one sample. The cut falls on a whole frame.
class LimitedSource final : public platform::AudioSource {
  public:
    LimitedSource(std::unique_ptr<platform::AudioSource> source, std::chrono::nanoseconds limit);

    int sample_rate() const override { return source_->sample_rate(); }
    int channels() const override { return source_->channels(); }
    std::size_t read(float* out, std::size_t frames) override;

    std::uint64_t frames_left() const { return frames_left_; }

  private:
    std::unique_ptr<platform::AudioSource> source_;
    std::uint64_t frames_left_;
};

}  // namespace audio
