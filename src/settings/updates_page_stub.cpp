// Stand-in until this section is built: a card in its place on the page.
#include "settings/sections.hpp"

namespace wrenbell_settings {

void updates_page(SettingsApp&, const Palette& palette) {
    section_placeholder(palette, "Software updates");
}

void update_notice_card(const Palette& palette, bool, bool&) {
    section_placeholder(palette, "Tell me when a new version is out");
}

}  // namespace wrenbell_settings
