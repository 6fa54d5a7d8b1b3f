/*
 * Decodes sound files held in memory through libsndfile's virtual I/O, and caps how much of any
 * source is played. Decoder::open moves the bytes into the decoder's own Memory and passes its
 * address to the MemoryIo callbacks as user data, so the decoder lives on the heap and is never
 * copied, which keeps that address fixed while libsndfile reads. A caller positions a decoder with
 * seek, falling back to skip when seek refuses, and then reads frames; LimitedSource wraps any
 * source and counts down a frame budget computed once from the limit.
 */
#include "audio/decoder.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

// libsndfile reads through these callbacks; the user data is the decoder's Memory.
template <class Memory>
struct MemoryIo {
    static sf_count_t length(void* user) {
        return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size());
    }
    // Targets outside the buffer are clamped to 0 ..= size rather than refused, so a later read
    // past the end yields 0 bytes; the new position is returned.
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        auto* m = static_cast<Memory*>(user);
        const auto size = static_cast<sf_count_t>(m->bytes.size());
        sf_count_t target = offset;
        if (whence == SEEK_CUR) target = m->position + offset;
        if (whence == SEEK_END) target = size + offset;
        m->position = std::clamp<sf_count_t>(target, 0, size);
        return m->position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        auto* m = static_cast<Memory*>(user);
        const auto size = static_cast<sf_count_t>(m->bytes.size());
        const sf_count_t n = std::clamp<sf_count_t>(count, 0, size - m->position);
        if (n > 0) std::memcpy(ptr, m->bytes.data() + m->position, static_cast<std::size_t>(n));
        m->position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return static_cast<Memory*>(user)->position; }
};

SNDFILE* as_file(void* p) { return static_cast<SNDFILE*>(p); }

// Every libsndfile code other than these three counts as malformed; a null handle asks for the
// error of the failed open.
DecodeError error_of(SNDFILE* file) {
    DecodeProblem problem = DecodeProblem::malformed;
    switch (sf_error(file)) {
        case SF_ERR_UNRECOGNISED_FORMAT: problem = DecodeProblem::unrecognised; break;
        case SF_ERR_SYSTEM: problem = DecodeProblem::io; break;
        case SF_ERR_UNSUPPORTED_ENCODING: problem = DecodeProblem::unsupported; break;
        default: break;
    }
    return {problem, sf_strerror(file)};
}

}  // namespace

core::Result<std::unique_ptr<Decoder>, DecodeError> Decoder::open(std::vector<std::uint8_t> bytes) {
    std::unique_ptr<Decoder> d(new Decoder);
    d->memory_.bytes = std::move(bytes);
    using Io = MemoryIo<Memory>;
    SF_VIRTUAL_IO io{Io::length, Io::seek, Io::read, Io::write, Io::tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &d->memory_);
    if (!file) return core::fail(error_of(nullptr));
    // Stored before the rate check so that a refused stream is still closed by the destructor when
    // d goes out of scope.
    d->file_ = file;
    if (info.samplerate <= 0 || info.channels <= 0) {
        return core::fail(DecodeError{DecodeProblem::no_stream,
                                      "the file declares no sample rate or channels"});
    }
    d->sample_rate_ = info.samplerate;
    // Lets seek refuse MPEG streams and leave the caller to skip instead.
    d->mpeg_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    d->channels_ = info.channels;
    return d;
}

Decoder::~Decoder() {
    if (file_) sf_close(as_file(file_));
}

std::size_t Decoder::read(float* out, std::size_t frames) {
    // Counts whole frames, so out must hold frames × channels floats; a negative result is
    // reported as 0, which callers take as the end.
    const sf_count_t got = sf_readf_float(as_file(file_), out, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::optional<DecodeError> Decoder::read_error() const {
    if (sf_error(as_file(file_)) == SF_ERR_NO_ERROR) return std::nullopt;
    return error_of(as_file(file_));
}

// Truncates toward the earlier frame: 1.5 s at 44,100 Hz gives 66,150, and 10 ms at 22,050 Hz
// gives floor(220.5) = 220.
std::int64_t Decoder::frames_in(std::chrono::nanoseconds offset) const {
    // In floating point: offsets are bounded by the callers, but nanoseconds × rate is not.
    return static_cast<std::int64_t>(
        std::floor(std::chrono::duration<double>(offset).count() * sample_rate_));
}

bool Decoder::seek(std::chrono::nanoseconds offset) {
    // libsndfile 1.2.0 lands an MP3 seek on the right frame but then delivers about 0.15 s of
    // silence in place of the sound; decoding from the start and discarding is exact, and cheap
    // for files of a few megabytes.
    if (mpeg_) return false;
    return sf_seek(as_file(file_), frames_in(offset), SEEK_SET) >= 0;
}

void Decoder::skip(std::chrono::nanoseconds offset) {
    // Example: 0.5 s at 44,100 Hz leaves 22,050 frames, read as 21 chunks of 1,024 and one of 546;
    // scratch holds one chunk across every channel.
    std::int64_t left = frames_in(offset);
    std::vector<float> scratch(1024 * static_cast<std::size_t>(channels_));
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, 1024));
        const std::size_t got = read(scratch.data(), want);
        if (got == 0) return;
        left -= static_cast<std::int64_t>(got);
    }
}

namespace {

std::uint64_t frames_within(std::chrono::nanoseconds limit, int rate, int channels) {
    // Truncated nanoseconds per interleaved sample: 1,000,000 at 1,000 Hz mono.
    const std::int64_t per_sample = 1'000'000'000 / (std::int64_t{rate} * channels);
    const std::int64_t ns = limit.count();
    if (per_sample <= 0 || ns <= per_sample) return 0;
    // Sample k (from 0) is delivered while ns - k × per_sample > per_sample.
    const std::int64_t samples = (ns - per_sample - 1) / per_sample + 1;
    // Integer division drops a partial frame, so the cut never splits a frame.
    return static_cast<std::uint64_t>(samples / channels);
}

}  // namespace

LimitedSource::LimitedSource(std::unique_ptr<platform::AudioSource> source,
                             std::chrono::nanoseconds limit)
    : source_(std::move(source)),
      frames_left_(frames_within(limit, source_->sample_rate(), source_->channels())) {}

std::size_t LimitedSource::read(float* out, std::size_t frames) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_left_));
    if (want == 0) return 0;
    const std::size_t got = source_->read(out, want);
    // got never exceeds want, which never exceeds frames_left_, so this cannot wrap.
    frames_left_ -= got;
    if (got == 0) frames_left_ = 0;  // the file ended first
    return got;
}

}  // namespace audio
