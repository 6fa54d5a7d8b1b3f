// Stand-in until this section is built: a card in its place on the page.
#include "settings/sections.hpp"

namespace wrenbell_settings {

void reminder_detail_section(SettingsApp&, const Palette& palette) {
    section_placeholder(palette, "How reminders look");
}

void bubbles_section(SettingsApp&, const Palette& palette) {
    add_space(16.0f);
    section_placeholder(palette, "How many, and for how long");
}

void show_test_reminder(const Palette& palette, bool) {
    text("Test reminders are not available yet.", 13.0f, palette.muted_text);
}

}  // namespace wrenbell_settings
