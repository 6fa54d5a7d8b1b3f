// The captured log as "<level> <target> <text>" lines, so tests can compare whole lines.
#pragma once

#include <spdlog/common.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace tray_test {

inline std::vector<std::string> logged(const testing_support::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        const auto level = spdlog::level::to_string_view(line.level);
        out.push_back(std::string(level.data(), level.size()) + " " + line.target + " " +
                      line.text);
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
