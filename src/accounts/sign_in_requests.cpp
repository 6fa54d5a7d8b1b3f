/*
 * Provider requests for the browser sign-in: reading the redirect's query, exchanging the
 * authorisation code for tokens, and looking up the account's e-mail address, for Zoho, Google and
 * Microsoft. All three providers read the query through one shared scanner, find_query_param.
 * Zoho's flavour skips pieces without "=" and reads "+" as a blank, while Google's and Microsoft's
 * stop at such a piece and keep "+". Google and Microsoft share the form POST in
 * post_code_exchange and the bearer GET in get_bearer_json; Zoho uses its own token request and
 * JSON fetch. Every failure comes back as plain text, never as an exception.
 */
#include "accounts/sign_in_requests.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "accounts/http_client.hpp"
#include "accounts/msoauth.hpp"
#include "build_settings.hpp"
#include "config/http.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace sign_in {
namespace {

// Gives 0 to 15 for a hexadecimal digit of either case, and -1 for anything else;
// decode_query_value uses the -1 to leave an escape undecoded.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Any provider other than "zoho" or "google" falls through to Microsoft's client id with an empty
// secret, so an unknown name gets Microsoft's credentials.
ClientCredentials credentials(std::string_view provider) {
    if (provider == "zoho") {
        const auto client = zoho::zoho_client();
        return {client.client_id, client.client_secret};
    }
    if (provider == "google") {
        const auto client = oauth::google_client();
        return {client.client_id, client.client_secret};
    }
    return {msoauth::microsoft_client().client_id, ""};
}

// Percent escapes are collected as raw bytes first, so a multi-byte sequence such as "%C3%A9" is
// joined into one character before the UTF-8 check at the end.
std::string decode_query_value(std::string_view value, bool plus_is_blank) {
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+' && plus_is_blank) {
            bytes += ' ';
            continue;
        }
        // The escape needs two more characters after "%", so a "%4" at the very end of the value
        // is copied literally.
        if (c == '%' && i + 2 < value.size()) {
            const char a = value[i + 1];
            const char b = value[i + 2];
            // "+" and one digit is accepted like a signed number: "%+5" is the byte 0x05.
            const int high = a == '+' ? 0 : hex_value(a);
            const int low = hex_value(b);
            // If either digit is invalid, as in "%G1", only the "%" is copied here, and "G" and
            // "1" are copied on the following passes, giving "%G1" unchanged.
            if (high >= 0 && low >= 0) {
                // Example: "%41" gives 4*16+1 = 65, the byte "A"; the index then skips both
                // digits.
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += c;
    }
    return core::utf8::lossy(bytes);
}

namespace {

// The decoded value of the first "name=..." piece of the target's query; `stop_at_bare` ends the
// search at a piece without "=".
std::optional<std::string> find_query_param(std::string_view target, std::string_view name,
                                            bool stop_at_bare, bool plus_is_blank) {
    // Only the text after the first "?" is searched; a target without "?" has no parameters at
    // all.
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(question + 1);
    for (;;) {
        const auto amp = rest.find('&');
        // For the last piece, `amp` is npos, so substr takes the rest of the text.
        const std::string_view piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        // With "?x&code=1", the Zoho flavour skips "x" and returns "1", while the other flavour
        // stops at "x" and returns nothing.
        if (eq == std::string_view::npos) {
            if (stop_at_bare) return std::nullopt;
        } else if (piece.substr(0, eq) == name) {
            return decode_query_value(piece.substr(eq + 1), plus_is_blank);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::string transport_text(const http_client::Failure& failure) {
    return http::error_text(failure.as_http_failure());
}

// Turns the library's parse exception into error text so that callers only branch on the Result.
core::Result<nlohmann::json, std::string> parse_json(const std::string& body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return core::fail(std::string(e.what()));
    }
}

// Accepts an unsigned integer or a non-negative signed one; anything else, such as -5, a string or
// a fraction, falls back to 3600 seconds.
std::uint64_t expires_in_of(const nlohmann::json& answer) {
    const auto& value = oauth::json_member(answer, "expires_in");
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return 3600;
}

// The code exchange of Google and Microsoft: one form POST, then the grant from the JSON answer.
core::Result<oauth::TokenGrant, std::string> post_code_exchange(const std::string& url,
                                                                const Fields& fields) {
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = oauth::form_body(fields);
    auto response = http_client::perform(request);
    if (!response) {
        const auto& failure = response.error();
        // A Status failure means the server answered with an error status, so its status and a
        // body excerpt go into the message; every other kind is a transport failure.
        if (failure.kind == http_client::Failure::Kind::Status) {
            return core::fail(fmt::format("token exchange failed with status {}: {}",
                                          failure.status, oauth::body_excerpt(failure.body)));
        }
        return core::fail(fmt::format("token exchange request failed: {}", transport_text(failure)));
    }
    auto answer = parse_json(response->body);
    if (!answer) return core::fail(fmt::format("bad token response: {}", answer.error()));
    const auto* access = oauth::text_member(*answer, "access_token");
    if (!access) return core::fail(std::string("no access_token in response"));
    oauth::TokenGrant grant;
    grant.access_token = *access;
    // A missing refresh token is not an error here; the grant carries only the access token and
    // the expiry.
    if (const auto* refresh = oauth::text_member(*answer, "refresh_token")) {
        grant.refresh_token = *refresh;
    }
    grant.expires_in = expires_in_of(*answer);
    return grant;
}

// Host and path are joined with no separator, so the path must start with "/".
std::string https(std::string_view host, std::string_view path) {
    return fmt::format("https://{}{}", host, path);
}

}  // namespace

// Works byte by byte, so the bytes of non-ASCII UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

core::Result<nlohmann::json, std::string> get_bearer_json(const std::string& url,
                                                          std::string_view access_token,
                                                          std::string_view what) {
    http_client::Request request;
    request.url = url;
    request.headers = {fmt::format("Authorization: Bearer {}", access_token)};
    auto response = http_client::perform(request);
    // Every failure, including an error status, goes through transport_text, and the message
    // leaves out the URL.
    if (!response) {
        return core::fail(fmt::format("{} fetch failed: {}", what, transport_text(response.error())));
    }
    auto answer = parse_json(response->body);
    if (!answer) return core::fail(fmt::format("bad {} response: {}", what, answer.error()));
    return std::move(*answer);
}

}  // namespace sign_in

namespace zoho {

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    return sign_in::find_query_param(target, name, false, true);
}

std::string redirect_uri(int port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

// The redirect sent here must equal the one in the authorisation request; an empty `redirect`
// means the registered address on kSignInPort.
core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect) {
    const auto client = zoho_client();
    auto answer = post_token_request({{"client_id", client.client_id},
                                      {"client_secret", client.client_secret},
                                      {"grant_type", "authorization_code"},
                                      {"code", std::string(code)},
                                      {"redirect_uri", redirect.empty() ? redirect_uri()
                                                                        : std::string(redirect)},
                                      {"code_verifier", std::string(verifier)}},
                                     "token exchange");
    // The error text of the token request is passed on unchanged.
    if (!answer) return core::fail(std::move(answer.error()));
    return parse_token_response(*answer, std::nullopt);
}

// Unlike Google and Microsoft, Zoho's address must contain "@", and it is trimmed of white space
// and lower-cased before it is returned.
core::Result<std::string, std::string> fetch_account_email(std::string_view access_token) {
    auto answer =
        get_json(sign_in::https(build_settings::zoho_accounts_host, "/oauth/user/info"),
                 access_token, "profile lookup");
    if (!answer) return core::fail(std::move(answer.error()));
    const auto* email = oauth::text_member(*answer, "Email");
    if (!email || email->find('@') == std::string::npos) {
        return core::fail(std::string("Zoho did not return an email address"));
    }
    return sign_in::ascii_lower(core::unicode::trim_white_space(*email));
}

std::string no_code_error() { return "no code in redirect"; }

std::string no_refresh_token_error() {
    return "Zoho returned no refresh token (offline access was not granted)";
}

}  // namespace zoho

namespace oauth {

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    return sign_in::find_query_param(target, name, true, false);
}

// Port 0 lets the system choose a free port, so the redirect address is known only after binding.
core::Result<std::unique_ptr<LoopbackListener>, std::string> bind_loopback_listener() {
    return LoopbackListener::start(0);
}

// Google's exchange sends the client secret together with the PKCE verifier.
core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect_uri) {
    const auto client = google_client();
    return sign_in::post_code_exchange(client.token_url,
                                       {{"code", code},
                                        {"client_id", client.client_id},
                                        {"client_secret", client.client_secret},
                                        {"redirect_uri", redirect_uri},
                                        {"grant_type", "authorization_code"},
                                        {"code_verifier", verifier}});
}

// The address is returned as Google gives it, without trimming, lower-casing or an "@" check.
core::Result<std::string, std::string> fetch_account_email(std::string_view access_token) {
    auto answer = sign_in::get_bearer_json(
        sign_in::https(build_settings::google_userinfo_host, "/v1/userinfo"), access_token,
        "userinfo");
    if (!answer) return core::fail(std::move(answer.error()));
    if (const auto* email = text_member(*answer, "email")) return *email;
    return core::fail(std::string("no email in userinfo response"));
}

}  // namespace oauth

namespace msoauth {

// The scopes are prefixed with the Graph base address; offline_access is the one that asks for a
// refresh token.
std::string sign_in_scope() {
    return fmt::format("{0}/Calendars.Read {0}/User.Read offline_access",
                       microsoft_client().graph_base);
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    return oauth::query_param(target, name);
}

// As a public client, Microsoft gets no client secret, and the sign-in scope is sent again with
// the code.
core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect_uri) {
    const auto client = microsoft_client();
    const auto scope = sign_in_scope();
    return sign_in::post_code_exchange(
        client.token_url,
        {{"client_id", client.client_id},
         {"scope", scope},
         {"code", code},
         {"redirect_uri", redirect_uri},
         {"grant_type", "authorization_code"},
         {"code_verifier", verifier}});
}

// "mail" wins when it is text; otherwise the user principal name stands in for the address.
core::Result<std::string, std::string> fetch_account_email(std::string_view access_token) {
    auto answer = sign_in::get_bearer_json(microsoft_client().graph_base + "/v1.0/me",
                                           access_token, "profile");
    if (!answer) return core::fail(std::move(answer.error()));
    if (const auto* mail = oauth::text_member(*answer, "mail")) return *mail;
    if (const auto* upn = oauth::text_member(*answer, "userPrincipalName")) return *upn;
    return core::fail(std::string("no email/UPN in profile response"));
}

}  // namespace msoauth
