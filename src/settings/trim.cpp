/*
 * Draws the trim editor for a user's sound file and decodes that file for it. sound_trim_panel
 * looks the path up in the WaveformCache. On the first look, entry_for starts a detached
 * "wrenbell-waveform" thread running decode_waveform, and settle then polls that thread's channel
 * without waiting, turning the entry into a Waveform or a failure message. Once the waveform is
 * there, the panel fits the stored selection to the file's length and lets the strip, the length
 * chips and the nudge buttons change it. It writes the selection back only when it differs from
 * the stored one, while the cache's playbacks give the moving playhead.
 */
#include "settings/trim.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/audio.hpp"
#include "audio/decoder.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"

namespace wrenbell_settings::trim {
namespace {

using namespace std::chrono_literals;

// Height of the waveform strip in pixels; bars reach at most 45% of it on either side of the
// middle.
constexpr float strip_height = 72.0f;
// One bar per 3 pixels of strip width, so a 600-pixel strip gets 200 bars.
constexpr float bar_pitch = 3.0f;
constexpr std::array<float, 5> chip_lengths{1.0f, 2.0f, 3.0f, 5.0f, 10.0f};

// Half of every channel of a colour, opacity included, rounded.
ImU32 half(ImU32 colour) {
    // Adds 1 before halving so odd values round up: 255 becomes 128, 1 stays 1 and 0 stays 0.
    auto channel = [&](int shift) {
        return static_cast<ImU32>(((colour >> shift) & 0xFFu) + 1u) / 2u;
    };
    return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT),
                    channel(IM_COL32_A_SHIFT));
}

// Turns a decoding failure into the line the editor shows in the warning colour; malformed and
// unsupported streams share the last message, which carries the decoder's own text.
std::string decode_message(const audio::DecodeError& e) {
    switch (e.problem) {
        case audio::DecodeProblem::unrecognised:
            return "The format of the data has not been recognized.";
        case audio::DecodeProblem::io:
            return "An IO error occurred while reading, writing, or seeking the stream.";
        case audio::DecodeProblem::no_stream:
            // A stream with no channels or no rate holds no sound to show.
            return "That file is empty";
        case audio::DecodeProblem::malformed:
        case audio::DecodeProblem::unsupported:
            break;
    }
    return fmt::format(
        "The stream contained malformed data and could not be decoded or "
        "demuxed: {}",
        e.text);
}

// The entry of a path, starting its decoding when there is none yet.
WaveformEntry& entry_for(WaveformCache& cache, const std::filesystem::path& path) {
    // One decoding per path: an entry already present, whether loading, ready or failed, is
    // returned as it is, so a failure is not retried while the cache keeps it.
    if (auto it = cache.waveforms.find(path); it != cache.waveforms.end()) return it->second;
    auto [sender, receiver] = core::make_channel<WaveformReply>();
    // std::function wants a copyable body: the sending end goes in a shared holder.
    auto holder = std::make_shared<core::Sender<WaveformReply>>(std::move(sender));
    // The thread is detached; its lambda's copy of the shared holder keeps the sending end alive
    // until decode_waveform takes it.
    auto started = platform::spawn_detached_thread(
        "wrenbell-waveform", platform::DEFAULT_THREAD_STACK_BYTES,
        [holder, path] { decode_waveform(std::move(*holder), path); });
    WaveformEntry entry = WaveformLoading{std::move(receiver)};
    // With no thread started the entry fails at once with the spawn error, and the Loading value
    // with its receiver is replaced.
    if (!started) entry = WaveformFailed{started.error()};
    return cache.waveforms.insert_or_assign(path, std::move(entry)).first->second;
}

// Takes the worker's reply when it has come, without waiting.
void settle(WaveformEntry& entry) {
    auto* loading = std::get_if<WaveformLoading>(&entry);
    if (!loading) return;
    // A deadline at the zero time has already passed, so this only takes a reply that is waiting;
    // Timeout means the worker is still busy.
    auto received = loading->reply.receive_until(core::MonoTime{});
    if (received.status == core::ReceiveStatus::Timeout) return;
    // No timeout yet no value means the sending end went away without a reply, as when
    // decode_waveform catches something that is not a std::exception.
    if (!received.value) {
        entry = WaveformFailed{"the file could not be read"};
    } else if (auto* waveform = std::get_if<Waveform>(&*received.value)) {
        entry = std::move(*waveform);
    } else {
        entry = WaveformFailed{std::get<std::string>(*received.value)};
    }
}

// Where the playhead of a preview of this file stands, in seconds into the file; a finished
// preview is forgotten.
std::optional<float> playhead(WaveformCache& cache, const std::filesystem::path& path) {
    auto it = cache.playbacks.find(path);
    if (it == cache.playbacks.end()) return std::nullopt;
    const std::chrono::duration<float> since = kit_clock().monotonic() - it->second.started;
    if (since.count() >= it->second.length) {
        cache.playbacks.erase(it);
        return std::nullopt;
    }
    // E.g. a 3 s preview from second 4 started 1.2 s ago stands at 5.2; a start that lies in the
    // future counts as 0 s elapsed.
    return it->second.start + std::max(since.count(), 0.0f);
}

float fraction(float seconds, float duration) {
    // Written as !(duration > 0) so that 0, negatives and NaN all give 0 instead of being divided
    // by.
    if (!(duration > 0.0f)) return 0.0f;
    return std::clamp(seconds / duration, 0.0f, 1.0f);
}

void draw_strip(const Palette& palette, ImVec2 min, ImVec2 max, Selection s, float duration,
                const std::vector<float>& peaks, std::optional<float> head) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = max.x - min.x;
    dl->AddRectFilled(min, max, palette.chip_fill, 10.0f);
    const float x0 = min.x + fraction(s.start, duration) * width;
    const float x1 = min.x + fraction(s.start + s.length, duration) * width;
    dl->AddRectFilled(ImVec2(x0, min.y), ImVec2(x1, max.y), palette.selected_fill, 6.0f);
    if (head) {
        // The played part is clamped into the selection, so a playhead before it fills nothing and
        // one past its end fills it whole.
        const float hx = std::clamp(min.x + fraction(*head, duration) * width, x0, x1);
        dl->AddRectFilled(ImVec2(x0, min.y), ImVec2(hx, max.y), half(palette.accent), 6.0f);
    }
    // Floor of width over pitch, never below 0, so a negative width cannot reach the size_t cast.
    const auto bar_count = static_cast<std::size_t>(std::max(std::floor(width / bar_pitch), 0.0f));
    const auto bars = bar_heights(peaks, bar_count);
    const float middle = (min.y + max.y) / 2.0f;
    const float height = max.y - min.y;
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const float x =
            min.x + (static_cast<float>(k) + 0.5f) * width / static_cast<float>(bars.size());
        // Half-height is at most 45% of the strip, so bars fill up to 90% of it; silent stretches
        // still draw a 1-pixel stub on each side.
        const float h = std::max(bars[k] * height * 0.45f, 1.0f);
        const bool inside = x0 <= x && x <= x1;
        dl->AddLine(ImVec2(x, middle - h), ImVec2(x, middle + h),
                    inside ? palette.accent : palette.muted_text, 2.0f);
    }
    if (head) {
        const float hx = min.x + fraction(*head, duration) * width;
        dl->AddLine(ImVec2(hx, min.y + 2.0f), ImVec2(hx, max.y - 2.0f), palette.heading_text, 2.5f);
        request_repaint();  // the playhead moves on every frame
    }
    dl->AddRect(ImVec2(x0, min.y), ImVec2(x1, max.y), palette.accent, 6.0f, 0, 1.5f);
}

}  // namespace

Selection normalised(float start, float length) {
    Selection s;
    // E.g. a length of 20 becomes 10 and 0.1 becomes 0.5; NaN or infinity gives the default.
    s.length = std::isfinite(length)
                   ? std::clamp(length, audio::MIN_SOUND_SECS, audio::MAX_SOUND_SECS)
                   : audio::DEFAULT_SOUND_SECS;
    s.start = std::isfinite(start) && start > 0.0f ? start : 0.0f;
    return s;
}

Selection fitted(Selection s, float duration) {
    if (duration > 0.0f) {
        // E.g. start 8 with length 3 in a 9 s file moves to start 6; in a 2 s file the length
        // shrinks to 2 and the start to 0.
        s.length = std::min(s.length, duration);
        s.start = std::max(std::min(s.start, duration - s.length), 0.0f);
    } else {
        s.start = 0.0f;
    }
    return s;
}

std::string format_clock(float seconds) {
    // Counts whole tenths, rounded half away from zero: 61.25 s is 613 tenths, giving 1:01.3.
    const long long t = std::llround(static_cast<double>(std::max(seconds, 0.0f)) * 10.0);
    // Minutes are not wrapped into hours, so 3725 s shows as 62:05.0.
    return fmt::format("{}:{:02}.{}", t / 600, (t / 10) % 60, t % 10);
}

std::vector<float> bar_heights(const std::vector<float>& peaks, std::size_t bars) {
    std::vector<float> out;
    if (bars == 0 || peaks.empty()) return out;
    const std::size_t p = peaks.size();
    out.resize(bars, 0.0f);
    for (std::size_t k = 0; k < bars; ++k) {
        // Bar k takes the peaks from p*k/bars up to p*(k+1)/bars, at least one of them: with 3
        // peaks and 5 bars the shares are peaks 0, 0, 1, 1 and 2.
        const std::size_t from = p * k / bars;
        const std::size_t to = std::min(std::max(p * (k + 1) / bars, from + 1), p);
        for (std::size_t i = from; i < to; ++i) out[k] = std::max(out[k], peaks[i]);
    }
    // Scaled by the tallest bar so the strip's full height is used; all-zero peaks stay 0 rather
    // than being divided by zero.
    const float top = *std::max_element(out.begin(), out.end());
    if (top > 0.0f) {
        for (float& v : out) v /= top;
    }
    return out;
}

void length_chips(const Palette& palette, Selection current, float duration, Selection& next,
                  bool& play) {
    WrapRow row;
    for (const float secs : chip_lengths) {
        // Chips longer than the file are hidden, with 0.05 s of slack: a 2.96 s file still shows
        // the 3 s chip, whose length is then cut to the file's.
        if (secs > duration + 0.05f) continue;
        const std::string label = fmt::format("{} s", static_cast<int>(secs));
        row.next(button_width(label));
        if (choice_pill(palette, label, std::fabs(current.length - secs) < 0.01f)) {
            Selection s = current;
            // Clamped into the allowed lengths, then fitted with the start moved back so the
            // selection still ends within the file.
            s.length = std::clamp(secs, audio::MIN_SOUND_SECS, audio::MAX_SOUND_SECS);
            if (duration > 0.0f) {
                s.length = std::min(s.length, duration);
                s.start = std::max(std::min(s.start, duration - s.length), 0.0f);
            }
            next = s;
            play = true;
        }
    }
}

void nudge_and_play_row(const Palette& palette, Selection current, float duration, Selection& next,
                        bool& play) {
    auto nudge = [&](float by) {
        // Through normalised, a nudge below 0 stops at 0, and through fitted, one past the end
        // stops where the selection ends with the file.
        Selection s = normalised(current.start + by, current.length);
        next = duration > 0.0f ? fitted(s, duration) : s;
        play = true;
    };
    if (plain_button(palette.heading_text, "\u22120.5 s")) nudge(-0.5f);
    ImGui::SameLine();
    if (plain_button(palette.heading_text, "+0.5 s")) nudge(0.5f);
    ImGui::SameLine();
    if (plain_button(palette.heading_text, "Play selection")) play = true;
    ImGui::SameLine();
    const std::string line =
        fmt::format("{} \u2013 {} of {}", format_clock(current.start),
                    format_clock(current.start + current.length), format_clock(duration));
    text_in_row(line, text_small, palette.muted_text, 38.0f);
}

PanelResult sound_trim_panel(const Palette& palette, WaveformCache& cache,
                             const std::filesystem::path& path, float& start, float& length) {
    PanelResult result;
    const auto head = playhead(cache, path);
    WaveformEntry& entry = entry_for(cache, path);
    settle(entry);
    // While loading, a repaint in 100 ms makes settle poll again.
    if (std::holds_alternative<WaveformLoading>(entry)) {
        text("Reading the file\u2026", text_small, palette.muted_text);
        request_repaint_after(100ms);
        return result;
    }
    if (const auto* failed = std::get_if<WaveformFailed>(&entry)) {
        text(failed->message, text_small, palette.warning);
        return result;
    }
    const Waveform& waveform = std::get<Waveform>(entry);
    const float d = waveform.duration;
    // The stored values are made usable and fitted to this file, but nothing is written back
    // unless the user changes something below.
    Selection s = fitted(normalised(start, length), d);

    add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
    // At least 1 pixel wide, which keeps the pointer fraction below from dividing by 0.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::InvisibleButton("##waveform", ImVec2(width, strip_height));
    note_item("waveform");
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (ImGui::IsItemActive() && ImGui::IsMousePosValid(&pointer)) {
        const float f = std::clamp((pointer.x - min.x) / width, 0.0f, 1.0f);
        // Dragging centres the selection on the pointer within the file: in a 10 s file with a 3 s
        // selection, the middle gives start 3.5 and 95% of the width gives 7, not 8.
        s.start = std::min(std::max(f * d - s.length / 2.0f, 0.0f), std::max(d - s.length, 0.0f));
    }
    if (ImGui::IsItemDeactivated()) result.play = true;
    draw_strip(palette, min, max, s, d, waveform.peaks, head);

    add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
    Selection next = s;
    length_chips(palette, s, d, next, result.play);
    // The nudge row starts from next, so it shows and moves a length a chip chose in this same
    // frame.
    nudge_and_play_row(palette, next, d, next, result.play);

    // Compared with what is stored, not with its normalised form: a file shorter than the
    // shortest selection is selected whole, at a length below that shortest one, which against
    // the normalised length would count as a change (and a save) on every frame.
    if (next != Selection{start, length}) {
        start = next.start;
        length = next.length;
        result.changed = true;
    }
    return result;
}

WaveformReply read_waveform(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Size and extension are checked before reading, so an oversized file is refused without being
    // loaded.
    if (ec) return ec.message();
    if (auto refused = audio::check_custom_sound_file(size, audio::sound_file_extension(path))) {
        return *refused;
    }
    auto bytes = platform::read_file(path);
    if (!bytes) return bytes.error().message();
    // It may have grown since its size was taken.
    if (auto refused =
            audio::check_custom_sound_file(bytes->size(), audio::sound_file_extension(path))) {
        return *refused;
    }
    auto opened = audio::Decoder::open(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    if (!opened) return decode_message(opened.error());
    audio::Decoder& decoder = **opened;
    const auto channels = static_cast<std::size_t>(decoder.channels());
    // Samples are counted across all interleaved channels, so each second holds the rate times the
    // channel count.
    const double samples_per_second = static_cast<double>(decoder.sample_rate()) * channels;
    // A bucket is 10 ms of samples, e.g. 882 at 44100 Hz stereo, and never fewer than 1.
    const auto bucket =
        std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.01 * samples_per_second)), 1);

    Waveform waveform;
    std::vector<float> buffer(4096 * channels);
    std::size_t total = 0;
    std::size_t in_bucket = 0;
    float loudest = 0.0f;
    for (;;) {
        const std::size_t frames = decoder.read(buffer.data(), 4096);
        if (frames == 0) break;
        for (std::size_t i = 0; i < frames * channels; ++i) {
            // Each sample counts as its absolute value capped at 1, so a clipping file still fits
            // the strip.
            loudest = std::max(loudest, std::min(std::fabs(buffer[i]), 1.0f));
            if (++in_bucket == bucket) {
                waveform.peaks.push_back(loudest);
                in_bucket = 0;
                loudest = 0.0f;
            }
        }
        total += frames * channels;
    }
    // A read of zero frames ends the loop whether the stream ended or failed; read_error tells the
    // two apart, and a failure discards the partial waveform.
    if (auto error = decoder.read_error()) return decode_message(*error);
    if (in_bucket > 0) waveform.peaks.push_back(loudest);
    // A stream that holds no samples has nothing to trim, nor a length to divide by.
    if (total == 0) return std::string("That file is empty");
    // E.g. 441000 stereo samples at 44100 Hz make 5 s.
    waveform.duration = static_cast<float>(static_cast<double>(total) / samples_per_second);
    return waveform;
}

void decode_waveform(core::Sender<WaveformReply> reply, const std::filesystem::path& path) {
    try {
        reply.send(read_waveform(path));
    } catch (const std::exception& e) {
        reply.send(std::string(e.what()));
    } catch (...) {
        // The editor shows "the file could not be read" once this end is gone.
    }
}

}  // namespace wrenbell_settings::trim
