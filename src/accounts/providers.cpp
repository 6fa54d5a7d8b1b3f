// The account providers this build watches: one entry each. A provider's client adds its entry
// here; the watcher frame finds it by its code.
#include "accounts/account_watchers.hpp"

#include "accounts/apple.hpp"
#include "accounts/zoho.hpp"

namespace watchers {

const std::vector<AccountProvider>& account_providers() {
    static const std::vector<AccountProvider> providers = {
        apple::account_provider(),
        zoho::account_provider(),
    };
    return providers;
}

}  // namespace watchers
