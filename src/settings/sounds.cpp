/*
 * Draws the "Sounds" card: pills for the reminder sound and for the pop sound, a file row and a
 * trim editor for an own file, one volume slider, test buttons and a note of the file limits. The
 * row functions never open a dialog or play anything themselves. They only set flags in a
 * `SoundActions` for the frame. Once the card is closed, `sounds_section` runs any file dialog
 * first, then any preview, and then saves. The state they share is `app.config`,
 * `app.sound_file_error` and `app.waveform_cache`, whose waveforms and playbacks are keyed by file
 * path.
 */
#include "settings/sounds.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <variant>

#include "audio/audio.hpp"
#include "platform/file_dialog.hpp"

namespace wrenbell_settings {
namespace {

using config::AlertSound;
using config::PopSoundKind;

// The order here is the order of the pills. Each value is cast to int as its ImGui ID, so the two
// "Your own file" labels never share an ID.
constexpr std::array<std::pair<std::string_view, AlertSound>, 5> alert_chips{{
    {"Off", AlertSound::Off},
    {"Chime", AlertSound::Chime},
    {"Bell", AlertSound::Bell},
    {"Drop", AlertSound::Drop},
    {"Your own file", AlertSound::Custom},
}};

// No "Off" entry, because off is the `pop_sound` flag rather than a kind; `pop_sound_choices`
// draws that pill separately.
constexpr std::array<std::pair<std::string_view, PopSoundKind>, 4> pop_chips{{
    {"Pop", PopSoundKind::Pop},
    {"Click", PopSoundKind::Click},
    {"Bloop", PopSoundKind::Bloop},
    {"Your own file", PopSoundKind::Custom},
}};

// A gap of `points` between two rows.
void gap(float points) { add_space(points - ImGui::GetStyle().ItemSpacing.y); }

// A set but empty path counts as no file, the same as an unset one.
bool has_file(const std::optional<std::filesystem::path>& file) { return file && !file->empty(); }

// Asks the desktop for a sound file and checks it. Nothing when the dialog was cancelled;
// otherwise the path or the reason it cannot be used.
std::optional<std::variant<std::filesystem::path, std::string>> ask_for_sound_file() {
    platform::FileDialogRequest request;
    // The single "Sound" filter is filled with every extension in `SOUND_FILE_EXTENSIONS`, the
    // same list that `sound_limits_note` prints.
    request.filters.push_back({"Sound", {}});
    for (auto ext : audio::SOUND_FILE_EXTENSIONS) request.filters[0].extensions.emplace_back(ext);
    auto path = platform::choose_file_to_open(request);
    if (!path) return std::nullopt;
    std::error_code ec;
    // When the size cannot be read, 0 is passed on, so `check_custom_sound_file` decides on the
    // extension and a zero size.
    std::uint64_t size = std::filesystem::file_size(*path, ec);
    if (ec) size = 0;
    // A reason from the check is returned as the string alternative, and the caller shows it
    // instead of storing the path.
    if (auto refused = audio::check_custom_sound_file(size, audio::sound_file_extension(*path))) {
        return *refused;
    }
    return *path;
}

// Runs the dialog for one of the two sounds; `accept` stores an accepted path.
template <class Accept>
void choose_file(SettingsApp& app, SoundActions& actions, Accept accept) {
    auto answer = ask_for_sound_file();
    // A cancelled dialog changes nothing, and any earlier error message stays on screen.
    if (!answer) return;
    if (auto* reason = std::get_if<std::string>(&*answer)) {
        // A refused file leaves the configuration as it was and does not mark the frame changed.
        app.sound_file_error = std::move(*reason);
        return;
    }
    const auto& path = std::get<std::filesystem::path>(*answer);
    // The same path chosen again is read again: the file may have changed.
    app.waveform_cache.waveforms.erase(path);
    // The error is cleared and the frame marked changed only after `accept` has stored the path,
    // so the new file gets saved.
    accept(path);
    app.sound_file_error.reset();
    actions.changed = true;
}

// Plays a preview and, for an own file, notes it for the trim editor's playhead.
void preview(SettingsApp& app, std::optional<audio::SoundRequest> request, bool custom,
             const std::optional<std::filesystem::path>& file, float start, float secs) {
    audio::play(std::move(request));
    // Only an own file that has a path gets a playback record; built-in sounds just play.
    if (!custom || !has_file(file)) return;
    const auto used = trim::normalised(start, secs);
    // The record holds the monotonic start time and the normalised selection, keyed by file, and
    // the trim editor reads it to place its playhead.
    app.waveform_cache.playbacks[*file] =
        trim::Playback{kit_clock().monotonic(), used.start, used.length};
}

// The trim editor of one own file; a changed selection marks the frame changed.
void trim_row(SettingsApp& app, const Palette& palette, const std::filesystem::path& file,
              float& start, float& secs, SoundActions& actions, bool& play) {
    const auto result = trim::sound_trim_panel(palette, app.waveform_cache, file, start, secs);
    if (result.changed) actions.changed = true;
    // `play` is the caller's `actions.play_alert` or `actions.play_pop`, so a play request from
    // the editor previews that same sound.
    if (result.play) play = true;
}

}  // namespace

std::string sound_limits_note() {
    std::string extensions;
    for (auto ext : audio::SOUND_FILE_EXTENSIONS) {
        if (!extensions.empty()) extensions += ", ";
        extensions += ext;
    }
    // `>> 20` turns bytes into whole megabytes and rounds down, for example 5,242,880 >> 20 = 5.
    // The seconds are truncated to an int.
    return fmt::format("Custom file: {}, up to {} MB. Only the first {} seconds play.", extensions,
                       audio::MAX_SOUND_FILE_BYTES >> 20, static_cast<int>(audio::MAX_SOUND_SECS));
}

void alert_sound_choices(const Palette& palette, config::Config& config, SoundActions& actions) {
    WrapRow row;
    for (const auto& [label, value] : alert_chips) {
        row.next(button_width(label));
        ImGui::PushID(static_cast<int>(value));
        const bool clicked = choice_pill(palette, label, config.alert_sound == value);
        note_item(fmt::format("Reminder sound: {}", label));
        ImGui::PopID();
        if (!clicked) continue;
        // Clicking "Your own file" when no file is set does not select Custom. It asks for the
        // dialog, and the accept step in `sounds_section` selects Custom only once a file is
        // taken.
        if (value == AlertSound::Custom && !has_file(config.alert_sound_file)) {
            actions.choose_alert_file = true;
            continue;
        }
        config.alert_sound = value;
        actions.changed = true;
        // Picking any pill also queues a preview of the new choice.
        actions.play_alert = true;
    }
}

void pop_sound_choices(const Palette& palette, config::Config& config, SoundActions& actions) {
    WrapRow row;
    row.next(button_width("Off"));
    // The "pop" ID scope covers the Off pill and every kind pill, and closes with the `PopID` at
    // the end of the function.
    ImGui::PushID("pop");
    // Clicking Off keeps `pop_sound_kind`, so that kind is still stored when the sound is turned
    // back on.
    if (choice_pill(palette, "Off", !config.pop_sound)) {
        config.pop_sound = false;
        actions.changed = true;
    }
    note_item("Pop sound: Off");
    for (const auto& [label, value] : pop_chips) {
        row.next(button_width(label));
        ImGui::PushID(static_cast<int>(value));
        const bool clicked =
            choice_pill(palette, label, config.pop_sound && config.pop_sound_kind == value);
        note_item(fmt::format("Pop sound: {}", label));
        ImGui::PopID();
        if (!clicked) continue;
        // Same rule as for the reminder sound: choosing the file comes before selecting Custom.
        if (value == PopSoundKind::Custom && !has_file(config.pop_sound_file)) {
            actions.choose_pop_file = true;
            continue;
        }
        config.pop_sound = true;
        config.pop_sound_kind = value;
        actions.changed = true;
        actions.play_pop = true;
    }
    ImGui::PopID();
}

bool choose_sound_file_row(const Palette& palette,
                           const std::optional<std::filesystem::path>& file) {
    if (file) {
        // Only the file name is shown, without its folder.
        text_in_row(file->filename().string(), text_small, palette.muted_text, 38.0f);
        ImGui::SameLine();
    }
    return plain_button(palette.heading_text, "Choose file\u2026");
}

void test_sound_buttons(const Palette& palette, const config::Config& config,
                        SoundActions& actions) {
    bool first = true;
    if (config.alert_sound != AlertSound::Off) {
        if (plain_button(palette.heading_text, "Test alert sound")) actions.play_alert = true;
        first = false;
    }
    if (config.pop_sound) {
        // The pop button shares the line only when the alert button was drawn before it.
        if (!first) ImGui::SameLine();
        if (plain_button(palette.heading_text, "Test pop sound")) actions.play_pop = true;
    }
}

void sounds_section(SettingsApp& app, const Palette& palette) {
    config::Config& c = app.config;
    SoundActions actions;
    add_space(16.0f);
    {
        // The card is closed at the end of this block, so the dialogs and previews below run after
        // it is drawn.
        Card card(palette);
        section_heading(palette.heading_text, palette.secondary_text, "Sounds",
                        "Optional. Both sounds are off until you turn them on.");
        gap(6.0f);
        text("When a reminder appears", 13.0f, palette.secondary_text);
        alert_sound_choices(palette, c, actions);
        if (c.alert_sound == AlertSound::Custom) {
            ImGui::PushID("alert file");
            if (choose_sound_file_row(palette, c.alert_sound_file)) {
                actions.choose_alert_file = true;
            }
            if (c.alert_sound_file) {
                // The trim editor shows only once a file is set, and edits the start and length
                // stored in the configuration.
                trim_row(app, palette, *c.alert_sound_file, c.alert_sound_start, c.alert_sound_secs,
                         actions, actions.play_alert);
            }
            ImGui::PopID();
        }
        // The error sits under the reminder rows, whichever of the two sounds' files was refused.
        if (app.sound_file_error) text(*app.sound_file_error, text_small, palette.warning);

        gap(8.0f);
        text("When a bubble is popped", 13.0f, palette.secondary_text);
        pop_sound_choices(palette, c, actions);
        if (c.pop_sound && c.pop_sound_kind == PopSoundKind::Custom) {
            ImGui::PushID("pop file");
            if (choose_sound_file_row(palette, c.pop_sound_file)) actions.choose_pop_file = true;
            if (c.pop_sound_file) {
                trim_row(app, palette, *c.pop_sound_file, c.pop_sound_start, c.pop_sound_secs,
                         actions, actions.play_pop);
            }
            ImGui::PopID();
        }

        gap(6.0f);
        // One volume, from 0 to 1, for both sounds.
        if (slider_row(palette, "Volume", c.sound_volume, 0.0f, 1.0f, true)) actions.changed = true;
        gap(4.0f);
        test_sound_buttons(palette, c, actions);
        gap(6.0f);
        text(sound_limits_note(), text_small, palette.muted_text);
    }

    if (actions.choose_alert_file) {
        choose_file(app, actions, [&](const std::filesystem::path& path) {
            // The start goes back to 0 for a new file, while the length is kept.
            c.alert_sound_start = 0.0f;
            c.alert_sound_file = path;
            c.alert_sound = AlertSound::Custom;
        });
    }
    if (actions.choose_pop_file) {
        choose_file(app, actions, [&](const std::filesystem::path& path) {
            c.pop_sound_start = 0.0f;
            c.pop_sound_file = path;
            c.pop_sound_kind = PopSoundKind::Custom;
            // Taking a pop file also turns the pop sound on, so that it can be heard.
            c.pop_sound = true;
        });
    }
    if (actions.play_alert) {
        // Previews run after the dialogs, so they use the configuration with every change from
        // this frame.
        preview(app, audio::alert_request(c), c.alert_sound == AlertSound::Custom,
                c.alert_sound_file, c.alert_sound_start, c.alert_sound_secs);
    }
    if (actions.play_pop) {
        // Every way of asking for the pop preview needs the pop sound on.
        preview(app, audio::pop_request(c), c.pop_sound_kind == PopSoundKind::Custom,
                c.pop_sound_file, c.pop_sound_start, c.pop_sound_secs);
    }
    // Passes whether anything in this frame changed the configuration.
    save_settings(app, actions.changed);
}

}  // namespace wrenbell_settings
