// Stand-in until this section is built: a card in its place on the page.
#include "settings/sections.hpp"

namespace wrenbell_settings {

void calendars_section(SettingsApp&, const Palette& palette) {
    section_placeholder(palette, "Calendars");
}

}  // namespace wrenbell_settings
