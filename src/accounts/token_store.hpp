// The token store: one encrypted file per signed-in account holding its long-lived secret (a
// refresh token, or an app-specific password), under $XDG_DATA_HOME/wrenbell/tokens/. Files are
// sealed with ChaCha20-Poly1305 (RFC 8439) under one 32-byte key that lives in the desktop's
// credential store, created there on first use; the account's name is the associated data, so a
// file opens only for the account it was written for.
//
// File layout: 1 (version) | 12-byte nonce | ciphertext (as long as the secret) | 16-byte tag.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/credential_store.hpp"

namespace token_store {

// The owner of one token file.
struct ProviderAccount {
    std::string provider;  // "google", "microsoft", "zoho" or "apple"
    std::string account;   // the e-mail address (Apple ID), exactly as configured

    // "{provider}:{account}": the source key, the associated data, and (escaped) the file name.
    std::string text() const { return provider + ":" + account; }
};

inline constexpr const char* kKeyringService = "wrenbell";
inline constexpr const char* kKeyringUser = "token-encryption-key";
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHeaderBytes = 1 + kNonceBytes;
inline constexpr std::size_t kMinFileBytes = kHeaderBytes + kTagBytes;  // 29: an empty secret
inline constexpr std::size_t kMaxEscapedName = 200;

// The token-file key; wiped when it goes out of scope.
class Key {
  public:
    Key() = default;
    ~Key();
    Key(const Key& other) = default;
    Key& operator=(const Key& other) = default;
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    friend bool operator==(const Key&, const Key&) = default;

  private:
    std::array<unsigned char, kKeyBytes> bytes_{};
};

// The file name's stem: ASCII letters and digits, "-", "@" and "_" stay, every other byte
// becomes %XX (upper-case hexadecimal).
std::string escape_name(std::string_view text);

// <local data folder>/tokens/<escaped text form>.tok
core::Result<std::filesystem::path> token_path(const ProviderAccount& account);

// The key from the credential store, made and stored there when the store has none.
core::Result<Key> encryption_key();

// The stored secret; nothing when no file is stored or the file cannot be opened (too short,
// another version, failed authentication: logged, and a new sign-in overwrites it).
core::Result<std::optional<std::string>> read_token(const ProviderAccount& account);

// Seals the secret with a fresh nonce and replaces the account's file whole (mode 0600).
core::Result<void> save_token(const ProviderAccount& account, std::string_view secret);

// save_token for a refresh token the provider rotated; a failure is logged, not returned.
void persist_refreshed_token(const ProviderAccount& account, std::string_view refresh_token);

// Opens the credential store that holds the key, without reading, making or changing the key:
// whether a sign-in can keep its token at all. The error is the store's description.
core::Result<void, std::string> key_entry();

// The store is opened once per process, on first use, and that outcome stays. Tests put another
// opener in place (an in-memory store, an unreachable one); the next use opens through it.
using StoreOpener =
    std::function<core::Result<std::shared_ptr<platform::CredentialStore>, std::string>()>;
void set_store_opener(StoreOpener opener);

}  // namespace token_store
