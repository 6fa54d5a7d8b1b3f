// Registered application credentials for the three account providers while a test runs, with the
// providers' real addresses (the loopback server stands in for their hosts).
#pragma once

namespace testing_support {

class ScopedProviderClients {
public:
    // An empty `secret` makes the Google and Zoho clients unconfigured.
    explicit ScopedProviderClients(const char* id = "client-1", const char* secret = "secret-1");
    ~ScopedProviderClients();
    ScopedProviderClients(const ScopedProviderClients&) = delete;
    ScopedProviderClients& operator=(const ScopedProviderClients&) = delete;
};

}  // namespace testing_support
