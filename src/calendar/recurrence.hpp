// Recurrence expansion of one rule text (a DTSTART line, an RRULE line and EXDATE lines, each
// ended by "\n") with libical's recurrence iterator. Occurrences are computed in the wall time of
// DTSTART's zone, as RFC 5545 asks, and placed with the wall-time rules of the tz module.
//
// Every expansion is bounded: iteration starts next to the window wherever the rule allows it,
// and the steps spent on one rule are capped, so a hostile or absurd rule costs milliseconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/tz.hpp"
#include "core/result.hpp"

namespace recurrence {

// The most iterator steps one expansion spends; beyond it the rest of the window is left out
// with a warning. A step of the library's iterator costs a few microseconds.
inline constexpr std::size_t kMaxSteps = 2000;

class RuleSet {
public:
    // Reads a rule text; the error is a text for the log. Floating times are read in the
    // computer's zone.
    static core::Result<RuleSet, std::string> parse(std::string_view rule_text,
                                                     const tz::Zone& computer);

    RuleSet(RuleSet&&) noexcept;
    RuleSet& operator=(RuleSet&&) noexcept;
    ~RuleSet();

    // The occurrences o with from <= o <= to, in chronological order, at most `limit` of them,
    // excluded dates removed.
    std::vector<std::chrono::sys_seconds> occurrences(std::chrono::sys_seconds from,
                                                      std::chrono::sys_seconds to,
                                                      std::size_t limit) const;

private:
    struct Impl;
    explicit RuleSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace recurrence
