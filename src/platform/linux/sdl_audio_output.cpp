// Sound output through SDL's audio devices, with our own small mixer in the device callback.
//
// The device is opened for 32-bit float samples; SDL turns them into whatever the hardware takes.
// Every player owns one SDL_AudioStream per source, which converts the source's rate and channel
// count to the device's. The callback pulls from each player's stream, scales by the player's
// volume, sums, and clips.
#include <SDL.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/audio_output.hpp"

namespace platform {
namespace {

constexpr int WANT_RATE = 48000;
constexpr int WANT_CHANNELS = 2;
constexpr Uint16 WANT_BUFFER_FRAMES = 1024;  // about 21 ms at 48 kHz
constexpr std::size_t DECODE_FRAMES = 1024;  // source frames pulled per step

// The mixer's side of one player.
struct Voice {
    float volume = 1.0f;
    std::deque<std::unique_ptr<AudioSource>> queue;
    SDL_AudioStream* stream = nullptr;  // converts queue.front()
    int source_channels = 0;
    bool flushed = false;  // queue.front() has ended; what is left sits in `stream`
    std::vector<float> decoded;
    std::vector<float> converted;

    ~Voice() { drop_stream(); }
    void drop_stream() {
        if (stream) SDL_FreeAudioStream(stream);
        stream = nullptr;
    }
};

// Shared by the device (whose callback mixes) and its players (which attach and detach), so
// neither has to outlive the other.
class Mixer {
  public:
    std::mutex mutex;
    std::vector<Voice*> voices;  // in the order the players were made
    int rate = WANT_RATE;
    int channels = WANT_CHANNELS;
    bool closed = false;

    // Called with `mutex` held.
    void mix(float* out, std::size_t samples) {
        std::fill(out, out + samples, 0.0f);
        for (Voice* voice : voices) mix_voice(*voice, out, samples);
        for (std::size_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }

  private:
    void mix_voice(Voice& v, float* out, std::size_t samples) {
        if (v.converted.size() < samples) v.converted.resize(samples);
        std::size_t done = 0;
        while (done < samples) {
            if (!v.stream) {
                if (v.queue.empty()) return;
                AudioSource& src = *v.queue.front();
                v.stream = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(src.channels()),
                                              src.sample_rate(), AUDIO_F32SYS,
                                              static_cast<Uint8>(channels), rate);
                if (!v.stream) {  // a format SDL cannot convert: that source is skipped
                    v.queue.pop_front();
                    continue;
                }
                v.source_channels = src.channels();
                v.flushed = false;
                v.decoded.resize(DECODE_FRAMES * static_cast<std::size_t>(v.source_channels));
            }
            const int available = SDL_AudioStreamAvailable(v.stream);
            if (available > 0) {
                // Both counts are whole device frames, as SDL_AudioStreamGet demands.
                const std::size_t want =
                    std::min(static_cast<std::size_t>(available) / sizeof(float), samples - done);
                const int got = SDL_AudioStreamGet(v.stream, v.converted.data(),
                                                   static_cast<int>(want * sizeof(float)));
                if (got <= 0) {
                    v.drop_stream();
                    v.queue.pop_front();
                    continue;
                }
                const std::size_t n = static_cast<std::size_t>(got) / sizeof(float);
                for (std::size_t i = 0; i < n; ++i) out[done + i] += v.converted[i] * v.volume;
                done += n;
                continue;
            }
            if (v.flushed) {
                v.drop_stream();
                v.queue.pop_front();
                continue;
            }
            const std::size_t frames = v.queue.front()->read(v.decoded.data(), DECODE_FRAMES);
            if (frames == 0) {
                SDL_AudioStreamFlush(v.stream);
                v.flushed = true;
                continue;
            }
            const int bytes = static_cast<int>(
                frames * static_cast<std::size_t>(v.source_channels) * sizeof(float));
            if (SDL_AudioStreamPut(v.stream, v.decoded.data(), bytes) != 0) {
                v.drop_stream();
                v.queue.pop_front();
            }
        }
    }
};

void SDLCALL mix_callback(void* userdata, Uint8* stream, int len) {
    auto* mixer = static_cast<Mixer*>(userdata);
    std::lock_guard lock(mixer->mutex);
    mixer->mix(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float));
}

class SdlPlayer final : public AudioPlayer {
  public:
    explicit SdlPlayer(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {
        std::lock_guard lock(mixer_->mutex);
        if (!mixer_->closed) mixer_->voices.push_back(&voice_);
    }
    ~SdlPlayer() override {
        std::lock_guard lock(mixer_->mutex);
        std::erase(mixer_->voices, &voice_);
    }
    void set_volume(float volume) override {
        std::lock_guard lock(mixer_->mutex);
        voice_.volume = volume;
    }
    void append(std::unique_ptr<AudioSource> source) override {
        std::lock_guard lock(mixer_->mutex);
        if (mixer_->closed) return;
        voice_.queue.push_back(std::move(source));
    }
    bool empty() const override {
        std::lock_guard lock(mixer_->mutex);
        return mixer_->closed || voice_.queue.empty();
    }

  private:
    std::shared_ptr<Mixer> mixer_;
    Voice voice_;
};

class SdlDevice final : public AudioDevice {
  public:
    SdlDevice(SDL_AudioDeviceID id, std::shared_ptr<Mixer> mixer)
        : id_(id), mixer_(std::move(mixer)) {}
    ~SdlDevice() override {
        SDL_CloseAudioDevice(id_);  // returns once the callback can no longer run
        {
            std::lock_guard lock(mixer_->mutex);
            mixer_->closed = true;
            mixer_->voices.clear();
        }
        // Each open holds the audio subsystem once; releasing it lets the next open choose the
        // driver and default device afresh.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    int sample_rate() const override { return mixer_->rate; }
    int channels() const override { return mixer_->channels; }
    std::unique_ptr<AudioPlayer> create_player() override {
        return std::make_unique<SdlPlayer>(mixer_);
    }

  private:
    SDL_AudioDeviceID id_;
    std::shared_ptr<Mixer> mixer_;
};

class SdlAudioOutput final : public AudioOutput {
  public:
    core::Result<std::unique_ptr<AudioDevice>, std::string> open_default() override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return core::fail(std::string(SDL_GetError()));
        auto mixer = std::make_shared<Mixer>();
        SDL_AudioSpec want{};
        want.freq = WANT_RATE;
        want.format = AUDIO_F32SYS;
        want.channels = WANT_CHANNELS;
        want.samples = WANT_BUFFER_FRAMES;
        want.callback = mix_callback;
        want.userdata = mixer.get();
        SDL_AudioSpec have{};
        constexpr int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;

        SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowed);
        // The default device's error is the one worth reporting; the others are a fallback.
        const std::string default_error = id ? std::string() : std::string(SDL_GetError());
        for (int i = 0; !id && i < SDL_GetNumAudioDevices(0); ++i) {
            if (const char* name = SDL_GetAudioDeviceName(i, 0)) {
                id = SDL_OpenAudioDevice(name, 0, &want, &have, allowed);
            }
        }
        if (!id) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return core::fail(default_error);
        }
        mixer->rate = have.freq;
        mixer->channels = have.channels;
        SDL_PauseAudioDevice(id, 0);
        return std::unique_ptr<AudioDevice>(std::make_unique<SdlDevice>(id, std::move(mixer)));
    }
};

}  // namespace

AudioOutput& system_audio_output() {
    static SdlAudioOutput* output = new SdlAudioOutput;  // never destroyed: used during exit
    return *output;
}

}  // namespace platform
