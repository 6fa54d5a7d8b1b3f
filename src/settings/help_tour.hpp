// The help tour: the intro card with its bubbles picture, the numbered welcome and tour cards,
// the tray-menu mock and the footer that leads back to the settings.
#pragma once

#include <string_view>

#include "settings/kit.hpp"

namespace wrenbell_settings {

// Drawn by the Help view and by the wizard's welcome step.
void show_intro_card(const Palette& palette);
// The intro card's row: the text column (at least 180 points, else half of `inner_width`) and
// the picture beside it.
void intro_card_contents(float inner_width, const Palette& palette);

// The three welcome cards of the wizard, side by side; the first and the third body come from
// the wizard.
void welcome_step_cards(const Palette& palette, std::string_view before_it_starts,
                        std::string_view in_your_tray);
// The two rows of the tour, two cards each.
void tour_row_alerts_hover(const Palette& palette);
void tour_row_calendars_tray(const Palette& palette);

// The number badge and the title of a card.
void tour_caption(const Palette& palette, std::string_view number, std::string_view title);
void tour_alert_chips(const Palette& palette);
void tour_calendar_chips(const Palette& palette);
void tray_menu_mock_row(const Palette& palette, std::string_view label, bool highlighted);

// "Ready when you are" with "Back to Settings"; sets `back` in the frame of the click. The
// caller draws it inside a card.
void help_page_footer(const Palette& palette, bool& back);

}  // namespace wrenbell_settings
