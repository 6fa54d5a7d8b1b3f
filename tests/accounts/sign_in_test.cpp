/*
 * Runs the complete browser sign-in for Zoho, Google and Microsoft without a real browser or
 * network. ProviderStandIn plays each provider's authorisation, token and e-mail endpoints on a
 * loopback HTTPS server. Browser follows the authorisation redirect to the sign-in's local
 * listener on a thread of its own. A ManualClock driven by PacedSleeper lets the five-minute wait
 * pass at once after the browser is done. sign_in::Seams carries the opener, clock, sleeper and
 * Zoho port into oauth_sign_in, and each test checks the status, the browser's page, the stored
 * token, the calendar sources and the log.
 */
#include "accounts/sign_in.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "accounts/http_client.hpp"
#include "accounts/sign_in_requests.hpp"
#include "accounts/token_store.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "overlay/reload.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_clients.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::LoopbackServer;
using testing_support::ManualClock;
using testing_support::ScopedConfigHome;

struct ProviderPaths {
    std::string provider;
    std::string auth_host;
    std::string auth_path;
    std::vector<std::string> auth_params;  // names, in the order sent
    std::string token_host;
    std::string token_path;
    std::vector<std::string> token_fields;  // names, in the order sent
    std::string email_host;
    std::string email_path;
    std::string listener_path;  // where the browser comes back
};

// Built once on first use. Zoho uses one host for all three endpoints, and its listener path is
// /callback, while Google and Microsoft come back on the root path.
const std::map<std::string, ProviderPaths>& providers() {
    static const std::map<std::string, ProviderPaths> all{
        {"zoho",
         {"zoho", "accounts.zoho.com", "/oauth/v2/auth",
          {"response_type", "client_id", "scope", "redirect_uri", "code_challenge",
           "code_challenge_method", "access_type", "prompt", "state"},
          "accounts.zoho.com", "/oauth/v2/token",
          {"client_id", "client_secret", "grant_type", "code", "redirect_uri", "code_verifier"},
          "accounts.zoho.com", "/oauth/user/info", "/callback"}},
        {"google",
         {"google", "accounts.google.com", "/o/oauth2/v2/auth",
          {"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
           "code_challenge_method", "access_type", "prompt", "state"},
          "oauth2.googleapis.com", "/token",
          {"code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier"},
          "openidconnect.googleapis.com", "/v1/userinfo", "/"}},
        {"microsoft",
         {"microsoft", "login.microsoftonline.com", "/common/oauth2/v2.0/authorize",
          {"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
           "code_challenge_method", "response_mode", "prompt", "state"},
          "login.microsoftonline.com", "/common/oauth2/v2.0/token",
          {"client_id", "scope", "code", "redirect_uri", "grant_type", "code_verifier"},
          "graph.microsoft.com", "/v1.0/me", "/"}},
    };
    return all;
}

// Splits on & and keeps each piece up to its first =, so a=1&b&c= gives a, b and c. An empty query
// gives no names.
std::vector<std::string> names_of(std::string_view query) {
    std::vector<std::string> names;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        names.emplace_back(piece.substr(0, piece.find('=')));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return names;
}

// Reads a value under the Zoho rule, so + becomes a space; a missing parameter reads as an empty
// string.
std::string param(std::string_view target, std::string_view name) {
    return zoho::query_param(target, name).value_or("");
}

// Base64url without padding of a SHA-256 digest: 32 bytes make 43 characters, which fit the
// 64-byte buffer together with the terminating zero that sodium_bin2base64 writes.
std::string sha256_base64url(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char out[64];
    sodium_bin2base64(out, sizeof out, digest, sizeof digest,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

// The provider side of all three sign-ins on one loopback HTTPS server under the real host
// names: the authorisation endpoint records the request, checks its parameter order and sends
// the browser back; the token endpoints check the verifier against the recorded challenge.
class ProviderStandIn {
public:
    ProviderStandIn()
        : server_({"accounts.zoho.com", "accounts.google.com", "oauth2.googleapis.com",
                   "openidconnect.googleapis.com", "login.microsoftonline.com",
                   "graph.microsoft.com", "www.googleapis.com", "calendar.zoho.com"}) {
        for (const auto& [name, p] : providers()) {
            // The authorisation handler keeps the code challenge under the key the-code, the code
            // the redirects carry. It then answers 302 to the redirect_uri it was given, followed
            // by whatever redirect_query builds from the state, so tests can swap in errors or
            // wrong states.
            server_.get(p.auth_path, [this, p](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex);
                auth_target = req.target;
                // Takes everything after the first ?. Without one, find gives npos, npos + 1 wraps
                // to 0, and the whole target is used.
                const auto query = std::string_view(req.target).substr(req.target.find('?') + 1);
                if (names_of(query) != p.auth_params) problems.push_back("auth parameter order");
                const auto state = param(req.target, "state");
                challenges_["the-code"] = param(req.target, "code_challenge");
                res.status = 302;
                res.set_header("Location", param(req.target, "redirect_uri") + "?" +
                                               redirect_query(state));
            });
            server_.https().Post(p.token_path, [this, p](const httplib::Request& req,
                                                         httplib::Response& res) {
                std::lock_guard lock(mutex);
                // Prefixing /? lets param read the form body with the same query rule.
                const auto target = "/?" + req.body;
                // A watcher's refresh with the stored token.
                if (param(target, "grant_type") == "refresh_token") {
                    // Only a refresh with the token stored by the sign-in is counted. Every
                    // refresh gets access-2, which the e-mail endpoint would refuse.
                    if (param(target, "refresh_token") == "refresh-1") ++refreshes;
                    res.set_content(R"({"access_token":"access-2","expires_in":3600})",
                                    "application/json");
                    return;
                }
                ++token_requests;
                token_body = req.body;
                if (names_of(req.body) != p.token_fields) problems.push_back("token field order");
                const auto verifier = param(target, "code_verifier");
                // The verifier must be 43 characters long and hash to the challenge recorded for
                // the form's code. For an unknown code, operator[] yields an empty challenge that
                // no digest matches, so a foreign code gets invalid_grant.
                if (verifier.size() != 43 ||
                    sha256_base64url(verifier) != challenges_[param(target, "code")]) {
                    res.status = 400;
                    res.set_content(R"({"error":"invalid_grant"})", "application/json");
                    return;
                }
                // Only a verified exchange reaches token_answer, which tests replace to make the
                // exchange fail or to leave out the refresh token.
                res.status = token_answer.first;
                res.set_content(token_answer.second, "application/json");
            });
            server_.get(p.email_path, [this, p](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex);
                ++email_requests;
                // Lookups must carry access-1 from the exchange; anything else gets 401 without
                // reaching on_email.
                if (req.get_header_value("Authorization").find("access-1") == std::string::npos) {
                    res.status = 401;
                    return;
                }
                // on_email runs before the reply is sent and while the lock is held, so a test can
                // act while the sign-in waits for this answer.
                if (on_email) on_email(email_requests);
                const auto [status, body] = email_answer(p.provider);
                res.status = status;
                res.set_content(body, "application/json");
            });
        }
        server_.start();
    }

    std::function<std::string(const std::string& state)> redirect_query =
        [](const std::string& state) { return "code=the-code&state=" + state; };
    std::pair<int, std::string> token_answer{
        200, R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3599})"};
    // Zoho's default answer has spaces and capitals for the sign-in to normalise. Microsoft's has
    // a null mail, so userPrincipalName is used.
    std::function<std::pair<int, std::string>(const std::string&)> email_answer =
        [](const std::string& provider) -> std::pair<int, std::string> {
        if (provider == "zoho") return {200, R"({"Email":" Pat@Example.org "})"};
        if (provider == "google") return {200, R"({"email":"pat@example.org"})"};
        return {200, R"({"mail":null,"userPrincipalName":"pat@example.org"})"};
    };
    std::function<void(int)> on_email;  // called under the lock with the lookup's number

    // Guards the fields below and challenges_, because handlers run on server threads. refreshes
    // is atomic since the main test polls it without the lock.
    std::mutex mutex;
    std::string auth_target;
    std::string token_body;
    std::vector<std::string> problems;
    int token_requests = 0;
    int email_requests = 0;
    std::atomic<int> refreshes{0};

private:
    std::map<std::string, std::string> challenges_;
    // Declared last, so it is destroyed first, and its handlers stop before the fields they use go
    // away.
    LoopbackServer server_;
};

// The user's browser: it loads the authorisation address and follows the redirect to the
// sign-in's listener, on a thread of its own, as a real browser would.
class Browser {
public:
    // Joining here keeps the thread from outliving the fields it writes.
    ~Browser() { finish(); }

    // Requested in order on the listener before the real redirect. Each status goes to
    // first_statuses, or -1 when no response came.
    std::vector<std::string> first_visits;  // loopback paths requested before the redirect
    // When false, the browser loads the authorisation address but never returns to the listener.
    bool follow = true;

    // Returns success at once, like a system launcher, and does the work on its thread. opened_url
    // is set before the thread starts, so the thread reads a finished string.
    core::Result<void, core::Error> open(std::string_view url) {
        opened_url = std::string(url);
        thread_ = std::thread([this] {
            http_client::Request request;
            request.url = opened_url;
            request.redirects = http_client::Redirects::None;
            auto answer = http_client::perform(request);
            if (answer) location = answer->header("Location").value_or("");
            // http://HOST:PORT/PATH?QUERY; the listener is on 127.0.0.1 whatever HOST says.
            const auto after_scheme = location.find("://") + 3;
            const auto colon = location.find(':', after_scheme);
            const auto path_at = location.find_first_of("/?", colon);
            const int port = colon == std::string::npos
                                 ? 0
                                 : std::stoi(location.substr(colon + 1, path_at - colon - 1));
            std::string target = path_at == std::string::npos ? "/" : location.substr(path_at);
            if (target.front() == '?') target = "/" + target;
            httplib::Client client("127.0.0.1", port);
            // Thirty seconds leaves the listener time for the token exchange and e-mail lookup,
            // since the page it serves depends on their outcome.
            client.set_read_timeout(30, 0);
            for (const auto& path : first_visits) {
                const auto res = client.Get(path.c_str());
                first_statuses.push_back(res ? res->status : -1);
            }
            if (follow) {
                if (const auto res = client.Get(target.c_str())) {
                    redirect_status = res->status;
                    page = res->body;
                }
            }
            // Set last, so PacedSleeper starts moving the clock only after every request the
            // browser makes is over.
            done = true;
        });
        return {};
    }

    // Can be called repeatedly; after the first join the thread is no longer joinable and the call
    // does nothing.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    std::string opened_url;
    std::string location;
    std::vector<int> first_statuses;
    int redirect_status = 0;
    std::string page;
    std::atomic<bool> done{false};

private:
    std::thread thread_;
};

// Real short naps until the browser is done, then five-minute leaps of the manual clock.
class PacedSleeper final : public core::Sleeper {
public:
    PacedSleeper(ManualClock& clock, const Browser& browser) : clock_(clock), browser_(browser) {}
    // The requested length is ignored. While the browser works, the sign-in gets real 2 ms naps so
    // its listener can serve in real time. After that, each call moves the manual clock on 61
    // seconds, so a five-minute wait ends after five calls, at 305 seconds.
    void sleep_for(std::chrono::nanoseconds) override {
        if (browser_.done) {
            clock_.advance(std::chrono::seconds(61));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    ManualClock& clock_;
    const Browser& browser_;
};

// Asks for port 0 so the system picks an unused port, then returns its number, or 0 when the
// listener could not start. The probe goes out of scope on return.
int free_port() {
    auto probe = oauth::LoopbackListener::start(0);
    return probe ? (*probe)->port() : 0;
}

config::Config one_ics_source() {
    config::Config settings;
    settings.calendar_sources = {config::ConfiguredCalendarSource{config::IcsSource{"/a.ics", true}}};
    return settings;
}

// Keys in file order; empty when the settings cannot be loaded.
std::vector<std::string> source_keys() {
    auto settings = config::load();
    std::vector<std::string> keys;
    if (settings) {
        for (const auto& s : settings->calendar_sources) keys.push_back(s.source_key());
    }
    return keys;
}

class SignIn : public ::testing::TestWithParam<std::string> {
protected:
    // Every test starts from a saved file with one ICS source. The seams send browser opening to
    // browser_, time to the manual clock and sleeper, and give Zoho's listener a port found free
    // just now.
    SignIn() {
        EXPECT_TRUE(config::save(one_ics_source()));
        seams_.open_url = [this](std::string_view url) { return browser_.open(url); };
        seams_.clock = &clock_;
        seams_.sleeper = &sleeper_;
        seams_.zoho_port = free_port();
    }
    ~SignIn() override {
        browser_.finish();
    }

    // Joining before returning lets the caller read everything the browser recorded without a
    // race.
    int run(const std::string& provider) {
        const int status = sign_in::oauth_sign_in(provider, seams_);
        browser_.finish();
        return status;
    }

    // The error line each provider's sign-in logs, built from that provider's two prefixes and the
    // message.
    std::string failure_line(const std::string& provider, const std::string& error) {
        if (provider == "zoho") return "wrenbell|error|zoho oauth sign-in failed: zoho error: " + error;
        if (provider == "google") return "wrenbell|error|oauth sign-in failed: oauth error: " + error;
        return "wrenbell|error|microsoft oauth sign-in failed: microsoft oauth error: " + error;
    }

    // Order matters: data_home_ comes before data_env_, which reads its path. browser_ and clock_
    // come before sleeper_, which refers to both, and reverse destruction drops seams_ and
    // sleeper_ first.
    ScopedConfigHome home_;
    testing_support::ScopedProviderClients clients_;
    testing_support::TempDir data_home_;
    testing_support::ScopedEnv data_env_{"XDG_DATA_HOME", data_home_.path().string()};
    testing_support::ScopedCredentialStore keyring_;
    ProviderStandIn stand_in_;
    Browser browser_;
    ManualClock clock_;
    PacedSleeper sleeper_{clock_, browser_};
    sign_in::Seams seams_;
};

// The name generator makes the provider the test's suffix.
INSTANTIATE_TEST_SUITE_P(Providers, SignIn, ::testing::Values("zoho", "google", "microsoft"),
                         [](const auto& row) { return row.param; });

// Two pairs and two states must differ, so each call draws fresh randomness. The challenge is
// checked with the test's own SHA-256 helper.
TEST(Pkce, VerifierAndChallengeAreFreshUrlSafeAndMatch) {
    const auto a = sign_in::make_pkce_pair();
    const auto b = sign_in::make_pkce_pair();
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_EQ(a.verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(sha256_base64url(a.verifier), a.challenge);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_NE(sign_in::random_state(), sign_in::random_state());
}

// The client ID with a space shows up as id%201. Google's scopes are joined by encoded spaces and
// Zoho's by encoded commas, and each provider keeps its own parameter order. For Microsoft only
// the tail is checked.
TEST(AuthorizationUrl, ScopesAndRedirectAreEncoded) {
    testing_support::ScopedProviderClients clients("id 1", "");
    EXPECT_EQ(sign_in::authorization_url("google", "http://127.0.0.1:4711", "CH", "ST"),
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=id%201"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711&response_type=code"
              "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events.readonly%20"
              "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.calendarlist.readonly%20"
              "openid%20email&code_challenge=CH&code_challenge_method=S256&access_type=offline"
              "&prompt=consent&state=ST");
    EXPECT_EQ(sign_in::authorization_url("zoho", "http://127.0.0.1:8765/callback", "CH", "ST"),
              "https://accounts.zoho.com/oauth/v2/auth?response_type=code&client_id=id%201"
              "&scope=ZohoCalendar.calendar.READ%2CZohoCalendar.event.READ%2C"
              "AaaServer.profile.READ&redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcallback"
              "&code_challenge=CH&code_challenge_method=S256&access_type=offline&prompt=consent"
              "&state=ST");
    EXPECT_EQ(msoauth::sign_in_scope().size(), 95u);
    EXPECT_NE(sign_in::authorization_url("microsoft", "http://localhost:1", "CH", "ST")
                  .find("&response_mode=query&prompt=select_account&state=ST"),
              std::string::npos);
}

TEST_P(SignIn, SignsInStoresTheTokenAddsTheSourceAndTheTrayProgramPicksItUp) {
    const std::string provider = GetParam();
    // Taken before the sign-in, so the reload below sees the file as changed.
    auto stamp = config::file_stamp();
    LogCapture log;

    ASSERT_EQ(run(provider), 0) << log.text();

    const auto& p = providers().at(provider);
    EXPECT_TRUE(browser_.opened_url.starts_with("https://" + p.auth_host + p.auth_path + "?"));
    // The streamed message is built only when the expectation fails, which is when problems has an
    // entry.
    EXPECT_TRUE(stand_in_.problems.empty()) << stand_in_.problems.front();
    EXPECT_EQ(browser_.redirect_status, 200);
    EXPECT_EQ(browser_.page, oauth::kSuccessPage);
    const auto redirect_uri = param(stand_in_.auth_target, "redirect_uri");
    if (provider == "zoho") {
        EXPECT_EQ(redirect_uri, "http://127.0.0.1:" + std::to_string(seams_.zoho_port) + "/callback");
    } else {
        EXPECT_TRUE(redirect_uri.starts_with(provider == "google" ? "http://127.0.0.1:"
                                                                  : "http://localhost:"));
        // Searching from index 8 skips the slashes after the scheme, so any further / would mean a
        // path.
        EXPECT_EQ(redirect_uri.find('/', 8), std::string::npos);  // no path
    }
    // The token form must repeat the exact redirect address used for authorisation.
    EXPECT_EQ(param("/?" + stand_in_.token_body, "redirect_uri"), redirect_uri);

    const token_store::ProviderAccount account{provider, "pat@example.org"};
    const auto stored = token_store::read_token(account);
    // The read and the stored value must both be present, and the value must be the refresh token
    // from the exchange.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, "refresh-1");
    // The new account is appended after the existing source, keyed provider and address.
    EXPECT_EQ(source_keys(), (std::vector<std::string>{"ics:/a.ics", provider + ":pat@example.org"}));

    // Nothing secret reaches the log: not the address, the code, the verifier, state or a token.
    const auto text = log.text();
    for (const auto* secret : {"the-code", "access-1", "refresh-1", "code_challenge", "state=",
                               "pat@example.org"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(log.count("signed in and added to calendar_sources"), 1);

    // The running tray program's next reload starts a watcher for the new account, which
    // connects with the stored refresh token.
    config::Config running = one_ics_source();
    watchers::WatcherTable table;
    auto [sender, receiver] = watchers::make_calendar_channel();
    scheduler::SchedulerState schedule;
    // The reload starts from the settings and the stamp the tray had before the sign-in.
    EXPECT_TRUE(overlay::windows::reload_config_if_changed(running, stamp, table, sender, schedule));
    EXPECT_TRUE(table.contains(provider + ":pat@example.org"));
    // Polls at most 200 times 10 ms, two seconds in all, for the watcher's first refresh.
    for (int i = 0; i < 200 && stand_in_.refreshes == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stand_in_.refreshes, 1);
    // The watchers look at their stop flags every second.
    for (const auto& [key, flag] : table) watchers::request_stop(flag);
    // Waiting longer than one check interval lets the watchers see their flags before the fixture
    // is torn down.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

TEST_P(SignIn, ForeignPathsAndWrongStateGet404AndTheRealRedirectStillCounts) {
    const std::string provider = GetParam();
    const auto& p = providers().at(provider);
    // Before the real redirect, the browser requests a path the listener does not serve, the right
    // path with a wrong state, and the right path with no state, each with a code that was never
    // issued.
    browser_.first_visits = {"/favicon.ico", p.listener_path + "?code=stolen&state=guess",
                             p.listener_path + "?code=stolen"};
    ASSERT_EQ(run(provider), 0);
    EXPECT_EQ(browser_.first_statuses, (std::vector<int>{404, 404, 404}));
    EXPECT_EQ(browser_.page, oauth::kSuccessPage);
    // Only the code from the real redirect is exchanged, so the earlier requests left the sign-in
    // waiting.
    EXPECT_EQ(param("/?" + stand_in_.token_body, "code"), "the-code");
}

TEST_P(SignIn, OnlyAWrongStateComesBackSoTheSignInTimesOut) {
    const std::string provider = GetParam();
    // Every redirect carries a state the sign-in did not send, so the listener answers 404 and the
    // sign-in waits out its five minutes.
    stand_in_.redirect_query = [](const std::string&) { return "code=the-code&state=other"; };
    LogCapture log;
    EXPECT_EQ(run(provider), 1);
    EXPECT_EQ(browser_.redirect_status, 404);
    EXPECT_TRUE(log.contains(failure_line(provider, "sign-in timed out after 5 minutes")))
        << log.text();
    EXPECT_EQ(stand_in_.token_requests, 0);
    EXPECT_EQ(source_keys(), (std::vector<std::string>{"ics:/a.ics"}));
}

// The browser makes the authorisation request and stops, so the sleeper moves the clock from then
// on.
TEST_P(SignIn, NoBrowserWithinFiveMinutesTimesOut) {
    browser_.follow = false;
    LogCapture log;
    const auto before = clock_.monotonic();
    EXPECT_EQ(run(GetParam()), 1);
    EXPECT_GE(clock_.monotonic() - before, std::chrono::seconds(300));
    // The wait ends no earlier than 300 seconds and at most one 61-second step later, under the
    // 362-second bound.
    EXPECT_LT(clock_.monotonic() - before, std::chrono::seconds(300 + 62));
    EXPECT_TRUE(log.contains(failure_line(GetParam(), "sign-in timed out after 5 minutes")));
}

TEST_P(SignIn, ProviderErrorShowsTheFailurePage) {
    const std::string provider = GetParam();
    // The provider sends an error in place of a code.
    stand_in_.redirect_query = [](const std::string& state) {
        return "error=access_denied&error_description=User+said+no&state=" + state;
    };
    LogCapture log;
    EXPECT_EQ(run(provider), 1);
    EXPECT_EQ(browser_.page, oauth::kFailurePage);
    // Only Microsoft adds the description, with + left as received.
    const std::string expected = provider == "zoho"     ? "Zoho returned error: access_denied"
                                 : provider == "google" ? "Google returned error: access_denied"
                                                        : "Microsoft returned error: access_denied "
                                                          "\u2014 User+said+no";
    EXPECT_TRUE(log.contains(failure_line(provider, expected))) << log.text();
    EXPECT_EQ(stand_in_.token_requests, 0);
}

TEST_P(SignIn, FailedExchangeShowsTheFailurePageAndStoresNothing) {
    const std::string provider = GetParam();
    // Zoho's message gives only the status, while Google's and Microsoft's include the body.
    stand_in_.token_answer = {400, R"({"error":"invalid_grant"})"};
    LogCapture log;
    EXPECT_EQ(run(provider), 1);
    EXPECT_EQ(browser_.page, oauth::kFailurePage);
    const std::string expected = provider == "zoho"
                                     ? "token exchange failed: status code 400"
                                     : R"(token exchange failed with status 400: {"error":"invalid_grant"})";
    EXPECT_TRUE(log.contains(failure_line(provider, expected))) << log.text();
    const auto stored = token_store::read_token({provider, "pat@example.org"});
    // The read must succeed yet find no token, and the file must not gain the account.
    EXPECT_TRUE(stored && !*stored);
    EXPECT_EQ(source_keys(), (std::vector<std::string>{"ics:/a.ics"}));
}

TEST_P(SignIn, NoRefreshTokenFailsWithThePartHint) {
    const std::string provider = GetParam();
    // A grant without refresh_token. Google and Microsoft first log the access token with the
    // default 3600 seconds, then stop after one line about the missing token, before any e-mail
    // lookup.
    stand_in_.token_answer = {200, R"({"access_token":"access-1"})"};
    LogCapture log;
    EXPECT_EQ(run(provider), 1);
    EXPECT_EQ(browser_.page, oauth::kFailurePage);
    if (provider == "zoho") {
        EXPECT_TRUE(log.contains(failure_line(provider, zoho::no_refresh_token_error())));
    } else {
        EXPECT_TRUE(log.contains("wrenbell|info|signed in \u2014 access token acquired (expires "
                                 "in 3600s)"));
        EXPECT_EQ(log.count("no refresh token received \u2014"), 1);
        EXPECT_EQ(stand_in_.email_requests, 0);
    }
    EXPECT_EQ(source_keys(), (std::vector<std::string>{"ics:/a.ics"}));
}

TEST_P(SignIn, AChangeSavedDuringTheSignInIsKept) {
    const std::string provider = GetParam();
    // The settings program saves while the last e-mail lookup is under way.
    stand_in_.on_email = [](int) {
        auto settings = one_ics_source();
        settings.calendar_sources.push_back(
            config::ConfiguredCalendarSource{config::IcsSource{"/b.ics", false}});
        ASSERT_TRUE(config::save(settings));
    };
    // The source saved during the lookup must survive, with the new account after it. The
    // sign-in's write therefore starts from the file as it stands then, not from the settings read
    // at the start.
    ASSERT_EQ(run(provider), 0);
    EXPECT_EQ(source_keys(), (std::vector<std::string>{"ics:/a.ics", "ics:/b.ics",
                                                       provider + ":pat@example.org"}));
}

TEST_P(SignIn, AnAccountListedAlreadyIsLeftAsItIsButTheFileIsRewritten) {
    const std::string provider = GetParam();
    auto settings = one_ics_source();
    settings.calendar_sources.push_back(config::ConfiguredCalendarSource{
        config::OAuthSource{provider, "pat@example.org", false}});
    ASSERT_TRUE(config::save(settings));
    const auto before = config::file_stamp();
    // The pause gives the rewrite a stamp distinct from the save just made.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LogCapture log;
    ASSERT_EQ(run(provider), 0);
    // The sources compare equal afterwards, yet the file is rewritten and the log still reports
    // the account as added once.
    EXPECT_EQ(config::load()->calendar_sources, settings.calendar_sources);
    EXPECT_NE(config::file_stamp(), before);
    EXPECT_EQ(log.count("signed in and added to calendar_sources"), 1);
}

using ZohoSignIn = SignIn;
// The same fixture, instantiated only for Zoho, for rules that apply to Zoho alone.
INSTANTIATE_TEST_SUITE_P(Zoho, ZohoSignIn, ::testing::Values("zoho"));

TEST_P(ZohoSignIn, OnlyTheUsDataCentreIsAccepted) {
    stand_in_.redirect_query = [](const std::string& state) {
        // A location other than us in the redirect ends the sign-in with the failure page before
        // any token request.
        return "code=the-code&location=eu&state=" + state;
    };
    LogCapture log;
    EXPECT_EQ(run("zoho"), 1);
    EXPECT_EQ(browser_.page, oauth::kFailurePage);
    EXPECT_TRUE(log.contains(failure_line("zoho", "this Zoho account is in the 'eu' data center, "
                                                  "which Wren Bell does not support yet")));
    EXPECT_EQ(stand_in_.token_requests, 0);
}

TEST_P(ZohoSignIn, UsInCapitalsIsTheUsDataCentre) {
    stand_in_.redirect_query = [](const std::string& state) {
        // The location is compared without regard to case and may come before the code.
        return "location=US&code=the-code&state=" + state;
    };
    EXPECT_EQ(run("zoho"), 0);
    EXPECT_EQ(browser_.page, oauth::kSuccessPage);
}

TEST(SignInZoho, BusyPortFailsBeforeAnyBrowserOpens) {
    ScopedConfigHome home;
    testing_support::ScopedProviderClients clients;
    httplib::Server holder;
    // A local server holds the port given to Zoho's listener, so the sign-in fails to listen
    // before the opener counter moves.
    const int port = holder.bind_to_any_port("127.0.0.1");
    int opened = 0;
    sign_in::Seams seams = sign_in::system_seams();
    seams.zoho_port = port;
    seams.open_url = [&](std::string_view) -> core::Result<void, core::Error> {
        ++opened;
        return {};
    };
    LogCapture log;
    EXPECT_EQ(sign_in::oauth_sign_in("zoho", seams), 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(log.count("zoho oauth sign-in failed: zoho error: could not listen on port " +
                        std::to_string(port) +
                        " for the Zoho sign-in (is another program using it?): "),
              1)
        << log.text();
}

TEST(SignInSetUp, BrowserThatCannotStartAndMissingCredentialsAreReported) {
    ScopedConfigHome home;
    sign_in::Seams seams = sign_in::system_seams();
    seams.open_url = [](std::string_view) -> core::Result<void, core::Error> {
        return core::fail_text("no handler");
    };
    LogCapture log;
    testing_support::ScopedProviderClients clients("client-1", "");
    // Google, given an ID but an empty secret, fails on the secret.
    EXPECT_EQ(sign_in::oauth_sign_in("google", seams), 1);
    EXPECT_TRUE(log.contains("wrenbell|error|oauth sign-in failed: oauth error: this build has no "
                             "Google client secret, so Google accounts cannot be signed in"))
        << log.text();
    // Microsoft goes on to the browser, and the opener's failure text follows the could-not-open
    // message.
    EXPECT_EQ(sign_in::oauth_sign_in("microsoft", seams), 1);  // a public client needs no secret
    EXPECT_TRUE(log.contains("wrenbell|error|microsoft oauth sign-in failed: microsoft oauth "
                             "error: could not open browser: no handler"));
}

// A build without a provider's application credentials says why it cannot sign in, in one
// sentence on standard error, before anything else happens; with them, it has nothing to say.
TEST(SignInSetUp, ABuildWithoutClientCredentialsSaysWhyOnStandardError) {
    ScopedConfigHome home;
    // The credentials each build lacks, and the sentence expected both from unavailable_reason and
    // on standard error.
    const struct {
        const char* provider;
        const char* id;
        const char* secret;
        std::string sentence;
    } cases[] = {
        {"google", "", "",
         "This build of Wren Bell cannot sign in to Google: it was built without Google's client "
         "ID and secret."},
        {"microsoft", "", "",
         "This build of Wren Bell cannot sign in to Microsoft: it was built without Microsoft's "
         "client ID."},
        {"zoho", "client-1", "",
         "This build of Wren Bell cannot sign in to Zoho: it was built without Zoho's client "
         "secret."},
    };
    for (const auto& c : cases) {
        testing_support::ScopedProviderClients clients(c.id, c.secret);
        int opened = 0;
        sign_in::Seams seams = sign_in::system_seams();
        seams.open_url = [&](std::string_view) -> core::Result<void, core::Error> {
            ++opened;
            return {};
        };
        EXPECT_EQ(sign_in::unavailable_reason(c.provider), c.sentence);
        const LogCapture log;  // the log's line goes to the log, not to standard error
        testing::internal::CaptureStderr();
        EXPECT_EQ(sign_in::oauth_sign_in(c.provider, seams), 1) << c.provider;
        // The sentence plus a newline is all that reaches standard error, and the opener is never
        // called.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.sentence + "\n");
        EXPECT_EQ(opened, 0) << c.provider;
    }
    // With the default scoped credentials, no provider has a reason to give.
    testing_support::ScopedProviderClients clients;
    for (const char* provider : {"google", "microsoft", "zoho"}) {
        EXPECT_EQ(sign_in::unavailable_reason(provider), std::nullopt) << provider;
    }
}

}  // namespace
