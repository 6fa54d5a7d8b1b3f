/*
 * Reads a Zoho account's calendars for the coming week and sends their events to the run loop.
 * connect turns the stored refresh token into a first access token. run_watcher then hands that
 * grant to a Poller, whose loop alternates a cycle with a wait until the stop flag is set, a send
 * fails, or Zoho refuses the refresh token. Each cycle refreshes the access token when its
 * deadline has passed, lists the calendars, reads each one's events and merges them, falling back
 * per calendar to the previous cycle's events. post_token_request folds several of Zoho's error
 * codes into fewer forms.
 */
#include "accounts/zoho.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "accounts/http_client.hpp"
#include "accounts/token_store.hpp"
#include "accounts/zoho_events.hpp"
#include "build_settings.hpp"
#include "config/http.hpp"
#include "core/log.hpp"

namespace zoho {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Only this many calendars are read per cycle; the rest are ignored and a warning is logged each
// cycle.
constexpr std::size_t kMaxCalendars = 25;
// One week: the event window runs from now to now + 604800 seconds.
constexpr std::int64_t kWindowSecs = 7 * 24 * 3600;
constexpr std::uint32_t kPollWaitSecs = 120;
constexpr std::uint32_t kRetryAfterExpiryWaitSecs = 10;
// After a refresh that failed without being refused, the next attempt waits five minutes.
constexpr auto kRefreshRetry = 300s;
// A 401 forces an early refresh only when the access token is at least this old, so a newly issued
// token that is rejected does not trigger a refresh every cycle.
constexpr auto kTokenAgeForRefreshOn401 = 300s;

spdlog::logger& log() { return core::log::target("wrenbell::zoho"); }

struct TestClient {
    std::mutex mutex;
    std::optional<ZohoClient> client;
};
TestClient& test_client() {
    static TestClient* slot = new TestClient;  // never destroyed: polls may run during exit
    return *slot;
}

// Reads an answer's body as JSON; the reader's message names what was wrong.
core::Result<Json, std::string> read_json(const std::string& body, std::string_view what) {
    // nlohmann::json throws on malformed text; the exception becomes an error naming which answer
    // was bad.
    try {
        return Json::parse(body);
    } catch (const Json::exception& e) {
        return core::fail(fmt::format("bad {} response: {}", what, e.what()));
    }
}

core::Result<Json, std::string> perform_json(const http_client::Request& request,
                                             std::string_view what) {
    auto response = http_client::perform(request);
    if (!response) {
        return core::fail(http::failure_message(what, response.error().as_http_failure()));
    }
    return read_json(response->body, what);
}

std::string lower_ascii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A non-negative whole number of a JSON member, or nothing.
std::optional<std::uint64_t> whole_seconds(const Json& answer, const char* name) {
    auto it = answer.find(name);
    if (it == answer.end()) return std::nullopt;
    // Unsigned or non-negative signed integers are accepted; floats, strings and negatives give
    // nothing, and the caller falls back.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

FormFields refresh_form(const ZohoClient& client, const std::string& refresh_token) {
    return {{"client_id", client.client_id},
            {"client_secret", client.client_secret},
            {"grant_type", "refresh_token"},
            {"refresh_token", refresh_token}};
}

// A uid that can stand in a URL path as it is.
bool safe_uid(const std::string& uid) {
    // Only these characters pass, so a uid goes into the path unencoded; an empty uid is refused.
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '=' || c == '_' || c == '~';
    });
}

// The uids of the calendar list's usable calendars, in order.
std::vector<std::string> calendar_uids(const Json& list) {
    std::vector<std::string> uids;
    // Malformed pieces are skipped, never failing the list: a non-object answer or missing array
    // gives no uids, and a calendar whose uid is missing, not a string or has other characters is
    // left out.
    if (!list.is_object()) return uids;
    auto calendars = list.find("calendars");
    if (calendars == list.end() || !calendars->is_array()) return uids;
    for (const auto& calendar : *calendars) {
        if (!calendar.is_object()) continue;
        auto uid = calendar.find("uid");
        if (uid == calendar.end() || !uid->is_string()) continue;
        if (safe_uid(uid->get_ref<const std::string&>())) uids.push_back(uid->get<std::string>());
    }
    return uids;
}

// The poll thread's own state across cycles.
class Poller {
  public:
    Poller(WatcherState state, PollOptions options)
        : state_(std::move(state)),
          options_(std::move(options)),
          client_(zoho_client()),
          key_("zoho:" + state_.email) {
        const auto now = options_.clock->monotonic();
        // For an expires_in of 3600 the first refresh is due 3540 seconds after construction.
        deadline_ = accounts::refresh_deadline(now, state_.grant.expires_in);
        token_age_mark_ = now;
    }

    void run() {
        // A cycle returning nothing, or a wait returning false, ends the thread; otherwise the
        // returned seconds are waited before the next cycle.
        while (!watchers::stop_requested(state_.stop)) {
            const auto wait = cycle();
            if (!wait) return;
            if (!wait_seconds(*wait)) return;
        }
    }

  private:
    // One cycle; how long to wait before the next, or nothing when the thread must end.
    std::optional<std::uint32_t> cycle() {
        // A refused refresh token ends the poll; other refresh problems let the cycle go on with
        // the current access token.
        if (!check_token()) return std::nullopt;

        const auto wall = std::chrono::floor<std::chrono::seconds>(options_.clock->now());
        // Wall time floored to whole seconds and clamped at zero, so a clock set before 1970 still
        // gives a valid window start.
        const std::int64_t window_start = std::max<std::int64_t>(0, wall.time_since_epoch().count());
        const std::int64_t window_end = window_start + kWindowSecs;
        // A small JSON object, percent-encoded into the query below; the doubled braces are fmt's
        // literal braces.
        const std::string range =
            fmt::format(R"({{"start":"{}","end":"{}"}})", format_compact_utc(window_start),
                        format_compact_utc(window_end));

        auto list = get_json(client_.api_base + "/calendars?category=all",
                             state_.grant.access_token, "calendar list");
        // A failed calendar list sends nothing this cycle and leaves cache_ as it was.
        if (!list) return error_ending(list.error());
        const auto uids = calendar_uids(*list);

        std::vector<calendar::CalendarEvent> output;
        // What was read now, or the last good read of a calendar that failed now; calendars no
        // longer listed (or past the first 25) are forgotten.
        std::map<std::string, std::vector<calendar::CalendarEvent>> cache;
        std::size_t attempts = 0;
        std::size_t failures = 0;
        std::optional<std::string> first_error;
        for (std::size_t i = 0; i < uids.size() && i < kMaxCalendars; ++i) {
            const auto& uid = uids[i];
            ++attempts;
            auto events = get_json(client_.api_base + "/calendars/" + uid +
                                       "/events?range=" + http::percent_encode(range) +
                                       "&byinstance=true",
                                   state_.grant.access_token, "event list");
            if (events) {
                auto read = read_events(*events, window_start, window_end);
                output.insert(output.end(), read.begin(), read.end());
                cache[uid] = std::move(read);
                continue;
            }
            log().warn("could not read one Zoho calendar: {}", ZohoError{events.error()}.text());
            // A uid listed twice that succeeded earlier this cycle reuses that result; otherwise
            // the previous cycle's events are used, if any, and copied into the new cache so they
            // survive another failed cycle.
            if (auto kept = cache.find(uid); kept != cache.end()) {
                output.insert(output.end(), kept->second.begin(), kept->second.end());
            } else if (auto cached = cache_.find(uid); cached != cache_.end()) {
                output.insert(output.end(), cached->second.begin(), cached->second.end());
                cache[uid] = cached->second;
            }
            ++failures;
            if (!first_error) first_error = events.error();
        }
        if (uids.size() > kMaxCalendars) {
            log().warn("Zoho account has {} calendars; reading the first {}", uids.size(),
                       kMaxCalendars);
        }
        // Replacing cache_ whole drops calendars no longer listed or past the first 25.
        cache_ = std::move(cache);

        // Only when every read calendar fails is the cycle an error; one success sends a partial
        // list and clears the status. An empty calendar list makes zero attempts, so an empty list
        // is sent as a success.
        if (attempts > 0 && failures == attempts) return error_ending(*first_error);

        // stable_sort keeps the calendar order of events with equal starts.
        std::stable_sort(output.begin(), output.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        options_.record_status(key_, std::nullopt);
        log().info("zoho: read {} upcoming events", output.size());
        if (!state_.sender.send({key_, std::move(output)})) return std::nullopt;
        return kPollWaitSecs;
    }

    std::vector<calendar::CalendarEvent> read_events(const Json& answer, std::int64_t start,
                                                     std::int64_t end) {
        std::vector<calendar::CalendarEvent> events;
        if (!answer.is_object()) return events;
        auto list = answer.find("events");
        if (list == answer.end() || !list->is_array()) return events;
        // parse_event is called until it returns nothing, reading the events array through
        // elements, which also carries the window, the address and the zone.
        EventElements elements{&*list, 0, state_.email, start, end, options_.zone};
        while (auto event = parse_event(elements)) events.push_back(std::move(*event));
        return events;
    }

    // Refreshes the access token when it is due. False when Zoho refused the refresh token
    // itself: no retry mends that, so it is recorded and logged once and the poll ends until the
    // next configuration reload (a new sign-in brings one) starts the account again.
    bool check_token() {
        const auto now = options_.clock->monotonic();
        if (now < deadline_) return true;
        // Without a refresh token the expired token is still used and the deadline stays, so this
        // warning repeats each cycle.
        if (!state_.grant.refresh_token) {
            log().warn("zoho: access token expired and no refresh token available");
            return true;
        }
        const auto& refresh_token = *state_.grant.refresh_token;
        auto answer = post_token_request(refresh_form(client_, refresh_token), "token refresh");
        // A failed request and a bad answer become the same error form; only the access token and
        // lifetime are taken from a good grant.
        auto grant = answer ? parse_token_response(*answer, refresh_token)
                            : core::Result<TokenGrant, std::string>(core::fail(answer.error()));
        // Deadline and age mark count from after the request, so its duration does not shorten the
        // new token's life.
        const auto after = options_.clock->monotonic();
        if (grant) {
            log().info("zoho: access token refreshed");
            state_.grant.access_token = std::move(grant->access_token);
            deadline_ = accounts::refresh_deadline(after, grant->expires_in);
            token_age_mark_ = after;
            return true;
        }
        const auto error = ZohoError{grant.error()}.text();
        // Every failed refresh reaches the status, whether or not it ends the poll.
        options_.record_status(key_, error);
        if (watchers::is_auth_failure(error)) {
            log().error("zoho: token refresh refused, waiting for a new sign-in: {}", error);
            return false;
        }
        log().warn("zoho: token refresh failed, will retry next cycle: {}", error);
        // A failure at monotonic time T is tried again in the first cycle starting at or after T +
        // 300 s.
        deadline_ = after + kRefreshRetry;
        return true;
    }

    std::uint32_t error_ending(const std::string& message) {
        const auto error = ZohoError{message}.text();
        log().warn("zoho calendar re-read failed: {}", error);
        options_.record_status(key_, error);
        const auto now = options_.clock->monotonic();
        // A 401 on a token at least five minutes old moves the deadline to now, so the next cycle,
        // ten seconds later, refreshes first; a younger token waits the usual 120 seconds.
        if (error.find("status code 401") != std::string::npos &&
            now - token_age_mark_ >= kTokenAgeForRefreshOn401) {
            deadline_ = now;
            return kRetryAfterExpiryWaitSecs;
        }
        return kPollWaitSecs;
    }

    bool wait_seconds(std::uint32_t n) {
        return watchers::wait_unless_stopped(std::chrono::seconds(n), state_.stop,
                                             *options_.sleeper);
    }

    WatcherState state_;
    PollOptions options_;
    ZohoClient client_;
    std::string key_;
    core::MonoTime deadline_;
    core::MonoTime token_age_mark_;
    std::map<std::string, std::vector<calendar::CalendarEvent>> cache_;
};

}  // namespace

ZohoClient zoho_client() {
    auto& slot = test_client();
    std::lock_guard lock(slot.mutex);
    // A set test client replaces endpoints and credentials whole; otherwise they come from build
    // settings.
    if (slot.client) return *slot.client;
    return {fmt::format("https://{}/oauth/v2/token", build_settings::zoho_accounts_host),
            fmt::format("https://{}/api/v1", build_settings::zoho_calendar_host),
            build_settings::zoho_client_id, build_settings::zoho_client_secret};
}

void set_test_zoho_client(std::optional<ZohoClient> client) {
    auto& slot = test_client();
    std::lock_guard lock(slot.mutex);
    slot.client = std::move(client);
}

std::optional<std::string> unconfigured() {
    const auto client = zoho_client();
    // An empty id or secret means this build cannot read Zoho, and that text is returned instead
    // of nothing.
    if (client.client_id.empty() || client.client_secret.empty()) {
        return ZohoError{"this build has no Zoho client id or client secret, so it cannot read "
                         "Zoho calendars"}
            .text();
    }
    return std::nullopt;
}

core::Result<Json, std::string> post_token_request(const FormFields& fields,
                                                   std::string_view what) {
    std::string body;
    // Name=value pairs joined by '&'; only values are percent-encoded.
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += name + "=" + http::percent_encode(value);
    }
    http_client::Request request;
    request.method = "POST";
    request.url = zoho_client().token_url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = std::move(body);
    auto answer = perform_json(request, what);
    if (!answer) return answer;

    // Zoho can report failure inside a JSON answer; a string "error" member turns it into a
    // failure.
    if (answer->is_object()) {
        auto error = answer->find("error");
        if (error != answer->end() && error->is_string()) {
            const auto& code_text = error->get_ref<const std::string&>();
            std::string description;
            if (auto d = answer->find("error_description"); d != answer->end() && d->is_string()) {
                description = d->get<std::string>();
            }
            // The code and description are matched together, lower-cased, before the invalid_*
            // codes: code invalid_grant with description "Access Denied" becomes TooManyRequests,
            // invalid_token alone becomes invalid_grant, and other codes stay as sent, always
            // shown in parentheses.
            const auto joined = lower_ascii(code_text + " " + description);
            std::string code = code_text;
            if (joined.find("too many requests") != std::string::npos ||
                joined.find("access denied") != std::string::npos) {
                code = "TooManyRequests";
            } else if (code_text == "invalid_client" || code_text == "invalid_token" ||
                       code_text == "invalid_grant" || code_text == "invalid_code") {
                code = "invalid_grant";
            }
            return core::fail(fmt::format("{} failed: {} (zoho: {})", what, code, code_text));
        }
    }
    return answer;
}

core::Result<TokenGrant, std::string> parse_token_response(const Json& answer,
                                                           std::optional<std::string> fallback) {
    if (!answer.is_object()) return core::fail(std::string("no access_token in response"));
    auto access = answer.find("access_token");
    if (access == answer.end() || !access->is_string()) {
        return core::fail(std::string("no access_token in response"));
    }
    TokenGrant grant;
    grant.access_token = access->get<std::string>();
    if (auto refresh = answer.find("refresh_token");
        refresh != answer.end() && refresh->is_string()) {
        grant.refresh_token = refresh->get<std::string>();
    } else {
        // Without a refresh token in the answer the given one is kept, so a refresh that does not
        // rotate it still leaves one in the grant.
        grant.refresh_token = std::move(fallback);
    }
    // expires_in wins over expires_in_sec; with neither usable the lifetime is 3600 s, and any
    // value is capped.
    auto expires = whole_seconds(answer, "expires_in");
    if (!expires) expires = whole_seconds(answer, "expires_in_sec");
    grant.expires_in = std::min(expires.value_or(3600), kMaxExpiresIn);
    return grant;
}

core::Result<Json, std::string> get_json(const std::string& url, std::string_view access_token,
                                         std::string_view what) {
    http_client::Request request;
    request.url = url;
    request.headers = {fmt::format("Authorization: Zoho-oauthtoken {}", access_token),
                       "Accept: application/json+large"};
    return perform_json(request, what);
}

core::Result<TokenGrant, ZohoError> connect(const std::string& email) {
    auto stored = token_store::read_token({"zoho", email});
    if (!stored) return core::fail(ZohoError{stored.error().text()});
    // A missing file and an unopenable one both give this same message.
    if (!*stored) return core::fail(ZohoError{"no stored Zoho refresh token for this account"});
    const auto& refresh_token = **stored;
    // The first access token always comes from a refresh, with the stored refresh token as
    // fallback if Zoho sends none.
    auto answer = post_token_request(refresh_form(zoho_client(), refresh_token), "token refresh");
    if (!answer) return core::fail(ZohoError{answer.error()});
    auto grant = parse_token_response(*answer, refresh_token);
    if (!grant) return core::fail(ZohoError{grant.error()});
    return *grant;
}

void run_watcher(WatcherState state, PollOptions options) {
    // A stop already requested skips building the Poller and its clock reads.
    if (watchers::stop_requested(state.stop)) return;
    Poller(std::move(state), std::move(options)).run();
}

watchers::AccountProvider account_provider() {
    return watchers::make_account_provider<TokenGrant>(
        "zoho", unconfigured,
        [](const std::string& email) -> core::Result<TokenGrant, std::string> {
            auto grant = connect(email);
            if (!grant) return core::fail(grant.error().text());
            return *grant;
        },
        [](TokenGrant grant, std::string email, watchers::CalendarSender sender,
           watchers::StopFlag stop) {
            // PollOptions stays at its defaults.
            run_watcher({std::move(sender), std::move(email), std::move(grant), std::move(stop)});
        });
}

}  // namespace zoho
