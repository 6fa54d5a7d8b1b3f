// Stand-in until this section is built: a card in its place on the page.
#include "settings/sections.hpp"

namespace wrenbell_settings {

void bubble_look_section(SettingsApp&, const Palette& palette, bool) {
    add_space(16.0f);
    section_placeholder(palette, "Bubble look");
}

}  // namespace wrenbell_settings
