/*
 * Fills a card with size 80 and both current and base opacity 0.7, leaving other fields at their
 * defaults.
 */
#include "support/test_card.hpp"

namespace testing_support {

overlay::Card test_card(std::string label, float x, float y, std::optional<std::string> link) {
    overlay::Card c;
    c.label = std::move(label);
    c.link = std::move(link);
    c.x = x;
    c.y = y;
    c.size = 80;
    c.alpha = c.base_alpha = 0.7f;
    return c;
}

}  // namespace testing_support
