// The alert and pop sounds: requests built from the settings, and the audio thread that plays them.
//
// `audio::play` never waits for audio. It hands the request to the thread "wrenbell-audio", which
// is started by the first request anybody makes, owns the output device, synthesises or decodes
// each sound and plays it. The tray program and the settings program's previews share all of it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/enums.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/audio_output.hpp"

namespace audio {

// What to play: a built-in alert sound, a user's own sound file, or a built-in pop sound.
// Alert "off"/"custom" and Pop "custom" name nothing and play nothing.
using SoundSource = std::variant<config::AlertSound, std::filesystem::path, config::PopSoundKind>;

struct SoundRequest {
    SoundSource source;
    float start = 0.0f;   // File only: seconds into the file where playback begins
    float secs = 0.0f;    // File only: the longest stretch played from `start`, > 0 and ..= 10
    float volume = 1.0f;  // linear gain of every sample, > 0 and ..= 1
};

// A user's sound file: at most this many bytes, and at most 10 s of it is played.
inline constexpr std::uint64_t MAX_SOUND_FILE_BYTES = 5 * 1024 * 1024;
// The shortest selection of a file; a file shorter than that is played whole, so a shorter
// stored length (the length of such a file) stands. Lengths of 0 and below mean this one.
inline constexpr float MIN_SOUND_SECS = 0.5f;
inline constexpr float MAX_SOUND_SECS = 10.0f;
inline constexpr float DEFAULT_SOUND_SECS = 3.0f;
// The settings put no upper bound on a start offset, but seconds far beyond any file we accept
// must still turn into a duration without overflowing. Beyond this every file has ended.
inline constexpr float MAX_SOUND_START = 1.0e9f;

// The requests the settings ask for right now; nothing when the sound is off or silent.
std::optional<SoundRequest> alert_request(const config::Config& config);
std::optional<SoundRequest> pop_request(const config::Config& config);

// The extensions a user's sound file may have, in the order the settings window names them; its
// file dialog filters on the same list.
inline constexpr std::array<std::string_view, 3> SOUND_FILE_EXTENSIONS{"wav", "ogg", "mp3"};

// The rule a user's sound file must pass before it is opened, from its size in bytes and its
// extension (any case); the reason text is for the user, nothing means the file may be used.
std::optional<std::string> check_custom_sound_file(std::uint64_t size,
                                                   std::optional<std::string_view> extension);
// The same rule applied to a file on disk: a size that cannot be read counts as 0.
core::Result<void, std::string> check_custom_sound_file(const std::filesystem::path& path);

// The text after the last "." of the path's last component, as it is written; none for a name
// without one, a name whose only "." is its first character, "..", or bytes that are not valid
// UTF-8.
std::optional<std::string> sound_file_extension(const std::filesystem::path& path);

// Hands the request to the audio thread, starting it on the first request. Never waits and never
// fails; an absent request does nothing. Callable from any thread.
void play(std::optional<SoundRequest> request);

// The sending end of the request channel, set once by the first `play` with a request. It holds
// nothing when the audio thread could not start, and then every request is dropped.
class AudioSender {
  public:
    // The sender, starting the audio thread if nobody has tried yet; a caller that comes while
    // another starts it waits for that one start.
    core::Sender<SoundRequest>* get_or_spawn();
    bool initialised() const { return initialised_.load(); }

  private:
    std::once_flag once_;
    std::atomic<bool> initialised_{false};
    // Never freed: the audio thread lives until the process ends, and must not see its last
    // sender vanish while static objects are being torn down.
    core::Sender<SoundRequest>* sender_ = nullptr;
};
extern AudioSender AUDIO_SENDER;

// Makes the request channel and starts the audio thread with its receiving end.
std::optional<core::Sender<SoundRequest>> spawn_audio_thread();

// The body of "wrenbell-audio": plays requests until every sender is gone.
void audio_thread_main(core::Receiver<SoundRequest> requests);

// ---- The audio thread's state, with its output and its clock passed in so it can be tested.

enum class ThreadState { Closed, Idle, Playing };

class AudioThreadState {
  public:
    AudioThreadState(platform::AudioOutput& output, const core::Clock& clock);
    ~AudioThreadState();
    AudioThreadState(const AudioThreadState&) = delete;
    AudioThreadState& operator=(const AudioThreadState&) = delete;

    // How long to wait for the next request: short while something plays, so finished players
    // are let go promptly; longer while the device is open; an hour while it is closed.
    std::chrono::milliseconds wait() const;
    // Opens the device when needed and starts the request in a player of its own.
    void handle(SoundRequest request);
    // Lets go of finished players, and closes the device once nothing has started for 5 s.
    void housekeeping();
    // Every sender is gone: silences what still plays and closes the device.
    void end();

    ThreadState state() const;
    std::size_t active_players() const { return players_.size(); }

  private:
    bool start(const SoundRequest& request, platform::AudioPlayer& player);

    platform::AudioOutput& output_;
    const core::Clock& clock_;
    std::unique_ptr<platform::AudioDevice> device_;
    std::vector<std::unique_ptr<platform::AudioPlayer>> players_;  // in start order
    core::MonoTime last_start_;
};

// The thread's loop over a channel; returns when every sender is gone.
void run_audio_thread(core::Receiver<SoundRequest>& requests, AudioThreadState& state,
                      const core::Clock& clock);

}  // namespace audio
