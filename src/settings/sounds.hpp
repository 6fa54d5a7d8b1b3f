// The "Sounds" section: the sound of a reminder and of a popped bubble, own sound files chosen in
// the desktop's file dialog and trimmed in the trim editor, one volume for both, and previews of
// each choice through the audio thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.hpp"

namespace wrenbell_settings {

// What the rows of one frame asked for; the section carries it out after the card is drawn.
struct SoundActions {
    bool changed = false;
    bool play_alert = false;
    bool play_pop = false;
    bool choose_alert_file = false;
    bool choose_pop_file = false;
};

void sounds_section(SettingsApp& app, const Palette& palette);

// The rows of the section.
void alert_sound_choices(const Palette& palette, config::Config& config, SoundActions& actions);
void pop_sound_choices(const Palette& palette, config::Config& config, SoundActions& actions);
// The chosen file's name and "Choose file…"; true when the button was clicked.
bool choose_sound_file_row(const Palette& palette,
                           const std::optional<std::filesystem::path>& file);
void test_sound_buttons(const Palette& palette, const config::Config& config,
                        SoundActions& actions);

// "Custom file: wav, ogg, mp3, up to 5 MB. Only the first 10 seconds play."
std::string sound_limits_note();

}  // namespace wrenbell_settings
