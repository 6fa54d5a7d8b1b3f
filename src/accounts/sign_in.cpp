/*
 * Runs the browser sign-in for Zoho, Google and Microsoft accounts. oauth_sign_in fills unset
 * seams with system defaults and refuses builds without the provider's client credentials. It then
 * makes a PKCE verifier and challenge and hands off to the Zoho flow or the shared
 * Google/Microsoft flow. Each flow opens a loopback listener, sends the browser to the
 * authorization URL with a fresh state, and waits for the matching redirect. It checks the
 * redirect, exchanges the code, fetches the account's e-mail, stores the refresh token, answers
 * the browser tab and adds the account to config.toml. A failed flow logs one ERROR line and
 * returns 1.
 */
#include "accounts/sign_in.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <optional>

#include "accounts/loopback_listener.hpp"
#include "accounts/sign_in_requests.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "config/config.hpp"
#include "config/http.hpp"
#include "config/logging.hpp"
#include "config/settings_change.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace sign_in {
namespace {

using oauth::LoopbackListener;

spdlog::logger& log() { return core::log::target("wrenbell"); }

// sodium_base64_encoded_len counts a terminating NUL, so the text is cut at the first NUL. For 32
// bytes the buffer holds 44 characters and the result has 43 (unpadded, URL-safe).
std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

std::string random_text() {
    // sodium_init runs on every call; it returns 1 once the library is already initialized, which
    // passes. It is negative only on failure, and then no random text can be made.
    if (sodium_init() < 0) std::abort();  // the system's random source is missing
    std::array<unsigned char, 32> bytes{};
    // Its 43 characters fall within PKCE's 43–128 range for a verifier; the same text form serves
    // as the state.
    randombytes_buf(bytes.data(), bytes.size());
    return base64url(bytes.data(), bytes.size());
}

using QueryParam = std::optional<std::string> (*)(std::string_view, std::string_view);

// What tells the three providers' flows apart.
struct Provider {
    std::string_view code;          // "zoho", "google", "microsoft"
    std::string_view name;          // in log lines
    std::string_view error_prefix;  // the display form of the provider's error value
    std::string_view failure_line;  // the one ERROR line of a failed flow
    // Reads one query parameter from a redirect target; absent when the target lacks it.
    QueryParam query_param;
};

// Fixed records chosen by provider_named; the Zoho and Google flows compare `code` to pick their
// steps.
const Provider kZoho{"zoho", "Zoho", "zoho error: ", "zoho oauth sign-in failed: {}",
                     zoho::query_param};
const Provider kGoogle{"google", "Google", "oauth error: ", "oauth sign-in failed: {}",
                       oauth::query_param};
const Provider kMicrosoft{"microsoft", "Microsoft", "microsoft oauth error: ",
                          "microsoft oauth sign-in failed: {}", msoauth::query_param};

std::string display(const Provider& p, std::string_view error) {
    return fmt::format("{}{}", p.error_prefix, error);
}

// Logs the provider's failure line with the flow error; the exit status of a failed sign-in.
int flow_failed(const Provider& p, std::string_view error) {
    // failure_line is not a compile-time literal, hence fmt::runtime; its one {} takes the display
    // form. For example, a Google error "x" logs "oauth sign-in failed: oauth error: x".
    log().error(fmt::runtime(p.failure_line), display(p, error));
    return 1;
}

// Each member is absent when the redirect lacked that parameter. error_description is read only
// for Microsoft, and location only for Zoho.
struct Redirect {
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> location;
};

// Opens the browser and waits for the redirect that carries our state. The listener stays open
// (its browser tab waiting) until the caller answers it.
core::Result<Redirect, std::string> browser_round_trip(const Provider& p,
                                                       LoopbackListener& listener,
                                                       const std::string& redirect_uri,
                                                       std::string_view path,
                                                       std::string_view challenge,
                                                       const Seams& seams) {
    // A fresh state per round trip. The predicate given to expect is true only when the target's
    // "state" equals it.
    const std::string state = random_state();
    listener.expect(std::string(path), [&p, state](std::string_view target) {
        const auto got = p.query_param(target, "state");
        return got && *got == state;
    });
    const std::string url = authorization_url(p.code, redirect_uri, challenge, state);
    log().info("opening browser for {} sign-in", p.name);
    // A browser that cannot be opened ends the round trip before any wait.
    if (auto opened = seams.open_url(url); !opened) {
        return core::fail(fmt::format("could not open browser: {}", opened.error().text()));
    }
    const auto target = listener.wait_for_redirect(seams.wait_limit, *seams.clock, *seams.sleeper);
    // An empty wait result is reported with this timeout text.
    if (!target) return core::fail(std::string("sign-in timed out after 5 minutes"));
    Redirect r;
    r.code = p.query_param(*target, "code");
    r.error = p.query_param(*target, "error");
    if (p.code == "microsoft") r.error_description = p.query_param(*target, "error_description");
    if (p.code == "zoho") r.location = p.query_param(*target, "location");
    return r;
}

// The checks of the redirect, in the provider's order; the code when all pass.
core::Result<std::string, std::string> code_of(const Provider& p, const Redirect& r) {
    // Order: a provider error first, then Zoho's data-center location, then a missing code. An
    // error wins even when a code came too.
    if (r.error) {
        if (p.code == "microsoft") {
            // When Microsoft sent no error_description, the text after the dash is empty.
            return core::fail(fmt::format("Microsoft returned error: {} \u2014 {}", *r.error,
                                          r.error_description.value_or("")));
        }
        return core::fail(fmt::format("{} returned error: {}", p.name, *r.error));
    }
    if (r.location) {
        // The comparison is case-insensitive: "US" passes, while "EU" fails and is named as sent.
        if (ascii_lower(*r.location) != "us") {
            return core::fail(fmt::format("this Zoho account is in the '{}' data center, which "
                                          "{} does not support yet",
                                          *r.location, build_settings::product_name));
        }
    }
    if (!r.code) return core::fail(zoho::no_code_error());
    return *r.code;
}

const Provider& provider_named(std::string_view code) {
    // Any code other than "zoho" or "google" maps to Microsoft.
    return code == "zoho" ? kZoho : code == "google" ? kGoogle : kMicrosoft;
}

// Which of its application credentials from the provider this build lacks.
struct MissingCredentials {
    bool id = false;
    bool secret = false;
};
std::optional<MissingCredentials> missing_credentials_of(const Provider& p) {
    // The build's credentials for the provider. An empty id, or an empty secret outside Microsoft,
    // counts as missing.
    const auto client = credentials(p.code);
    // Microsoft's is a public client: it has no secret.
    const MissingCredentials missing{client.id.empty(),
                                     p.code != "microsoft" && client.secret.empty()};
    if (!missing.id && !missing.secret) return std::nullopt;
    return missing;
}

// A build without the provider's application credentials cannot sign in; say so plainly.
std::optional<std::string> missing_credentials(const Provider& p) {
    const auto missing = missing_credentials_of(p);
    if (!missing) return std::nullopt;
    // When the id is missing, only "identifier" is named, even if the secret is missing too;
    // unavailable_reason names both.
    return fmt::format("this build has no {} client {}, so {} accounts cannot be signed in",
                       p.name, missing->id ? "identifier" : "secret", p.name);
}

// Adds the account to config.toml as it is on disk right now, so that a change the settings
// program or the tray menu made during the sign-in is kept. An account already listed (same
// provider, same address, byte for byte) is left as it is, enabled or not. The file is written
// either way, so that its time stamp moves and a running tray program reloads it.
void add_source(const Provider& p, const std::string& email) {
    config::Change change;
    change.source = config::SourceEdit{config::SourceEdit::Add{
        config::ConfiguredCalendarSource{config::OAuthSource{std::string(p.code), email, true}},
        true}};
    config::SaveOptions options;
    options.always_write = true;
    // A failed save is only a warning: the token is already stored and the flow still ends with
    // status 0.
    if (auto saved = config::save_change(change, options); !saved) {
        log().warn("could not persist new calendar source: {}", saved.error().text());
    }
}

// The end both flows share: the account into config.toml, the log line.
int finish(const Provider& p, const std::string& email) {
    add_source(p, email);
    const auto masked = logging::mask_email(email);
    // Zoho's line carries no hint to restart or wait for a reload.
    if (p.code == "zoho") {
        log().info("Zoho account {} signed in and added to calendar_sources", masked);
    } else {
        log().info("{} account {} signed in and added to calendar_sources \u2014 restart wrenbell "
                   "(or wait for it to reload config) to see its events",
                   p.name, masked);
    }
    return 0;
}

core::Result<void, std::string> store_token(const Provider& p, const std::string& email,
                                            const std::string& refresh_token) {
    // The token store keys the token by provider code and e-mail, so a second sign-in to the same
    // account uses the same key.
    auto saved =
        token_store::save_token(token_store::ProviderAccount{std::string(p.code), email},
                                refresh_token);
    if (!saved) return core::fail(saved.error().text());
    return {};
}

// The Zoho flow listens on a fixed port from the seams, on path "/callback", and builds its
// redirect URI from that port. The success page goes to the browser only after the refresh token
// is stored.
int zoho_flow(const Seams& seams, const PkcePair& pkce) {
    const Provider& p = kZoho;
    auto listener = LoopbackListener::start(seams.zoho_port);
    if (!listener) {
        return flow_failed(p, fmt::format("could not listen on port {} for the Zoho sign-in (is "
                                          "another program using it?): {}",
                                          seams.zoho_port, listener.error()));
    }
    const std::string redirect_uri = zoho::redirect_uri(seams.zoho_port);
    auto redirect =
        browser_round_trip(p, **listener, redirect_uri, "/callback", pkce.challenge, seams);
    if (!redirect) return flow_failed(p, redirect.error());
    auto code = code_of(p, *redirect);
    if (!code) return flow_failed(p, code.error());
    auto grant = zoho::exchange_code(*code, pkce.verifier, redirect_uri);
    if (!grant) return flow_failed(p, grant.error());
    // A grant without a refresh token ends the flow before the e-mail fetch, since there would be
    // nothing to store.
    if (!grant->refresh_token) return flow_failed(p, zoho::no_refresh_token_error());
    auto email = zoho::fetch_account_email(grant->access_token);
    if (!email) return flow_failed(p, email.error());
    if (auto stored = store_token(p, *email, *grant->refresh_token); !stored) {
        return flow_failed(p, stored.error());
    }
    (*listener)->answer(oauth::kSuccessPage);
    (*listener)->close();
    log().info("signed in to Zoho (access token expires in {}s)", grant->expires_in);
    // The token is already stored when this load runs; a load failure still ends with status 1,
    // and the account is not added.
    if (auto loaded = config::load(); !loaded) {
        log().error("failed to load config: {}", loaded.error().text());
        return 1;
    }
    return finish(p, *email);
}

int google_microsoft_flow(const Provider& p, const Seams& seams, const PkcePair& pkce) {
    const bool google = p.code == "google";
    // Here the listener picks its own port, which the redirect URI then reads back.
    auto listener = oauth::bind_loopback_listener();
    if (!listener) return flow_failed(p, listener.error());
    // Microsoft registers "localhost"; the listener is on 127.0.0.1 all the same.
    const std::string redirect_uri = fmt::format("http://{}:{}", google ? "127.0.0.1" : "localhost",
                                                 (*listener)->port());
    auto redirect = browser_round_trip(p, **listener, redirect_uri, "/", pkce.challenge, seams);
    if (!redirect) return flow_failed(p, redirect.error());
    auto code = code_of(p, *redirect);
    if (!code) return flow_failed(p, code.error());
    // The code is exchanged with the same verifier and redirect URI that the authorization request
    // used.
    auto grant = google ? oauth::exchange_code(*code, pkce.verifier, redirect_uri)
                        : msoauth::exchange_code(*code, pkce.verifier, redirect_uri);
    if (!grant) return flow_failed(p, grant.error());
    const auto fetch_email = google ? oauth::fetch_account_email : msoauth::fetch_account_email;

    // Without a refresh token nothing is stored and the tab gets no success page. The listener is
    // closed either way, and the hint below then ends the flow with status 1.
    if (grant->refresh_token) {
        auto email = fetch_email(grant->access_token);
        if (!email) {
            return flow_failed(p, fmt::format("could not fetch account email, so the sign-in was "
                                              "not saved: {}",
                                              display(p, email.error())));
        }
        if (auto stored = store_token(p, *email, *grant->refresh_token); !stored) {
            return flow_failed(p, stored.error());
        }
        (*listener)->answer(oauth::kSuccessPage);
    }
    (*listener)->close();
    log().info("signed in \u2014 access token acquired (expires in {}s)", grant->expires_in);
    if (!grant->refresh_token) {
        if (google) {
            log().error("no refresh token received \u2014 did you already grant consent before? "
                        "try revoking access at {} and running again",
                        build_settings::google_permissions_url);
        } else {
            log().error(
                "no refresh token received \u2014 offline_access scope may not have been granted");
        }
        return 1;
    }
    if (auto loaded = config::load(); !loaded) {
        log().error("failed to load config: {}", loaded.error().text());
        return 1;
    }
    // The e-mail is fetched again with the same access token, because the first result lived only
    // inside the refresh-token branch.
    auto email = fetch_email(grant->access_token);
    if (!email) {
        log().error("could not fetch account email: {}", display(p, email.error()));
        return 1;
    }
    return finish(p, *email);
}

}  // namespace

// Only the browser opener, clock and sleeper are set here; the other Seams members keep their
// defaults.
Seams system_seams() {
    Seams seams;
    seams.open_url = platform::open_url;
    seams.clock = &core::system_clock();
    seams.sleeper = &core::system_sleeper();
    return seams;
}

// The challenge is the unpadded base64url form of SHA-256 over the verifier's text, matching
// code_challenge_method=S256. A 43-character verifier gives a 32-byte digest, which encodes to a
// 43-character challenge.
PkcePair make_pkce_pair() {
    PkcePair pair;
    pair.verifier = random_text();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(pair.verifier.data()),
                       pair.verifier.size());
    pair.challenge = base64url(digest.data(), digest.size());
    return pair;
}

std::string random_state() { return random_text(); }

// Every URL asks for an authorization code with an S256 challenge and the state. Zoho and Google
// also ask for offline access with a consent prompt. Microsoft asks for account selection, query
// response mode and msoauth::sign_in_scope. Any provider other than "zoho" or "google" gets the
// Microsoft URL.
std::string authorization_url(std::string_view provider, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state) {
    using http::percent_encode;
    const auto client = credentials(provider);
    if (provider == "zoho") {
        return fmt::format(
            "https://{}/oauth/v2/auth?response_type=code&client_id={}&scope={}&redirect_uri={}"
            "&code_challenge={}&code_challenge_method=S256&access_type=offline&prompt=consent"
            "&state={}",
            build_settings::zoho_accounts_host, percent_encode(client.id),
            percent_encode("ZohoCalendar.calendar.READ,ZohoCalendar.event.READ,"
                           "AaaServer.profile.READ"),
            percent_encode(redirect_uri), percent_encode(challenge), percent_encode(state));
    }
    if (provider == "google") {
        return fmt::format(
            "https://{}/o/oauth2/v2/auth?client_id={}&redirect_uri={}&response_type=code&scope={}"
            "&code_challenge={}&code_challenge_method=S256&access_type=offline&prompt=consent"
            "&state={}",
            build_settings::google_auth_host, percent_encode(client.id),
            percent_encode(redirect_uri),
            percent_encode("https://www.googleapis.com/auth/calendar.events.readonly "
                           "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
                           "openid email"),
            percent_encode(challenge), percent_encode(state));
    }
    return fmt::format(
        "https://{}/common/oauth2/v2.0/authorize?client_id={}&redirect_uri={}&response_type=code"
        "&scope={}&code_challenge={}&code_challenge_method=S256&response_mode=query"
        "&prompt=select_account&state={}",
        build_settings::microsoft_login_host, percent_encode(client.id),
        percent_encode(redirect_uri), percent_encode(msoauth::sign_in_scope()),
        percent_encode(challenge), percent_encode(state));
}

std::optional<std::string> unavailable_reason(std::string_view provider) {
    const Provider& p = provider_named(provider);
    const auto missing = missing_credentials_of(p);
    if (!missing) return std::nullopt;
    // For example, a build that lacks both Google values gives "...built without Google's client
    // ID and secret."
    const char* what = missing->id && missing->secret ? "ID and secret"
                       : missing->id                  ? "ID"
                                                      : "secret";
    return fmt::format("This build of {} cannot sign in to {}: it was built without {}'s client {}.",
                       build_settings::product_name, p.name, p.name, what);
}

// Null members of the given seams are replaced with the system ones; set members are kept as
// given.
int oauth_sign_in(std::string_view provider, const Seams& given) {
    Seams seams = given;
    const Seams system = system_seams();
    if (!seams.open_url) seams.open_url = system.open_url;
    if (!seams.clock) seams.clock = system.clock;
    if (!seams.sleeper) seams.sleeper = system.sleeper;
    const Provider& p = provider_named(provider);
    // A build without credentials fails before any listener is opened or any PKCE pair is made.
    // The standard-error write's outcome is ignored.
    if (auto missing = missing_credentials(p)) {
        // Whoever started the sign-in reads why on the command line; the log keeps its line.
        (void)platform::write_standard_error(*unavailable_reason(p.code) + "\n");
        return flow_failed(p, *missing);
    }
    const PkcePair pkce = make_pkce_pair();
    // The PKCE pair is made once and serves both the authorization URL and the code exchange.
    return p.code == "zoho" ? zoho_flow(seams, pkce) : google_microsoft_flow(p, seams, pkce);
}

}  // namespace sign_in
