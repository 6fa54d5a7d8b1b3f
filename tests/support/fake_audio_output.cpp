/*
 * An audio output with no clock and no hardware. open_default either fails with the refuse text or
 * makes a FakeDevice, which counts opens and closes. Each player registers itself in the output
 * while alive and leaves its samples in finished when destroyed. Playback happens only when a test
 * calls play_to_end.
 */
#include "support/fake_audio_output.hpp"

#include <algorithm>

namespace testing_support {
namespace {

class FakeDevice final : public platform::AudioDevice {
  public:
    explicit FakeDevice(FakeAudioOutput& output) : output_(output) { ++output_.opens; }
    // Paired with the increment in the constructor, so device_open stays true while any device
    // lives.
    ~FakeDevice() override { ++output_.closes; }
    int sample_rate() const override { return 48000; }
    int channels() const override { return 2; }
    std::unique_ptr<platform::AudioPlayer> create_player() override {
        return std::make_unique<FakePlayer>(output_);
    }

  private:
    FakeAudioOutput& output_;
};

}  // namespace

FakePlayer::FakePlayer(FakeAudioOutput& output) : output_(output) {
    output_.players.push_back(this);
}

FakePlayer::~FakePlayer() {
    std::erase(output_.players, this);
    // The samples are saved on destruction, so a test can still check them after the code under
    // test drops the player.
    output_.finished.push_back(played_);
}

void FakePlayer::append(std::unique_ptr<platform::AudioSource> source) {
    // Rate and channels are taken from the most recently appended source.
    rate_ = source->sample_rate();
    channels_ = source->channels();
    queue_.push_back(std::move(source));
}

void FakePlayer::play_to_end() {
    std::vector<float> buf;
    while (!queue_.empty()) {
        auto& src = *queue_.front();
        // Holds 512 frames of interleaved samples, sized for this source's channel count.
        buf.resize(512 * static_cast<std::size_t>(src.channels()));
        for (;;) {
            // For a stereo source with 1000 frames, the reads return 512, then 488, then 0, which
            // moves on to the next source.
            const std::size_t frames = src.read(buf.data(), 512);
            if (frames == 0) break;
            played_.insert(played_.end(), buf.begin(),
                           buf.begin() + static_cast<std::ptrdiff_t>(
                                             frames * static_cast<std::size_t>(src.channels())));
        }
        queue_.pop_front();
    }
}

core::Result<std::unique_ptr<platform::AudioDevice>, std::string> FakeAudioOutput::open_default() {
    if (refuse) return core::fail(*refuse);
    return std::unique_ptr<platform::AudioDevice>(std::make_unique<FakeDevice>(*this));
}

}  // namespace testing_support
