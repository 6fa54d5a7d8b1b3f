// The reconnect check (`wrenbell --oauth-reconnect google|microsoft EMAIL`): without a browser,
// turns the account's stored refresh token into an access token through the provider's connect
// step, as the watchers do, and prints the account's next ten events on standard output.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "accounts/oauth.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace reconnect {

// One provider's part of the check. Errors are plain texts; `error_prefix` is their display form.
struct Provider {
    std::string_view error_prefix;
    std::function<core::Result<oauth::TokenGrant, std::string>(const std::string& email)> connect;
    std::function<core::Result<void, std::string>(std::string_view access_token,
                                                  std::ostream& out)>
        list_upcoming_events;
};

// The check's steps for "google" or "microsoft".
Provider provider_for(std::string_view provider);

// Runs the check and gives the exit status: 0 when the events were listed, 1 when the connect
// step or the listing failed. Log lines go to the target "wrenbell".
int oauth_reconnect(const Provider& provider, const std::string& account, std::ostream& out);

}  // namespace reconnect

namespace oauth {
// The next ten events of the account's primary calendar from `now` on, printed to `out`.
core::Result<void, std::string> list_upcoming_events(std::string_view access_token,
                                                     std::ostream& out, core::SystemTime now);
}  // namespace oauth

namespace msoauth {
// The account's next ten events of the fourteen days from `now`, printed to `out`.
core::Result<void, std::string> list_upcoming_events(std::string_view access_token,
                                                     std::ostream& out, core::SystemTime now);
}  // namespace msoauth
