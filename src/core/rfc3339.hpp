// RFC 3339 time stamps as the data folder's small files write them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace core::rfc3339 {

// "2026-03-02T08:15:04.123456700+00:00": UTC, the offset always written as +00:00, and the
// fraction of a second in 3, 6 or 9 digits, whichever is the shortest exact form, or left out
// when it is zero.
std::string format(SystemTime time);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". "T" and "Z" may be lower case, the
// fraction has 1 to 9 digits. Fails with "invalid RFC 3339 time: {}" naming the text.
Result<SystemTime> parse(std::string_view text);

// Writes the 19 characters "YYYY-MM-DDTHH:MM:SS" of a UTC time into `out`. No allocation and no
// locks, so the crash reporter can use it inside a signal handler. Years outside 0000-9999 are
// clamped to those bounds.
void write_date_time(char* out, std::chrono::sys_seconds time);
inline constexpr std::size_t date_time_length = 19;

}  // namespace core::rfc3339
