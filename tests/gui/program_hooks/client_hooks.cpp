// Linked only into the settings program that the sign-in test runs: before main, it gives the
// program the application credentials of the three account providers, as a build configured
// with client ids has them. The program itself is the real one.
#include "support/provider_clients.hpp"

namespace {

const testing_support::ScopedProviderClients clients;

}  // namespace
