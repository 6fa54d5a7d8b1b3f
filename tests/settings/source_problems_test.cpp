/*
 * Tests for turning a calendar source's recorded error into what the settings window shows.
 * `classify` maps raw error text to a problem kind with a title and detail text. `since_text`
 * formats when trouble began in a given zone. `shown_problem` combines a `SourceStatus` with the
 * current time and zone: it decides whether a problem shows yet, and builds its status line from
 * the kind's words plus a "Since …" time.
 */
#include "settings/source_problems.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "calendar/tz.hpp"
#include "core/rfc3339.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace source_status;
using Kind = SourceProblemKind;
using std::chrono::seconds;

// `value()` throws on a failed parse, so a mistyped literal fails the test instead of quietly
// giving a default time.
core::SystemTime at(const char* rfc3339) { return core::rfc3339::parse(rfc3339).value(); }

// Covers how the AADSTS codes are read. An unknown code such as 50077 falls through to the rest of
// the text, where "status code 503" gives ServiceTrouble. An eleven-digit run is not taken as a
// code, so "invalid_grant" decides instead. Only the first code is looked at, so 99999 followed by
// a known 50076 still ends as FetchFailed. Empty text also ends as FetchFailed.
TEST(SourceProblems, ClassifiesStoredErrors) {
    const struct {
        const char* error;
        Kind kind;
    } cases[] = {
        {"no stored Google refresh token for a***@example.com", Kind::MissingSignIn},
        {"connect failed: no stored password", Kind::FetchFailed},
        {"AADSTS50076: multi-factor needed", Kind::ExtraVerification},
        {"AADSTS50173 grant expired", Kind::SignInExpired},
        {"AADSTS53003 blocked by conditional access", Kind::BlockedByOrganisation},
        {"AADSTS530035 blocked", Kind::BlockedByOrganisation},
        {"AADSTS65001 consent", Kind::PermissionNeeded},
        {"AADSTS90094 admin consent", Kind::AdminApproval},
        {"AADSTS700082 refresh token expired", Kind::SignInExpired},
        // An unknown code falls through; eleven digits do not fit; only the first code counts.
        {"AADSTS50077 status code 503", Kind::ServiceTrouble},
        {"AADSTS12345678901 invalid_grant", Kind::SignInExpired},
        {"AADSTS99999 then AADSTS50076", Kind::FetchFailed},
        {"AADSTS then text", Kind::FetchFailed},
        {"token refresh failed: invalid_grant", Kind::SignInExpired},
        {"token refresh failed: Invalid_grant", Kind::FetchFailed},
        {"interaction_required", Kind::ExtraVerification},
        {"notACalendarUser", Kind::NoGoogleCalendar},
        {"reason accessNotConfigured", Kind::AccessDenied},
        {"insufficientPermissions", Kind::AccessDenied},
        // A four-digit run after "status code " is skipped; "status " then finds 403.
        {"status code 4031, later status 403", Kind::AccessDenied},
        {"calendar fetch failed: status code 403 rateLimitExceeded", Kind::RateLimited},
        {"TooManyRequests", Kind::RateLimited},
        {"events failed: status code 401", Kind::SignInExpired},
        {"events failed: status code 429", Kind::RateLimited},
        {"events failed: status code 503", Kind::ServiceTrouble},
        {"backendError", Kind::ServiceTrouble},
        {"events failed: status code 404", Kind::FetchFailed},
        {"caldav request failed: Dns Failed", Kind::Unreachable},
        {"Connection Failed", Kind::Unreachable},
        {"operation timed out", Kind::Unreachable},
        // Our HTTPS client's own words for the same failures.
        {"calendar fetch failed: Could not resolve host: calendar.example", Kind::Unreachable},
        {"Failed to connect to calendar.example port 443: Connection refused", Kind::Unreachable},
        {"", Kind::FetchFailed},
    };
    // Rows are compared on kind only; streaming the error text names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(classify(c.error).kind, c.kind) << c.error;
    // Title and detail wording is pinned for just these two kinds; the later tests check more of
    // the wording through `shown_problem`.
    EXPECT_EQ(classify("invalid_grant").title, "Sign-in expired");
    EXPECT_EQ(classify("Dns Failed").detail,
              "Check your internet connection. Wren Bell will try again automatically.");
}

// Times are rendered in the zone passed in, with English AM/PM and month names even though LC_ALL
// asks for German. A time on the same local day shows only the clock; any other day gets a month
// and day. Text that does not parse gives nullopt.
TEST(SourceProblems, SinceTextIsLocalTimeWithEnglishMonths) {
    testing_support::ScopedEnv tz_env("TZ", "Europe/Berlin");
    testing_support::ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
    const tz::Zone berlin = tz::computer_zone();
    // Guards that TZ took effect; without it, every Berlin expectation below would compare against
    // the wrong offset.
    ASSERT_EQ(berlin.name, "Europe/Berlin");
    const auto now = at("2026-12-04T16:00:00Z");  // 17:00 in Berlin
    const struct {
        const char* time;
        std::optional<std::string> text;
    } cases[] = {
        {"2026-12-04T14:07:00Z", "3:07 PM"},
        {"2026-12-04T11:30:59Z", "12:30 PM"},
        {"2026-12-03T23:05:00Z", "12:05 AM"},  // already the 4th in Berlin
        {"2026-12-03T22:59:00Z", "Dec 3, 11:59 PM"},
        {"2026-03-01T09:00:00+01:00", "Mar 1, 9:00 AM"},
        {"2025-12-04T14:07:00Z", "Dec 4, 3:07 PM"},  // the same date a year earlier
        {"yesterday", std::nullopt},
    };
    // The time is passed as stored text, which is why a non-time like "yesterday" can reach
    // `since_text` at all.
    for (const auto& c : cases) EXPECT_EQ(since_text(c.time, now, berlin), c.text) << c.time;
}

// An unreachable-host error is hidden until 300 s have passed since the trouble started. At 299 s
// it is still hidden and at exactly 300 s it shows, so the boundary is inclusive. A start later
// than now (negative elapsed time) also keeps it hidden.
TEST(SourceProblems, TransientTroubleWaitsOutItsGracePeriod) {
    const tz::Zone utc = tz::utc_zone();
    const auto first = at("2026-12-04T10:00:00Z");
    SourceStatus dns{"caldav request failed: Dns Failed", "2026-12-04T10:04:00Z",
                     "2026-12-04T10:00:00Z"};
    EXPECT_FALSE(shown_problem(&dns, first + seconds(299), utc));
    EXPECT_FALSE(shown_problem(&dns, first - seconds(60), utc));  // recorded "in the future"
    // The status line is the kind's detail, then "Since" and the start time in the zone given; in
    // UTC the 10:00:00Z start reads "10:00 AM".
    const auto shown = shown_problem(&dns, first + seconds(300), utc);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Can't reach the calendar service");
    EXPECT_EQ(shown->status_line,
              "Check your internet connection. Wren Bell will try again automatically. Since "
              "10:00 AM.");
    EXPECT_FALSE(shown->needs_sign_in);
    // `raw_error` carries the stored error text unchanged.
    EXPECT_EQ(shown->raw_error, *dns.last_error);

    // Without a start of the trouble it shows at once, since the last error.
    SourceStatus limited{"status code 429", "2026-12-04T10:04:00Z", std::nullopt};
    // With no start time there is no grace period: at 250 s it already shows, and "Since" falls
    // back to the last error's time, 10:04.
    auto rate = shown_problem(&limited, first + seconds(250), utc);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->status_line, "Wren Bell will try again automatically. Since 10:04 AM.");

    // Sign-in trouble has no grace period.
    SourceStatus expired{"invalid_grant", std::nullopt, "2026-12-04T10:00:00Z"};
    // An expired sign-in shows only 10 s in and is flagged as needing sign-in.
    auto sign_in = shown_problem(&expired, first + seconds(10), utc);
    ASSERT_TRUE(sign_in);
    EXPECT_TRUE(sign_in->needs_sign_in);

    // An unreadable start hides no problem and does not fall back to the last error's time.
    SourceStatus garbled{"invalid_grant", "2026-12-04T10:04:00Z", "not a time"};
    // A start that does not parse still shows the problem, but the status line drops the "Since"
    // part instead of using the 10:04 time.
    auto plain = shown_problem(&garbled, first, utc);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status_line, "Sign in again to reconnect this account.");

    // A status with no error, and a null pointer, both give no problem.
    SourceStatus healthy{std::nullopt, std::nullopt, std::nullopt};
    EXPECT_FALSE(shown_problem(&healthy, first, utc));
    EXPECT_FALSE(shown_problem(nullptr, first, utc));
}

// The errors of .ics files and links, as their watcher records them, in words a person follows.
// An unreachable host is trouble that passes, like an account's: it waits out the grace period.
TEST(SourceProblems, CalendarFilesAndLinksSayWhatWentWrong) {
    // Now is 10 minutes after the 10:00 start recorded below, past the 300 s grace, so every row
    // shows, including the unreachable-host one.
    const tz::Zone utc = tz::utc_zone();
    const auto now = at("2026-12-04T10:10:00Z");
    // The link has user info, a port, a path and a query. The expected lines name only
    // "calendar.example.test", so the wording keeps just the host.
    const std::string url = "https://user@calendar.example.test:8443/cal/team.ics?key=1";
    const struct {
        std::string error;
        const char* title;
        const char* line;
    } cases[] = {
        {"failed to fetch calendar URL: " + url + ": status code 404",
         "Couldn't fetch this calendar", "No calendar at this link (404)."},
        {"failed to fetch calendar URL: " + url + ": status code 404 (redirected from " +
             "https://old.example.test/x.ics)",
         "Couldn't fetch this calendar", "No calendar at this link (404)."},
        // No sign-in would mend a link: the server refused it.
        {"failed to fetch calendar URL: " + url + ": status code 401",
         "Access denied by the calendar provider.",
         "Link refused by the server (401). It may be private or out of date."},
        {"failed to fetch calendar URL: " + url +
             ": SSL certificate problem: unable to get local issuer certificate",
         "Couldn't fetch this calendar",
         "No secure connection to calendar.example.test. Check the link."},
        {"failed to fetch calendar URL: https://calendar.example.test/a.ics: OpenSSL/3.0.15: "
         "error:0A00010B:SSL routines::wrong version number",
         "Couldn't fetch this calendar",
         "No secure connection to calendar.example.test. Check the link."},
        {"failed to fetch calendar URL: " + url + ": Could not resolve host: calendar.example.test",
         "Can't reach the calendar service",
         "No answer from calendar.example.test. Check the link and your internet connection."},
        {"failed to read calendar file: No such file or directory", "Couldn't fetch this calendar",
         "There is no file at this path."},
        {"failed to read calendar file: Permission denied", "Couldn't fetch this calendar",
         "No permission to read this file."},
        {"failed to read calendar file: Invalid or incomplete multibyte or wide character",
         "Couldn't fetch this calendar", "Not an iCalendar (.ics) calendar."},
        {"failed to read calendar file: not a regular file", "Couldn't fetch this calendar",
         "Not an iCalendar (.ics) calendar."},
        {"failed to parse calendar file \u2014 check it is valid iCalendar format",
         "Couldn't fetch this calendar", "Not an iCalendar (.ics) calendar."},
        // What the kinds word well already keeps their words.
        {"failed to fetch calendar URL: " + url + ": status code 503",
         "The calendar service is having trouble", "Wren Bell will try again automatically."},
        // Links as status.json keeps them, cut down to scheme and host.
        {"failed to fetch calendar URL: https://calendar.example.test:8443/<redacted>: status "
         "code 410 (redirected from https://old.example.test/<redacted>)",
         "Couldn't fetch this calendar", "No calendar at this link (410)."},
        {"failed to fetch calendar URL: https://calendar.example.test/<redacted>: SSL certificate "
         "problem: unable to get local issuer certificate",
         "Couldn't fetch this calendar",
         "No secure connection to calendar.example.test. Check the link."},
        // A file error an earlier build recorded in the user's language: nothing specific.
        {"failed to read calendar file: Datei oder Verzeichnis nicht gefunden",
         "Couldn't fetch this calendar", "Hover for the technical message."},
    };
    // Every row expects its own line plus " Since 10:00 AM.", and none asks for sign-in. This
    // includes the 401 link, whose kind differs from an account's 401.
    for (const auto& c : cases) {
        SourceStatus status{c.error, std::nullopt, "2026-12-04T10:00:00Z"};
        const auto shown = shown_problem(&status, now, utc);
        ASSERT_TRUE(shown) << c.error;
        EXPECT_EQ(shown->title, c.title) << c.error;
        EXPECT_EQ(shown->status_line, std::string(c.line) + " Since 10:00 AM.") << c.error;
        EXPECT_FALSE(shown->needs_sign_in) << c.error;
        EXPECT_EQ(shown->raw_error, c.error);
    }
    // Row 5 is the unresolved-host link. With its start at 10:06 only 240 s have passed by 10:10,
    // under the 300 s grace, so it stays hidden like an account's unreachable trouble.
    SourceStatus unreachable{cases[5].error, std::nullopt, "2026-12-04T10:06:00Z"};
    EXPECT_FALSE(shown_problem(&unreachable, now, utc));
}

}  // namespace
