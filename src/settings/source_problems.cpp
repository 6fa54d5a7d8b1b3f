/*
 * Turns the error text stored for a calendar source into what its row shows. shown_problem drives
 * the path: classify picks a kind through substring, sign-in code and HTTP status checks,
 * ics_problem may replace that kind and give a sharper sentence for .ics files and links,
 * transient kinds are held back during their grace period, and since_text words the time the
 * trouble began. Titles and details come from kind_texts, which is indexed by the enum value, so
 * the table and SourceProblemKind must keep the same order.
 */
#include "settings/source_problems.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <system_error>

#include "calendar/event.hpp"
#include "core/rfc3339.hpp"
#include "platform/error_text.hpp"

namespace source_status {
namespace {

using Kind = SourceProblemKind;

// One kind's row words: the short title and the sentence shown under it.
struct KindText {
    std::string_view title;
    std::string_view detail;
};

// Row n belongs to the kind whose value is n; for example, row 6 is NoGoogleCalendar. A new kind
// needs its row at the matching position and a larger array size, or problem() reads the wrong
// text.
constexpr std::array<KindText, 12> kind_texts{{
    {"Sign-in missing on this computer",
     "This account's saved sign-in is gone or unreadable. Sign in again to reconnect it."},
    {"Sign-in expired", "Sign in again to reconnect this account."},
    {"Extra verification required",
     "Your organisation asks for additional verification. Sign in again to complete it."},
    {"Permission needed",
     "Wren Bell has not been approved for this account yet. Sign in again and approve access."},
    {"Administrator approval needed",
     "Your organisation requires an administrator to approve Wren Bell. Ask your IT team."},
    {"Blocked by your organisation",
     "A security policy at your organisation blocks this sign-in. Ask your IT team."},
    {"This account isn't signed up for Google Calendar yet.",
     "Open Google Calendar once with this account, then it will work here."},
    {"Access denied by the calendar provider.",
     "This account may not have calendar access enabled."},
    {"The calendar provider is limiting requests", "Wren Bell will try again automatically."},
    {"The calendar service is having trouble", "Wren Bell will try again automatically."},
    {"Can't reach the calendar service",
     "Check your internet connection. Wren Bell will try again automatically."},
    {"Couldn't fetch this calendar", "Hover for the technical message."},
}};

// Indexed by month number minus one, so January is 0.
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A plain case-sensitive search: "status Code 404" does not match "status code ".
bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Counts the ASCII digits starting at `from`, and gives 0 when `from` is at or past the end. In
// "ab123x" from 2 it gives 3.
std::size_t digit_run(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - from;
}

// The sign-in error code after the first "AADSTS", when it is a number that fits.
std::optional<std::uint32_t> sign_in_code(std::string_view text) {
    const auto at = text.find("AADSTS");
    if (at == std::string_view::npos) return std::nullopt;
    // 6 is the length of "AADSTS", so `from` is the first character after it.
    const std::size_t from = at + 6;
    const std::size_t n = digit_run(text, from);
    if (n == 0) return std::nullopt;
    std::uint32_t code = 0;
    // A run too long for 32 bits makes from_chars report result_out_of_range, so such a code gives
    // nothing.
    const auto [end, ec] = std::from_chars(text.data() + from, text.data() + from + n, code);
    if (ec != std::errc{} || end != text.data() + from + n) return std::nullopt;
    return code;
}

// Only the codes listed here have a kind. Any other code gives nothing, and classify goes on with
// its text checks.
std::optional<Kind> kind_of_sign_in_code(std::uint32_t code) {
    switch (code) {
        case 50076:
        case 50078:
        case 50079:
            return Kind::ExtraVerification;
        case 50173:
        case 70000:
        case 70008:
        case 70043:
        case 700082:
            return Kind::SignInExpired;
        case 53000:
        case 53001:
        case 53002:
        case 53003:
        case 530032:
        case 530035:
            return Kind::BlockedByOrganisation;
        case 65001:
            return Kind::PermissionNeeded;
        case 90094:
        case 90095:
            return Kind::AdminApproval;
        default:
            return std::nullopt;
    }
}

// The first occurrence of `marker` followed directly by exactly three digits gives the status.
std::optional<int> status_after(std::string_view text, std::string_view marker) {
    std::size_t from = 0;
    while ((from = text.find(marker, from)) != std::string_view::npos) {
        const std::size_t digits = from + marker.size();
        // A run of exactly three digits is needed: "status 404." gives 404, while "status 4040"
        // and "status code" are passed over.
        if (digit_run(text, digits) == 3) {
            return (text[digits] - '0') * 100 + (text[digits + 1] - '0') * 10 +
                   (text[digits + 2] - '0');
        }
        // Moves past this occurrence so the search goes on with the next one.
        from += marker.size();
    }
    return std::nullopt;
}

// The same sentence serves a file that fails to parse and one that is not a regular file.
constexpr const char* not_a_calendar = "Not an iCalendar (.ics) calendar.";

// Whether a system error's description is that of `code`. The tray program words it in the C
// locale; a text an earlier build stored in the user's language matches nothing.
bool is_system_error(std::string_view text, std::errc code) {
    // The whole text must equal the description, so a cause with extra words around it matches
    // nothing.
    return text == platform::error_text(std::make_error_code(code));
}

// The host of a web address, without user, password or port.
std::string host_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (!url.starts_with('[')) url = url.substr(0, url.find(':'));
    return std::string(url);
}

SourceProblem problem(Kind kind) {
    // The enum value is the table index; see kind_texts.
    const auto& t = kind_texts[static_cast<std::size_t>(kind)];
    return SourceProblem{kind, t.title, t.detail};
}

// These are the kinds that get the TRANSIENT_PROBLEM_GRACE_SECS wait in shown_problem.
bool is_transient(Kind kind) {
    return kind == Kind::RateLimited || kind == Kind::ServiceTrouble || kind == Kind::Unreachable;
}

}  // namespace

SourceProblem classify(std::string_view e) {
    // Checks run in order and the first match wins. A text that has both a listed AADSTS code and
    // "invalid_grant" takes the code's kind.
    if (has(e, "no stored") && has(e, "refresh token")) return problem(Kind::MissingSignIn);
    if (auto code = sign_in_code(e)) {
        if (auto kind = kind_of_sign_in_code(*code)) return problem(*kind);
    }
    if (has(e, "invalid_grant")) return problem(Kind::SignInExpired);
    if (has(e, "interaction_required")) return problem(Kind::ExtraVerification);
    if (has(e, "notACalendarUser")) return problem(Kind::NoGoogleCalendar);
    if (has(e, "insufficientPermissions") || has(e, "accessNotConfigured")) {
        return problem(Kind::AccessDenied);
    }
    // "status code N" is preferred when a text holds both forms; "status " alone is the fallback.
    auto status = status_after(e, "status code ");
    if (!status) status = status_after(e, "status ");
    // Rate-limit words come before the status checks, so "rateLimitExceeded" with status 403 gives
    // RateLimited, not AccessDenied.
    if (has(e, "rateLimitExceeded") || has(e, "userRateLimitExceeded") || has(e, "quotaExceeded") ||
        has(e, "TooManyRequests")) {
        return problem(Kind::RateLimited);
    }
    if (status == 401) return problem(Kind::SignInExpired);
    if (status == 403) return problem(Kind::AccessDenied);
    if (status == 429) return problem(Kind::RateLimited);
    // Any status from 500 to 599 counts, and so does the word "backendError" even when no status
    // is found.
    if ((status && *status >= 500 && *status <= 599) || has(e, "backendError")) {
        return problem(Kind::ServiceTrouble);
    }
    if (names_unreachable(e)) return problem(Kind::Unreachable);
    // This is the fallback that lets classify always return a kind.
    return problem(Kind::FetchFailed);
}

bool names_unreachable(std::string_view error) {
    // Each phrase is matched case-sensitively anywhere in the text.
    for (std::string_view kind :
         {"Dns Failed", "Connection Failed", "timed out", "Network Error", "Could not resolve",
          "Failed to connect", "Couldn't connect", "Connection refused", "Recv failure",
          "Send failure", "connection reset", "unexpected end of file"}) {
        if (has(error, kind)) return true;
    }
    return false;
}

std::optional<IcsProblem> ics_problem(std::string_view e) {
    // A parse failure needs no cause; its sentence is the same whatever follows the prefix.
    if (e.starts_with(calendar::kParseFailed)) return IcsProblem{Kind::FetchFailed, not_a_calendar};
    if (e.starts_with(calendar::kFileReadFailed)) {
        const std::string_view cause = e.substr(calendar::kFileReadFailed.size());
        if (is_system_error(cause, std::errc::no_such_file_or_directory)) {
            return IcsProblem{Kind::FetchFailed, "There is no file at this path."};
        }
        if (is_system_error(cause, std::errc::permission_denied)) {
            return IcsProblem{Kind::FetchFailed, "No permission to read this file."};
        }
        // Bytes that are not text, a folder, a device or a pipe: nothing a calendar is made of.
        if (is_system_error(cause, std::errc::illegal_byte_sequence) ||
            is_system_error(cause, std::errc::is_a_directory) || cause == "not a regular file") {
            return IcsProblem{Kind::FetchFailed, not_a_calendar};
        }
        // Other read failures give nothing, so shown_problem keeps classify's kind and detail.
        return std::nullopt;
    }
    if (!e.starts_with(calendar::kUrlFetchFailed)) return std::nullopt;
    // "{url}: {what happened}"; a link has no blank in it.
    const std::string_view rest = e.substr(calendar::kUrlFetchFailed.size());
    // The first ": " splits the link from the cause, because a link's own colons are never
    // followed by a blank.
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string host = host_of(rest.substr(0, colon));
    const std::string_view what = rest.substr(colon + 2);
    if (what.starts_with("status code ")) {
        const auto status = status_after(what, "status code ");
        if (status == 404 || status == 410) {
            return IcsProblem{Kind::FetchFailed,
                              fmt::format("No calendar at this link ({}).", *status)};
        }
        if (status == 401 || status == 403) {
            return IcsProblem{Kind::AccessDenied,
                              fmt::format("Link refused by the server ({}). It may be private or "
                                          "out of date.",
                                          *status)};
        }
        // Statuses other than 404, 410, 401 and 403 give nothing. In that case classify's kind
        // speaks, for example ServiceTrouble for a 500.
        return std::nullopt;
    }
    if (names_unreachable(what)) {
        return IcsProblem{Kind::Unreachable,
                          fmt::format("No answer from {}. Check the link and your internet "
                                      "connection.",
                                      host)};
    }
    // This is checked only after the unreachable phrases, so a timeout that also mentions SSL
    // reads as Unreachable.
    if (has(what, "SSL") || has(what, "TLS") || has(what, "certificate")) {
        return IcsProblem{Kind::FetchFailed,
                          fmt::format("No secure connection to {}. Check the link.", host)};
    }
    return std::nullopt;
}

// This depends on the four sign-in kinds being numbered 0 to 3 in the enum; reordering the enum
// changes the result.
bool needs_sign_in(SourceProblemKind kind) { return static_cast<int>(kind) <= 3; }

std::optional<std::string> since_text(std::string_view text, core::SystemTime now,
                                      const tz::Zone& zone) {
    auto at = core::rfc3339::parse(text);
    if (!at) return std::nullopt;
    // Both times are floored to whole seconds and read as wall time in `zone`, so "today" means
    // today in that zone.
    const auto when = tz::wall_at(zone, std::chrono::floor<std::chrono::seconds>(*at));
    const auto today = tz::wall_at(zone, std::chrono::floor<std::chrono::seconds>(now));
    const auto day = date::floor<date::days>(when);
    const date::hh_mm_ss clock(when - day);
    const int hour = static_cast<int>(clock.hours().count());
    // Hour 0 becomes 12 AM, hour 12 becomes 12 PM and hour 15 becomes 3 PM.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    const std::string time =
        fmt::format("{}:{:02} {}", hour12, clock.minutes().count(), hour < 12 ? "AM" : "PM");
    // On the same local date as `now` only the time is shown; otherwise the month and day come
    // first, as in "Dec 4, 3:07 PM".
    if (day == date::floor<date::days>(today)) return time;
    const date::year_month_day ymd(day);
    return fmt::format("{} {}, {}", month_names[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<unsigned>(ymd.day()), time);
}

std::optional<ShownProblem> shown_problem(const SourceStatus* status, core::SystemTime now,
                                          const tz::Zone& zone) {
    if (!status || !status->last_error) return std::nullopt;
    SourceProblem p = classify(*status->last_error);
    const auto ics = ics_problem(*status->last_error);
    // The .ics kind replaces classify's kind, so the title follows it, while the detail comes from
    // the .ics sentence further down.
    if (ics) p = problem(ics->kind);
    std::optional<core::SystemTime> first;
    if (status->first_error_at) {
        if (auto parsed = core::rfc3339::parse(*status->first_error_at)) first = *parsed;
    }
    // The grace applies only when first_error_at parses. For example, a first error at 12:00 is
    // hidden at 12:04 (240 < 300 seconds) and shown from 12:05. Without a readable start, a
    // transient problem shows at once.
    if (is_transient(p.kind) && first &&
        now - *first < std::chrono::seconds(TRANSIENT_PROBLEM_GRACE_SECS)) {
        return std::nullopt;
    }
    // An unreadable start of the trouble does not fall back to the last error's time.
    std::optional<std::string> since;
    // A present but unparsable first_error_at leaves `since` empty, so the line is the detail
    // alone.
    if (status->first_error_at) {
        since = since_text(*status->first_error_at, now, zone);
    } else if (status->last_error_at) {
        since = since_text(*status->last_error_at, now, zone);
    }
    ShownProblem shown;
    shown.title = std::string(p.title);
    const std::string_view detail = ics ? std::string_view(ics->detail) : p.detail;
    // For example: "Wren Bell will try again automatically. Since 3:07 PM."
    shown.status_line =
        since ? fmt::format("{} Since {}.", detail, *since) : std::string(detail);
    shown.needs_sign_in = needs_sign_in(p.kind);
    shown.raw_error = *status->last_error;
    return shown;
}

}  // namespace source_status
