// A deterministic synthetic calendar for measurements: 10,000 events with an alarm each, one in
// ten of them weekly on Monday, Wednesday and Friday with one excluded date, all in Europe/Berlin
// with a VTIMEZONE block, spread over the year around `now`.
#pragma once

#include <chrono>
#include <string>

namespace bench {

inline constexpr int kSyntheticEvents = 10'000;

std::string synthetic_calendar(std::chrono::sys_seconds now);

// The fixed instant the measurements use: Monday 2025-06-02 08:00:00 UTC.
inline constexpr std::chrono::sys_seconds kBenchNow{std::chrono::seconds{1'748'851'200}};

}  // namespace bench
