// A card as the overlay tests use it: size 80 (a 280 x 96 box for one line) at full opacity 0.7.
#pragma once

#include <optional>
#include <string>

#include "overlay/cards.hpp"

namespace testing_support {

// A card centred at (x, y), fractions of its window.
overlay::Card test_card(std::string label, float x, float y,
                        std::optional<std::string> link = std::nullopt);

}  // namespace testing_support
