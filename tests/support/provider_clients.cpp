#include "support/provider_clients.hpp"

#include "accounts/msoauth.hpp"
#include "accounts/oauth.hpp"
#include "accounts/zoho.hpp"

namespace testing_support {

ScopedProviderClients::ScopedProviderClients(const char* id, const char* secret) {
    zoho::set_test_zoho_client(zoho::ZohoClient{"https://accounts.zoho.com/oauth/v2/token",
                                                "https://calendar.zoho.com/api/v1", id, secret});
    oauth::set_test_google_client(oauth::GoogleClient{"https://oauth2.googleapis.com/token",
                                                      "https://www.googleapis.com", id, secret});
    msoauth::set_test_microsoft_client(msoauth::MicrosoftClient{
        "https://login.microsoftonline.com/common/oauth2/v2.0/token", "https://graph.microsoft.com",
        id});
}

ScopedProviderClients::~ScopedProviderClients() {
    zoho::set_test_zoho_client(std::nullopt);
    oauth::set_test_google_client(std::nullopt);
    msoauth::set_test_microsoft_client(std::nullopt);
}

}  // namespace testing_support
