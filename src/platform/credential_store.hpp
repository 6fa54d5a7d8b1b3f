// The desktop's credential store: small secrets (the token-file key) kept by the user's session,
// each named by a service and a user name. On Linux this is the Secret Service through libsecret.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform {

struct CredentialError {
    enum class Kind {
        // The store answered, is unlocked, and holds nothing under that name: only then may a
        // caller put a new entry there.
        NoEntry,
        // The store could not be asked, refused, or stayed locked (the user declined to unlock
        // it): the entry may well exist, and asking again later may find it.
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string text;  // the store's own description; empty for NoEntry
};

// An opened store. Any thread may use it.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The text stored under (service, user).
    virtual core::Result<std::string, CredentialError> read(std::string_view service,
                                                            std::string_view user) = 0;
    // Stores the text under (service, user), replacing what was there. The error is the store's
    // description.
    virtual core::Result<void, std::string> write(std::string_view service, std::string_view user,
                                                  std::string_view secret) = 0;
};

// Connects to the store of the user's desktop session; the error is the store's description of
// why it cannot be reached.
core::Result<std::shared_ptr<CredentialStore>, std::string> open_credential_store();

}  // namespace platform
