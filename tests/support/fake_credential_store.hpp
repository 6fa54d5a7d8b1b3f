// An in-memory credential store for tests, and a guard that makes the token store use it (or an
// unreachable store) for the life of the guard.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class FakeCredentialStore final : public platform::CredentialStore {
  public:
    core::Result<std::string, platform::CredentialError> read(std::string_view service,
                                                              std::string_view user) override;
    core::Result<void, std::string> write(std::string_view service, std::string_view user,
                                          std::string_view secret) override;

    // What is stored under (service, user), if anything.
    std::optional<std::string> stored(std::string_view service, std::string_view user) const;
    void put(std::string_view service, std::string_view user, std::string secret);

    // Makes every read (or write) fail with this text from now on; nothing clears it.
    void fail_reads(std::string text);
    void fail_writes(std::string text);
    int reads() const;

    // A keyring whose unlock prompt stays open: from now on each read waits until
    // release_reads() (or, so that no test hangs for good, 10 s) before it answers.
    void hold_reads();
    void release_reads();
    // Reads waiting right now.
    int reads_waiting() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> read_failure_;
    std::optional<std::string> write_failure_;
    int reads_ = 0;
};

// While it lives, the token store opens `store`; with nullptr, opening fails with `why`. The
// real store is back in place afterwards.
class ScopedCredentialStore {
  public:
    explicit ScopedCredentialStore(std::shared_ptr<FakeCredentialStore> store =
                                       std::make_shared<FakeCredentialStore>(),
                                   std::string why = "no secret service in this session");
    ~ScopedCredentialStore();
    ScopedCredentialStore(const ScopedCredentialStore&) = delete;
    ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

    FakeCredentialStore& store() { return *store_; }
    int opens() const { return *opens_; }

  private:
    std::shared_ptr<FakeCredentialStore> store_;
    std::shared_ptr<int> opens_ = std::make_shared<int>(0);
};

// A token store of its own for one test: token files under a temporary $XDG_DATA_HOME, the key in
// an in-memory credential store.
class ScopedTokenStore {
  public:
    ScopedTokenStore() = default;
    FakeCredentialStore& keyring() { return credentials_.store(); }
    // <data home>/wrenbell/tokens
    std::filesystem::path tokens_dir() const { return home_.path() / "wrenbell" / "tokens"; }

  private:
    TempDir home_;
    ScopedEnv xdg_{"XDG_DATA_HOME", home_.path().string()};
    ScopedCredentialStore credentials_;
};

}  // namespace testing_support
