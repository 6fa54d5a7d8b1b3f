// The browser sign-in of a Google, Microsoft or Zoho account (`wrenbell --oauth-signin NAME`):
// authorisation code with PKCE in the user's browser, the redirect to a loopback listener, the
// code exchange, the account's e-mail address, the refresh token into the token store, and the
// account into config.toml, where the running tray program picks it up on its next reload.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"

namespace sign_in {

// What the sign-in reaches outside itself; tests put a browser of their own in place. What is
// left empty is the system's.
struct Seams {
    std::function<core::Result<void, core::Error>(std::string_view url)> open_url;
    const core::Clock* clock = nullptr;
    core::Sleeper* sleeper = nullptr;
    // Zoho's registered redirect names this port; tests move it so parallel runs do not collide.
    int zoho_port = 8765;
    // How long the browser has to come back.
    std::chrono::seconds wait_limit{300};
};

// The seams of a real run: the desktop's URL opener and the system's clock.
Seams system_seams();

// The PKCE pair of one sign-in: 32 random bytes as the verifier, SHA-256 of it as the
// challenge, both in URL-safe Base64 without padding (43 characters each).
struct PkcePair {
    std::string verifier;
    std::string challenge;
};
PkcePair make_pkce_pair();

// 32 random bytes in URL-safe Base64: the `state` that ties the redirect to this sign-in.
std::string random_state();

// The provider's authorisation request: endpoint, "?", and the parameters in their fixed order,
// with `state` last.
std::string authorization_url(std::string_view provider, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);

// Why this build cannot sign in to "zoho", "google" or "microsoft", as one sentence for the user:
// it was built without the application credentials that provider gives the app. Nothing when it
// has them. The settings window shows it in place of the provider's sign-in button, and a
// sign-in started anyway prints it on standard error.
std::optional<std::string> unavailable_reason(std::string_view provider);

// Runs the whole sign-in for "zoho", "google" or "microsoft" and gives the exit status: 0 when
// the account is signed in (whether or not it was listed already), 1 when the sign-in failed.
// Failures are logged on the target "wrenbell"; no address, code, verifier, state or token is.
int oauth_sign_in(std::string_view provider, const Seams& seams);

}  // namespace sign_in
