// The trim editor of a user's sound file: a waveform of the whole file with the stretch that plays
// marked on it, length chips, nudge buttons, a play button and a time line. The file is decoded
// once per chosen path on a "wrenbell-waveform" thread; the window keeps the result in its
// WaveformCache, with the last preview of each file so the editor can draw a moving playhead.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "settings/kit.hpp"

namespace wrenbell_settings::trim {

// The loudness outline of a whole file: the largest absolute sample of every 10 ms (at most 1),
// and the file's length.
struct Waveform {
    std::vector<float> peaks;
    float duration = 0.0f;
};

// What the decoding thread sends back: the waveform or a message for the user.
using WaveformReply = std::variant<Waveform, std::string>;

struct WaveformLoading {
    core::Receiver<WaveformReply> reply;
};
struct WaveformFailed {
    std::string message;
};
using WaveformEntry = std::variant<WaveformLoading, Waveform, WaveformFailed>;

// The last preview of a file: when it started, and the stretch it plays.
struct Playback {
    core::MonoTime started;
    float start = 0.0f;
    float length = 0.0f;
};

struct WaveformCache {
    std::map<std::filesystem::path, WaveformEntry> waveforms;
    std::map<std::filesystem::path, Playback> playbacks;
};

// The stretch of a file that plays, in seconds.
struct Selection {
    float start = 0.0f;
    float length = 0.0f;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// A stored selection made usable: the length within 0.5 ..= 10 (3 when not a number), the start
// not below 0 (0 when not a number).
Selection normalised(float start, float length);
// The selection fitted into a file of `duration` seconds (nothing to fit when it is not above 0).
Selection fitted(Selection s, float duration);

struct PanelResult {
    bool changed = false;  // the stored start and length were rewritten
    bool play = false;     // the user asked to hear the selection
};

// The editor for the file at `path` with its stored selection; starts the decoding the first time
// the path is shown. Draws into the current ImGui window.
PanelResult sound_trim_panel(const Palette& palette, WaveformCache& cache,
                             const std::filesystem::path& path, float& start, float& length);

// The length chips (1, 2, 3, 5 and 10 s, as far as the file reaches): a click writes the new
// selection into `next` and raises `play`.
void length_chips(const Palette& palette, Selection current, float duration, Selection& next,
                  bool& play);
// "−0.5 s", "+0.5 s", "Play selection" and the time line.
void nudge_and_play_row(const Palette& palette, Selection current, float duration, Selection& next,
                        bool& play);

// "1:01.3": minutes, seconds and tenths (rounded, halves away from zero; negatives as 0).
std::string format_clock(float seconds);

// The bars of the strip: `bars` values from the peaks, each the largest of its share of them,
// scaled so that the largest bar is 1 (when any is above 0).
std::vector<float> bar_heights(const std::vector<float>& peaks, std::size_t bars);

// The body of the "wrenbell-waveform" thread: checks, decodes and measures the file, and sends
// one reply (dropped when nobody waits for it any more).
void decode_waveform(core::Sender<WaveformReply> reply, const std::filesystem::path& path);

// The reply decode_waveform would send, computed on the calling thread.
WaveformReply read_waveform(const std::filesystem::path& path);

}  // namespace wrenbell_settings::trim
