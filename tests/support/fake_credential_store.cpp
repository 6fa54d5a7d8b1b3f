/*
 * An in-memory credential store keyed by (service, user), with every member guarded by mutex_.
 * Tests can make reads or writes fail, count reads, and hold reads on a condition variable until
 * release_reads. ScopedCredentialStore installs an opener in the token store that hands out this
 * store, or fails when the store is null, and puts the platform opener back on destruction.
 */
#include "support/fake_credential_store.hpp"

#include <chrono>

#include "accounts/token_store.hpp"

namespace testing_support {

core::Result<std::string, platform::CredentialError> FakeCredentialStore::read(
    std::string_view service, std::string_view user) {
    std::unique_lock lock(mutex_);
    // Every call is counted, including ones that wait, fail or find nothing.
    ++reads_;
    if (held_) {
        ++waiting_;
        // The predicate guards against spurious wakeups. After 10 s the read goes on even if still
        // held.
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
        --waiting_;
    }
    // The read failure is checked after any wait and before the lookup, so it overrides stored
    // entries.
    if (read_failure_) {
        return core::fail(
            platform::CredentialError{platform::CredentialError::Kind::Failed, *read_failure_});
    }
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) {
        return core::fail(platform::CredentialError{platform::CredentialError::Kind::NoEntry, {}});
    }
    return it->second;
}

core::Result<void, std::string> FakeCredentialStore::write(std::string_view service,
                                                           std::string_view user,
                                                           std::string_view secret) {
    std::lock_guard lock(mutex_);
    // A failing write leaves the entries unchanged.
    if (write_failure_) return core::fail(*write_failure_);
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
}

std::optional<std::string> FakeCredentialStore::stored(std::string_view service,
                                                       std::string_view user) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void FakeCredentialStore::put(std::string_view service, std::string_view user,
                              std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[{std::string(service), std::string(user)}] = std::move(secret);
}

void FakeCredentialStore::fail_reads(std::string text) {
    std::lock_guard lock(mutex_);
    read_failure_ = std::move(text);
}

void FakeCredentialStore::fail_writes(std::string text) {
    std::lock_guard lock(mutex_);
    write_failure_ = std::move(text);
}

int FakeCredentialStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void FakeCredentialStore::hold_reads() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeCredentialStore::release_reads() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // The notify happens after the unlock, so the woken readers can take the mutex at once.
    released_.notify_all();
}

int FakeCredentialStore::reads_waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<FakeCredentialStore> store,
                                             std::string why)
    : store_(std::move(store)) {
    // The opener holds shared pointers to the store and the counter, so both stay valid while the
    // token store keeps this opener.
    token_store::set_store_opener(
        [store = store_, why = std::move(why), opens = opens_]()
            -> core::Result<std::shared_ptr<platform::CredentialStore>, std::string> {
            // Opens are counted even when they fail.
            ++*opens;
            if (!store) return core::fail(why);
            return std::shared_ptr<platform::CredentialStore>(store);
        });
}

ScopedCredentialStore::~ScopedCredentialStore() {
    token_store::set_store_opener(platform::open_credential_store);
}

}  // namespace testing_support
