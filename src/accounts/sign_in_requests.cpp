#include "accounts/sign_in_requests.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "accounts/http_client.hpp"
#include "build_settings.hpp"
#include "config/http.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace sign_in {
namespace {

std::mutex credentials_mutex;
std::optional<ClientCredentials> test_credentials;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ClientCredentials credentials(std::string_view provider) {
    {
        std::lock_guard lock(credentials_mutex);
        if (test_credentials) return *test_credentials;
    }
    if (provider == "zoho") return {build_settings::zoho_client_id, build_settings::zoho_client_secret};
    if (provider == "google") {
        return {build_settings::google_client_id, build_settings::google_client_secret};
    }
    return {build_settings::microsoft_client_id, ""};
}

void set_test_credentials(std::optional<ClientCredentials> credentials) {
    std::lock_guard lock(credentials_mutex);
    test_credentials = std::move(credentials);
}

std::string decode_query_value(std::string_view value, bool plus_is_blank) {
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+' && plus_is_blank) {
            bytes += ' ';
            continue;
        }
        if (c == '%' && i + 2 < value.size()) {
            const char a = value[i + 1];
            const char b = value[i + 2];
            // "+" and one digit is accepted like a signed number: "%+5" is the byte 0x05.
            const int high = a == '+' ? 0 : hex_value(a);
            const int low = hex_value(b);
            if (high >= 0 && low >= 0) {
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

// The query pieces of `target` in order; `stop_at_bare` ends the search at a piece without "=".
std::optional<std::string> find_query_param(std::string_view target, std::string_view name,
                                            bool stop_at_bare, bool plus_is_blank) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(question + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            if (stop_at_bare) return std::nullopt;
        } else if (piece.substr(0, eq) == name) {
            return decode_query_value(piece.substr(eq + 1), plus_is_blank);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

std::string form_body(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += name;
        body += '=';
        body += http::percent_encode(value);
    }
    return body;
}

std::string transport_text(const http_client::Failure& failure) {
    return http::error_text(failure.as_http_failure());
}

// A body quoted in an error text goes to the log; a few hundred bytes say why, more only bloat it.
std::string quoted_body(const std::string& body) {
    constexpr std::size_t kLimit = 500;
    if (body.size() <= kLimit) return core::utf8::lossy(body);
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    return core::utf8::lossy(std::string_view(body).substr(0, cut)) + "\u2026";
}

core::Result<nlohmann::json, std::string> parse_json(const std::string& body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return core::fail(std::string(e.what()));
    }
}

std::int64_t expires_in_of(const nlohmann::json& answer) {
    const auto it = answer.find("expires_in");
    if (it != answer.end() && it->is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(),
                                                                 INT64_MAX));
    }
    if (it != answer.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return it->get<std::int64_t>();
    }
    return 3600;
}

// The code exchange of Google and Microsoft: one form POST, then the grant from the JSON answer.
core::Result<TokenGrant, std::string> post_code_exchange(const std::string& url,
                                                         const Fields& fields) {
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = form_body(fields);
    auto response = http_client::perform(request);
    if (!response) {
        const auto& failure = response.error();
        if (failure.kind == http_client::Failure::Kind::Status) {
            return core::fail(fmt::format("token exchange failed with status {}: {}",
                                          failure.status, quoted_body(failure.body)));
        }
        return core::fail(fmt::format("token exchange request failed: {}", transport_text(failure)));
    }
    auto answer = parse_json(response->body);
    if (!answer) return core::fail(fmt::format("bad token response: {}", answer.error()));
    if (!answer->is_object()) return core::fail(std::string("no access_token in response"));
    const auto access = answer->find("access_token");
    if (access == answer->end() || !access->is_string()) {
        return core::fail(std::string("no access_token in response"));
    }
    TokenGrant grant;
    grant.access_token = access->get<std::string>();
    if (const auto refresh = answer->find("refresh_token");
        refresh != answer->end() && refresh->is_string()) {
        grant.refresh_token = refresh->get<std::string>();
    }
    grant.expires_in = expires_in_of(*answer);
    return grant;
}

const nlohmann::json* string_member(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it != value.end() && it->is_string() ? &*it : nullptr;
}

std::string https(std::string_view host, std::string_view path) {
    return fmt::format("https://{}{}", host, path);
}

}  // namespace

core::Result<nlohmann::json, std::string> get_bearer_json(const std::string& url,
                                                          std::string_view access_token,
                                                          std::string_view what) {
    http_client::Request request;
    request.url = url;
    request.headers = {fmt::format("Authorization: Bearer {}", access_token)};
    auto response = http_client::perform(request);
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

namespace {

// Zoho's token endpoint can refuse a request with status 200 and an "error" member.
core::Result<nlohmann::json, std::string> post_token_form(const sign_in::Fields& fields,
                                                          std::string_view what) {
    http_client::Request request;
    request.method = "POST";
    request.url = sign_in::https(build_settings::zoho_accounts_host, "/oauth/v2/token");
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = sign_in::form_body(fields);
    auto response = http_client::perform(request);
    if (!response) return core::fail(http::failure_message(what, response.error().as_http_failure()));
    auto answer = sign_in::parse_json(response->body);
    if (!answer) return core::fail(fmt::format("bad {} response: {}", what, answer.error()));
    if (const auto* error = sign_in::string_member(*answer, "error")) {
        const auto* description = sign_in::string_member(*answer, "error_description");
        const std::string code = error->get<std::string>();
        std::string joined = code + " " + (description ? description->get<std::string>() : "");
        for (auto& c : joined) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::string kind = code;
        if (joined.find("too many requests") != std::string::npos ||
            joined.find("access denied") != std::string::npos) {
            kind = "TooManyRequests";
        } else if (code == "invalid_client" || code == "invalid_token" || code == "invalid_grant" ||
                   code == "invalid_code") {
            kind = "invalid_grant";
        }
        return core::fail(fmt::format("{} failed: {} (zoho: {})", what, kind, code));
    }
    return answer;
}

}  // namespace

core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect) {
    const auto client = sign_in::credentials("zoho");
    const std::string fixed = redirect_uri();
    auto answer = post_token_form({{"client_id", client.id},
                                   {"client_secret", client.secret},
                                   {"grant_type", "authorization_code"},
                                   {"code", code},
                                   {"redirect_uri", redirect.empty() ? fixed : redirect},
                                   {"code_verifier", verifier}},
                                  "token exchange");
    if (!answer) return core::fail(std::move(answer.error()));
    const auto* access = sign_in::string_member(*answer, "access_token");
    if (!access) return core::fail(std::string("no access_token in response"));
    TokenGrant grant;
    grant.access_token = access->get<std::string>();
    if (const auto* refresh = sign_in::string_member(*answer, "refresh_token")) {
        grant.refresh_token = refresh->get<std::string>();
    }
    grant.expires_in = sign_in::expires_in_of(*answer);
    if (grant.expires_in == 3600 && !answer->contains("expires_in")) {
        if (const auto it = answer->find("expires_in_sec"); it != answer->end()) {
            nlohmann::json only = {{"expires_in", *it}};
            grant.expires_in = sign_in::expires_in_of(only);
        }
    }
    return grant;
}

core::Result<std::string, std::string> fetch_account_email(std::string_view access_token) {
    http_client::Request request;
    request.url = sign_in::https(build_settings::zoho_accounts_host, "/oauth/user/info");
    request.headers = {fmt::format("Authorization: Zoho-oauthtoken {}", access_token),
                       "Accept: application/json+large"};
    auto response = http_client::perform(request);
    if (!response) {
        return core::fail(
            http::failure_message("profile lookup", response.error().as_http_failure()));
    }
    auto answer = sign_in::parse_json(response->body);
    if (!answer) return core::fail(fmt::format("bad profile lookup response: {}", answer.error()));
    const auto* email = sign_in::string_member(*answer, "Email");
    if (!email || email->get<std::string>().find('@') == std::string::npos) {
        return core::fail(std::string("Zoho did not return an email address"));
    }
    std::string address(core::unicode::trim_white_space(email->get<std::string>()));
    for (auto& c : address) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return address;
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

core::Result<std::unique_ptr<LoopbackListener>, std::string> bind_loopback_listener() {
    return LoopbackListener::start(0);
}

core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect_uri) {
    const auto client = sign_in::credentials("google");
    return sign_in::post_code_exchange(sign_in::https(build_settings::google_token_host, "/token"),
                                       {{"code", code},
                                        {"client_id", client.id},
                                        {"client_secret", client.secret},
                                        {"redirect_uri", redirect_uri},
                                        {"grant_type", "authorization_code"},
                                        {"code_verifier", verifier}});
}

core::Result<std::string, std::string> fetch_account_email(std::string_view access_token) {
    auto answer = sign_in::get_bearer_json(
        sign_in::https(build_settings::google_userinfo_host, "/v1/userinfo"), access_token,
        "userinfo");
    if (!answer) return core::fail(std::move(answer.error()));
    if (const auto* email = sign_in::string_member(*answer, "email")) {
        return email->get<std::string>();
    }
    return core::fail(std::string("no email in userinfo response"));
}

}  // namespace oauth

namespace msoauth {

std::string sign_in_scope() {
    return "https://graph.microsoft.com/Calendars.Read https://graph.microsoft.com/User.Read "
           "offline_access";
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    return oauth::query_param(target, name);
}

core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect_uri) {
    const auto client = sign_in::credentials("microsoft");
    const auto scope = sign_in_scope();
    return sign_in::post_code_exchange(
        sign_in::https(build_settings::microsoft_login_host, "/common/oauth2/v2.0/token"),
        {{"client_id", client.id},
         {"scope", scope},
         {"code", code},
         {"redirect_uri", redirect_uri},
         {"grant_type", "authorization_code"},
         {"code_verifier", verifier}});
}

core::Result<std::string, std::string> fetch_account_email(std::string_view access_token) {
    auto answer = sign_in::get_bearer_json(
        sign_in::https(build_settings::microsoft_graph_host, "/v1.0/me"), access_token, "profile");
    if (!answer) return core::fail(std::move(answer.error()));
    if (const auto* mail = sign_in::string_member(*answer, "mail")) return mail->get<std::string>();
    if (const auto* upn = sign_in::string_member(*answer, "userPrincipalName")) {
        return upn->get<std::string>();
    }
    return core::fail(std::string("no email/UPN in profile response"));
}

}  // namespace msoauth
