// Stand-in until this section is built: a card in its place on the page.
#include "settings/sections.hpp"

namespace wrenbell_settings {

void alerts_section(SettingsApp&, const Palette& palette) {
    section_placeholder(palette, "Alerts");
}

std::string describe_alert_times(const std::vector<std::uint32_t>& minutes) {
    std::string text;
    for (std::size_t i = 0; i < minutes.size(); ++i) {
        if (i > 0) text += i + 1 == minutes.size() ? " and " : ", ";
        text += std::to_string(minutes[i]) + " min";
    }
    return text;
}

}  // namespace wrenbell_settings
