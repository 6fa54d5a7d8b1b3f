// What a calendar source's row says about its last error: the stored error text of status.json
// turned into a short title, a sentence for the user, the time the trouble began and whether the
// account must be signed in again. Pure logic: the record and the current time in, texts out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/tz.hpp"
#include "config/source_status.hpp"
#include "core/clock.hpp"

namespace source_status {

enum class SourceProblemKind : std::uint8_t {
    MissingSignIn = 0,
    SignInExpired = 1,
    ExtraVerification = 2,
    PermissionNeeded = 3,
    AdminApproval = 4,
    BlockedByOrganisation = 5,
    NoGoogleCalendar = 6,
    AccessDenied = 7,
    RateLimited = 8,
    ServiceTrouble = 9,
    Unreachable = 10,
    FetchFailed = 11,
};

struct SourceProblem {
    SourceProblemKind kind = SourceProblemKind::FetchFailed;
    std::string_view title;
    std::string_view detail;
};

// Trouble that usually passes by itself (a rate limit, an outage, no network) is shown only once
// it has lasted this long.
inline constexpr std::int64_t TRANSIENT_PROBLEM_GRACE_SECS = 300;

struct ShownProblem {
    std::string title;
    std::string status_line;
    bool needs_sign_in = false;
    std::string raw_error;  // the stored text, shown on hover
};

// The kind of trouble a stored error text means. Never fails: an unknown text is FetchFailed.
SourceProblem classify(std::string_view last_error);

// Whether an error text says the service could not be reached at all: no name, no connection, no
// answer in time, or a connection that broke. Our HTTPS client words these as libcurl does.
bool names_unreachable(std::string_view error);

// What went wrong with an .ics file or link, from its watcher's error text ("failed to read
// calendar file: ...", "failed to fetch calendar URL: ...", "failed to parse calendar file ..."):
// the kind, for its title and its grace period, and a sentence that says it plainly, naming the
// link's host where that helps. Nothing for other texts, or for failures the kind's own words
// already say well (a server error, a rate limit).
struct IcsProblem {
    SourceProblemKind kind = SourceProblemKind::FetchFailed;
    std::string detail;
};
std::optional<IcsProblem> ics_problem(std::string_view last_error);

// The kinds that only a new sign-in mends.
bool needs_sign_in(SourceProblemKind kind);

// An RFC 3339 time as the status line writes it in `zone`: "3:07 PM" on the current day there,
// "Dec 4, 3:07 PM" on another (English month names whatever the locale). Nothing when the text
// is not a time.
std::optional<std::string> since_text(std::string_view rfc3339, core::SystemTime now,
                                      const tz::Zone& zone = tz::computer_zone());

// What the row shows for a source's status, or nothing: no status, no error, or a transient
// problem still inside its grace period.
std::optional<ShownProblem> shown_problem(const SourceStatus* status, core::SystemTime now,
                                          const tz::Zone& zone = tz::computer_zone());

}  // namespace source_status
