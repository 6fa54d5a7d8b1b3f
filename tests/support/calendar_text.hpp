// Calendar files for tests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testing_support {

// An iCalendar text with one meeting from `start` to `start + length`.
std::string one_meeting_calendar(std::chrono::system_clock::time_point start,
                                 std::chrono::minutes length, std::string_view title,
                                 std::string_view link);

}  // namespace testing_support
