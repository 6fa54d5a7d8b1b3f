/*
 * Turns the settings into sound requests and plays them on one audio thread. alert_request and
 * pop_request build a request from the settings, and play sends it over a channel to a thread that
 * is started on the first call. On that thread, run_audio_thread waits for requests with a timeout
 * set by AudioThreadState, passes each request to handle, and then tidies up. The output device is
 * opened on the first request and closed five seconds after the last sound started, once no player
 * is left.
 */
#include "audio/audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "audio/decoder.hpp"
#include "audio/sounds.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"

namespace audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

spdlog::logger& log() { return core::log::target("wrenbell::audio"); }

// The device is closed once no player is left and this long has passed since the last successful
// start.
constexpr seconds CLOSE_AFTER{5};
// While a sound plays, the thread wakes often so finished players are removed soon. While idle, it
// wakes often enough to notice the close delay. When closed, it only needs to wait for requests.
constexpr milliseconds WAIT_PLAYING{250};
constexpr milliseconds WAIT_IDLE{5'000};
constexpr milliseconds WAIT_CLOSED{3'600'000};

// The same corrections loading the settings applies, so a request is always within its ranges
// even when the record it was built from was not checked.
float clamp_secs(float secs) {
    // NaN or infinity gives the default length, zero or less gives the minimum, and anything else
    // is capped at the maximum.
    if (!std::isfinite(secs)) return DEFAULT_SOUND_SECS;
    return secs > 0.0f ? std::min(secs, MAX_SOUND_SECS) : MIN_SOUND_SECS;
}

float clamp_start(float start) {
    return std::isfinite(start) ? std::clamp(start, 0.0f, MAX_SOUND_START) : 0.0f;
}

float clamp_volume(float volume) {
    // NaN becomes half volume, and infinities are clamped to 0 or 1.
    return std::isnan(volume) ? 0.5f : std::clamp(volume, 0.0f, 1.0f);
}

// Seconds of a request as a duration; the clamp keeps the conversion defined for any float.
nanoseconds to_duration(float secs) {
    // Every float, NaN included, is mapped into 0..MAX_SOUND_START seconds before rounding, so
    // llround always gets a finite value in range.
    return nanoseconds(std::llround(static_cast<double>(clamp_start(secs)) * 1e9));
}

bool has_path(const std::optional<std::filesystem::path>& path) { return path && !path->empty(); }

SoundRequest file_request(const std::filesystem::path& path, float start, float secs,
                          float volume) {
    // The volume is not clamped here; both callers have already clamped it.
    return SoundRequest{path, clamp_start(start), clamp_secs(secs), volume};
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A user's file: checked, read whole (it is small), decoded, moved to `start` and cut at `secs`.
std::unique_ptr<platform::AudioSource> open_custom_sound(const std::filesystem::path& path,
                                                         float start, float secs) {
    // The check is repeated at play time because the file may have changed since it was chosen.
    if (auto checked = check_custom_sound_file(path); !checked) {
        log().warn("sound file skipped: {}", checked.error());
        return nullptr;
    }
    auto bytes = platform::read_file(path);
    if (!bytes) {
        log().warn("sound file not readable: {}", bytes.error().message());
        return nullptr;
    }
    if (bytes->size() > MAX_SOUND_FILE_BYTES) {  // it grew after the check
        log().warn("sound file skipped: {}",
                   fmt::format("That file is larger than {} MB", MAX_SOUND_FILE_BYTES >> 20));
        return nullptr;
    }
    auto decoder = Decoder::open(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    if (!decoder) {
        log().warn("sound file not decodable: {}", decoder.error().text);
        return nullptr;
    }
    const nanoseconds offset = to_duration(start);
    const nanoseconds limit = to_duration(clamp_secs(secs));
    // Decoders that cannot seek decode and discard up to the offset instead.
    if (offset > nanoseconds::zero() && !(*decoder)->seek(offset)) (*decoder)->skip(offset);
    return std::make_unique<LimitedSource>(std::move(*decoder), limit);
}

}  // namespace

// A volume of zero or less mutes the alert whatever sound is chosen. Built-in sounds ignore start
// and length, so those are sent as zero.
std::optional<SoundRequest> alert_request(const config::Config& config) {
    const float volume = clamp_volume(config.sound_volume);
    if (volume <= 0.0f) return std::nullopt;
    switch (config.alert_sound) {
        case config::AlertSound::Off:
            return std::nullopt;
        case config::AlertSound::Chime:
        case config::AlertSound::Bell:
        case config::AlertSound::Drop:
            return SoundRequest{config.alert_sound, 0.0f, 0.0f, volume};
        case config::AlertSound::Custom:
            // A custom choice with no file, or an empty path, plays nothing.
            if (!has_path(config.alert_sound_file)) return std::nullopt;
            return file_request(*config.alert_sound_file, config.alert_sound_start,
                                config.alert_sound_secs, volume);
    }
    // Reached only for a value outside the listed kinds.
    return std::nullopt;
}

std::optional<SoundRequest> pop_request(const config::Config& config) {
    const float volume = clamp_volume(config.sound_volume);
    if (volume <= 0.0f || !config.pop_sound) return std::nullopt;
    switch (config.pop_sound_kind) {
        case config::PopSoundKind::Pop:
        case config::PopSoundKind::Click:
        case config::PopSoundKind::Bloop:
            return SoundRequest{config.pop_sound_kind, 0.0f, 0.0f, volume};
        case config::PopSoundKind::Custom:
            if (!has_path(config.pop_sound_file)) return std::nullopt;
            return file_request(*config.pop_sound_file, config.pop_sound_start,
                                config.pop_sound_secs, volume);
    }
    return std::nullopt;
}

std::optional<std::string> sound_file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // ".." is excluded here; otherwise its last dot would give an empty extension. For "." and
    // names like ".wav", the dot at index 0 means there is no extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!core::utf8::is_valid(ext)) return std::nullopt;
    return ext;
}

std::optional<std::string> check_custom_sound_file(std::uint64_t size,
                                                   std::optional<std::string_view> extension) {
    // The extension is checked before the size, so a wrong type is reported even for an empty
    // file. "Song.WAV" passes because the extension is lowercased.
    const std::string ext = lower_ascii(std::string(extension.value_or("")));
    if (std::find(SOUND_FILE_EXTENSIONS.begin(), SOUND_FILE_EXTENSIONS.end(), ext) ==
        SOUND_FILE_EXTENSIONS.end()) {
        return "Choose a .wav, .ogg or .mp3 file";
    }
    if (size == 0) return "That file is empty";
    if (size > MAX_SOUND_FILE_BYTES) {
        return fmt::format("That file is larger than {} MB", MAX_SOUND_FILE_BYTES >> 20);
    }
    return std::nullopt;
}

core::Result<void, std::string> check_custom_sound_file(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) size = 0;  // unreadable metadata counts as an empty file
    if (auto reason = check_custom_sound_file(size, sound_file_extension(path))) {
        return core::fail(std::move(*reason));
    }
    return {};
}

// ---- The channel and the thread

AudioSender AUDIO_SENDER;

core::Sender<SoundRequest>* AudioSender::get_or_spawn() {
    // call_once makes every caller share one attempt to start the thread. If that attempt fails,
    // sender_ is never set, and later calls return it unset without trying again.
    std::call_once(once_, [this] {
        if (auto sender = spawn_audio_thread()) {
            sender_ = new core::Sender<SoundRequest>(std::move(*sender));
        }
        initialised_.store(true);
    });
    return sender_;
}

void play(std::optional<SoundRequest> request) {
    if (!request) return;
    core::Sender<SoundRequest>* sender = AUDIO_SENDER.get_or_spawn();
    if (!sender) return;
    // A thread that has ended has no receiver left; the request is then simply dropped.
    static_cast<void>(sender->send(std::move(*request)));
}

std::optional<core::Sender<SoundRequest>> spawn_audio_thread() {
    auto [sender, receiver] = core::make_channel<SoundRequest>();
    // std::function wants a copyable body; the receiver is moved into a shared holder.
    auto holder = std::make_shared<core::Receiver<SoundRequest>>(std::move(receiver));
    // The thread is detached, so the only link to it is the sender, and it runs until every sender
    // is gone.
    auto started =
        platform::spawn_detached_thread("wrenbell-audio", platform::DEFAULT_THREAD_STACK_BYTES,
                                        [holder] { audio_thread_main(std::move(*holder)); });
    if (!started) {
        log().warn("audio thread did not start: {}", started.error());
        return std::nullopt;
    }
    return std::move(sender);
}

void audio_thread_main(core::Receiver<SoundRequest> requests) {
    // No exception leaves the thread body, because an exception escaping a thread ends the whole
    // process. The state's destructor still closes the device as the exception unwinds.
    try {
        AudioThreadState state(platform::system_audio_output(), core::system_clock());
        run_audio_thread(requests, state, core::system_clock());
    } catch (const std::exception& e) {
        log().error("audio thread stopped: {}", e.what());
    } catch (...) {
        log().error("audio thread stopped");
    }
}

void run_audio_thread(core::Receiver<SoundRequest>& requests, AudioThreadState& state,
                      const core::Clock& clock) {
    for (;;) {
        // The deadline depends on the current state, so a timeout comes back with no value and
        // still leads to housekeeping.
        auto received = requests.receive_until(clock.monotonic() + state.wait());
        // Disconnected means every sender is gone, so no request can come again.
        if (received.status == core::ReceiveStatus::Disconnected) {
            state.end();
            return;
        }
        if (received.value) state.handle(std::move(*received.value));
        state.housekeeping();
    }
}

// ---- The state of the thread

AudioThreadState::AudioThreadState(platform::AudioOutput& output, const core::Clock& clock)
    : output_(output), clock_(clock), last_start_(clock.monotonic()) {}

AudioThreadState::~AudioThreadState() { end(); }

// Closed means no device is open, Idle means a device with no players, and Playing means at least
// one player is running.
ThreadState AudioThreadState::state() const {
    if (!device_) return ThreadState::Closed;
    return players_.empty() ? ThreadState::Idle : ThreadState::Playing;
}

milliseconds AudioThreadState::wait() const {
    switch (state()) {
        case ThreadState::Playing:
            return WAIT_PLAYING;
        case ThreadState::Idle:
            return WAIT_IDLE;
        case ThreadState::Closed:
            break;
    }
    return WAIT_CLOSED;
}

void AudioThreadState::handle(SoundRequest request) {
    // A failed open drops only this request; the next one tries to open the device again.
    if (!device_) {
        auto opened = output_.open_default();
        if (!opened) {
            log().warn("no audio output: {}", opened.error());
            return;
        }
        device_ = std::move(*opened);
    }
    auto player = device_->create_player();
    player->set_volume(clamp_volume(request.volume));
    if (!start(request, *player)) return;
    players_.push_back(std::move(player));
    // Only a successful start resets the close timer.
    last_start_ = clock_.monotonic();
}

bool AudioThreadState::start(const SoundRequest& request, platform::AudioPlayer& player) {
    // A path means a user's file; any other source is a built-in sound.
    if (const auto* path = std::get_if<std::filesystem::path>(&request.source)) {
        auto source = open_custom_sound(*path, request.start, request.secs);
        if (!source) return false;
        player.append(std::move(source));
        return true;
    }
    auto samples = builtin_samples(request.source);
    if (!samples) return false;  // "off" or "custom": nothing to play, and nothing to say
    return play_builtin(player, wav_bytes(*samples));
}

void AudioThreadState::housekeeping() {
    // Finished players are removed first, so a list that has just emptied can let the device close
    // on this same pass.
    std::erase_if(players_, [](const auto& player) { return player->empty(); });
    if (players_.empty() && device_ && clock_.monotonic() - last_start_ >= CLOSE_AFTER) {
        device_.reset();
    }
}

void AudioThreadState::end() {
    // Players are dropped before the device that created them.
    players_.clear();
    device_.reset();
}

}  // namespace audio
