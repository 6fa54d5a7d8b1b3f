// Test double for the sound output: records devices and players, and plays sources on demand
// (no clock, no hardware), keeping every sample each player produced.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.hpp"

namespace testing_support {

class FakeAudioOutput;

class FakePlayer final : public platform::AudioPlayer {
  public:
    explicit FakePlayer(FakeAudioOutput& output);
    ~FakePlayer() override;

    void set_volume(float volume) override { volume_ = volume; }
    void append(std::unique_ptr<platform::AudioSource> source) override;
    bool empty() const override { return queue_.empty(); }

    // Pulls every queued source to its end, as the output layer would while playing.
    void play_to_end();

    float volume() const { return volume_; }
    int sample_rate() const { return rate_; }
    int channels() const { return channels_; }
    // Interleaved samples of every source played so far, before the volume is applied.
    const std::vector<float>& played() const { return played_; }

  private:
    FakeAudioOutput& output_;
    float volume_ = 1.0f;
    std::deque<std::unique_ptr<platform::AudioSource>> queue_;
    std::vector<float> played_;
    int rate_ = 0;
    int channels_ = 0;
};

class FakeAudioOutput final : public platform::AudioOutput {
  public:
    core::Result<std::unique_ptr<platform::AudioDevice>, std::string> open_default() override;

    // When set, every open fails with this text.
    std::optional<std::string> refuse;

    int opens = 0;
    int closes = 0;
    bool device_open() const { return opens > closes; }
    // The players alive now, oldest first.
    std::vector<FakePlayer*> players;
    // Every player ever made keeps its samples here once it is gone.
    std::vector<std::vector<float>> finished;
};

}  // namespace testing_support
