// The small provider requests of the browser sign-in: reading the redirect's query, the loopback
// listener of Google and Microsoft, the code exchange and the account's e-mail address. Each
// gives its value or a plain error text, which the sign-in wraps in the provider's error form.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/loopback_listener.hpp"
#include "accounts/oauth.hpp"
#include "accounts/zoho.hpp"
#include "core/result.hpp"

namespace sign_in {

// The registered client identifier of "zoho", "google" or "microsoft", and the client secret
// (none for Microsoft, a public client).
struct ClientCredentials {
    std::string id;
    std::string secret;
};
ClientCredentials credentials(std::string_view provider);

// Decodes a query value. "%" with two hexadecimal digits, or with "+" and one digit, is the byte
// they denote; any other "%" stays as it is. `plus_is_blank` turns "+" into a blank. Bytes that
// are not UTF-8 read as U+FFFD.
std::string decode_query_value(std::string_view value, bool plus_is_blank);

// The text with A-Z turned into a-z and every other byte left as it is.
std::string ascii_lower(std::string_view text);

// An authorised ("Bearer") GET of a JSON document. The errors are "{what} fetch failed: {why}"
// (without the address) and "bad {what} response: {why}".
core::Result<nlohmann::json, std::string> get_bearer_json(const std::string& url,
                                                          std::string_view access_token,
                                                          std::string_view what);

}  // namespace sign_in

namespace zoho {

inline constexpr int kSignInPort = 8765;

// The value of the first `name=...` piece of the target's query: pieces without "=" are skipped,
// "+" is a blank.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// The redirect address registered with Zoho, on the given port.
std::string redirect_uri(int port = kSignInPort);

// `redirect` is the address the listener was opened on; by default the registered one.
core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect = {});
core::Result<std::string, std::string> fetch_account_email(std::string_view access_token);

std::string no_code_error();
std::string no_refresh_token_error();

}  // namespace zoho

namespace oauth {

// Like zoho::query_param, except that a piece without "=" ends the search and "+" stays "+".
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// A listener on 127.0.0.1 at a port the system picks; the error is the server's own text.
core::Result<std::unique_ptr<LoopbackListener>, std::string> bind_loopback_listener();

core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect_uri);
core::Result<std::string, std::string> fetch_account_email(std::string_view access_token);

}  // namespace oauth

namespace msoauth {

using oauth::TokenGrant;

// The scopes asked for at sign-in, and again in the code exchange.
std::string sign_in_scope();

std::optional<std::string> query_param(std::string_view target, std::string_view name);

core::Result<TokenGrant, std::string> exchange_code(std::string_view code,
                                                    std::string_view verifier,
                                                    std::string_view redirect_uri);
core::Result<std::string, std::string> fetch_account_email(std::string_view access_token);

}  // namespace msoauth
