// The calendar event record, the local date-time it uses, and the errors of calendar and
// configuration operations.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace calendar {

// An instant (UTC seconds plus nanoseconds) with the UTC offset the computer's zone had then.
// Compared by the instant alone; the offset only matters for showing wall time.
struct LocalDateTime {
    std::chrono::sys_seconds utc{};  // whole seconds since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;         // 0 to 999,999,999
    std::int32_t offset_secs = 0;    // east positive

    // Whole seconds since the epoch, nanoseconds dropped.
    std::int64_t unix_seconds() const { return utc.time_since_epoch().count(); }

    friend bool operator==(const LocalDateTime& a, const LocalDateTime& b) {
        return a.utc == b.utc && a.nanos == b.nanos;
    }
    friend std::strong_ordering operator<=>(const LocalDateTime& a, const LocalDateTime& b) {
        if (auto c = a.utc <=> b.utc; c != 0) return c;
        return a.nanos <=> b.nanos;
    }
};

struct CalendarEvent {
    std::string id;
    std::string title;
    std::optional<std::string> join_link;
    LocalDateTime start;
    std::optional<LocalDateTime> end;

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// How the texts of the errors of reading an iCalendar source begin. The settings program reads
// them back from status.json to word the problem for the user.
inline constexpr std::string_view kFileReadFailed = "failed to read calendar file: ";
inline constexpr std::string_view kUrlFetchFailed = "failed to fetch calendar URL: ";
inline constexpr std::string_view kParseFailed = "failed to parse calendar file";

class CalendarError {
public:
    enum class Kind { Io, Parse, Config, NotFound, Render, Fetch };

    static CalendarError io(std::error_code ec) { return {Kind::Io, {}, ec}; }
    static CalendarError parse() { return {Kind::Parse, {}, {}}; }
    static CalendarError config(std::string text) { return {Kind::Config, std::move(text), {}}; }
    static CalendarError not_found(std::string text) {
        return {Kind::NotFound, std::move(text), {}};
    }
    static CalendarError render(std::string text) { return {Kind::Render, std::move(text), {}}; }
    static CalendarError fetch(std::string text) { return {Kind::Fetch, std::move(text), {}}; }

    Kind kind() const { return kind_; }
    // The text payload of Config, NotFound, Render and Fetch; empty for the others.
    const std::string& payload() const { return payload_; }
    // The system error of Io; empty for the others.
    std::error_code io_error() const { return io_; }

    // The user-facing text, e.g. "configuration error: {}".
    std::string text() const;

    friend bool operator==(const CalendarError&, const CalendarError&) = default;

private:
    CalendarError(Kind kind, std::string payload, std::error_code io)
        : kind_(kind), payload_(std::move(payload)), io_(io) {}

    Kind kind_;
    std::string payload_;
    std::error_code io_;
};

// Where an iCalendar source is read from.
struct IcsLocation {
    struct LocalFile {
        std::filesystem::path path;
    };
    struct Url {
        std::string url;
    };
    std::variant<LocalFile, Url> where;

    // `LocalFile("C:\\x.ics")` or, alternate, the value on its own indented line.
    std::string text(bool alternate = false) const;
};

// A text as a quoted, escaped string literal: backslash, double quote and control characters
// escaped.
std::string quote_literal(std::string_view text);

}  // namespace calendar
