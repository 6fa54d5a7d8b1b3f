// The captured log as "<level> <target> <text>" entries, so tests can compare whole entries,
// including messages that span several lines.
#pragma once

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace tray_test {

inline std::vector<std::string> logged(const testing_support::LogCapture& log) {
    static constexpr std::array levels = {"trace", "debug", "info", "warning", "error", "critical"};
    std::vector<std::string> out;
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);) {
        // An entry starts "target|level|"; any other line continues the entry before it.
        const auto bar = line.find('|');
        const auto bar2 = bar == std::string::npos ? bar : line.find('|', bar + 1);
        const bool starts_entry =
            bar2 != std::string::npos && line.starts_with("wrenbell") &&
            std::ranges::find(levels, line.substr(bar + 1, bar2 - bar - 1)) != levels.end();
        if (starts_entry) {
            out.push_back(line.substr(bar + 1, bar2 - bar - 1) + " " + line.substr(0, bar) + " " +
                          line.substr(bar2 + 1));
        } else if (!out.empty()) {
            out.back() += "\n" + line;
        }
    }
    return out;
}

inline bool has_line(const testing_support::LogCapture& log, const std::string& line) {
    const auto all = logged(log);
    return std::ranges::find(all, line) != all.end();
}

inline bool has_part(const testing_support::LogCapture& log, const std::string& part) {
    const auto all = logged(log);
    return std::ranges::any_of(
        all, [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace tray_test
