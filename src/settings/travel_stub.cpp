// Stand-in until this section is built: a card in its place on the page.
#include "settings/sections.hpp"

namespace wrenbell_settings {

void travel_section(SettingsApp&, const Palette& palette) {
    add_space(16.0f);
    section_placeholder(palette, "Travel");
}

}  // namespace wrenbell_settings
