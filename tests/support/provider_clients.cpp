/*
 * Installs test client settings for Zoho, Google and Microsoft for the object's life, built from
 * the build's host names. All three are cleared when the object ends. The Microsoft client takes
 * no secret.
 */
#include "support/provider_clients.hpp"

#include <string>

#include "accounts/msoauth.hpp"
#include "accounts/oauth.hpp"
#include "accounts/zoho.hpp"
#include "build_settings.hpp"

namespace testing_support {

ScopedProviderClients::ScopedProviderClients(const char* id, const char* secret) {
    const std::string https = "https://";
    zoho::set_test_zoho_client(
        zoho::ZohoClient{https + build_settings::zoho_accounts_host + "/oauth/v2/token",
                         https + build_settings::zoho_calendar_host + "/api/v1", id, secret});
    oauth::set_test_google_client(
        oauth::GoogleClient{https + build_settings::google_token_host + "/token",
                            https + build_settings::google_calendar_host, id, secret});
    msoauth::set_test_microsoft_client(msoauth::MicrosoftClient{
        https + build_settings::microsoft_login_host + "/common/oauth2/v2.0/token",
        https + build_settings::microsoft_graph_host, id});
}

ScopedProviderClients::~ScopedProviderClients() {
    zoho::set_test_zoho_client(std::nullopt);
    oauth::set_test_google_client(std::nullopt);
    msoauth::set_test_microsoft_client(std::nullopt);
}

}  // namespace testing_support
