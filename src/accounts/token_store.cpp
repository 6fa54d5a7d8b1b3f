/*
 * Keeps each account's long-lived secret in its own file, sealed with ChaCha20-Poly1305 under one
 * key held in the system credential store. The store is opened once per process through a
 * replaceable opener, and that outcome, success or failure, is cached under a mutex.
 * encryption_key reads the hex-encoded key from the store or, only when the entry is absent, draws
 * a random key and writes it back. save_token seals a secret with a fresh nonce and the account's
 * text as associated data, then writes the file atomically. read_token reverses this, turning a
 * missing or unopenable file into an empty result.
 */
#include "accounts/token_store.hpp"

#include <sodium.h>

#include <mutex>
#include <system_error>

#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace token_store {
namespace {

// Byte 0 of every token file; open_file refuses any other value, so a new file layout needs a new
// number here.
constexpr unsigned char kVersion = 1;
constexpr const char* kStoreUnavailable =
    "Wren Bell could not open the system credential store, so it cannot keep you signed in.";

spdlog::logger& log() { return core::log::target("wrenbell::token_store"); }

// libsodium must be initialised before its random source or ciphers are used; the function-local
// static runs the call once, thread-safely, and keeps a failure, so every later use fails too.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The outcome of opening the credential store, fixed by the first use in the process.
struct StoreState {
    // Guards both the opener and the cached outcome, so swapping the opener never races a first
    // open.
    std::mutex mutex;
    StoreOpener opener = platform::open_credential_store;
    // Empty until the first open; then it holds the store or the opener's error text, and that
    // error is returned again on each later use rather than retried.
    std::optional<core::Result<std::shared_ptr<platform::CredentialStore>, std::string>> opened;
};

StoreState& store_state() {
    static StoreState state;
    return state;
}

core::Result<std::shared_ptr<platform::CredentialStore>, std::string> opened_store() {
    auto& state = store_state();
    std::lock_guard lock(state.mutex);
    // The first caller opens the store while holding the lock, so concurrent first uses open it
    // only once.
    if (!state.opened) state.opened = state.opener();
    return *state.opened;
}

// Value of one hexadecimal digit of either case, or -1 for any other character, which key_from_hex
// treats as invalid.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The stored text as a key: pairs of hexadecimal digits of either case, exactly 32 bytes.
core::Result<Key> key_from_hex(std::string_view text) {
    // Pairing and digits are checked before length, so a well-formed value of the wrong size
    // reports the wrong length: 62 valid digits give that error, 63 give invalid hex.
    if (text.size() % 2 != 0) return core::fail_text("keyring key is not valid hex");
    for (char c : text) {
        if (hex_value(c) < 0) return core::fail_text("keyring key is not valid hex");
    }
    if (text.size() != 2 * kKeyBytes) return core::fail_text("keyring key has the wrong length");
    Key key;
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
        // Each pair is high nibble then low: "a0" becomes 10*16+0 = 160.
        key.data()[i] =
            static_cast<unsigned char>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
    }
    return key;
}

// Lower-case hex, two digits per byte, high nibble first, which key_from_hex reads back as the
// same key.
std::string key_to_hex(const Key& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * kKeyBytes, '0');
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
        text[2 * i] = kDigits[key.data()[i] >> 4];
        text[2 * i + 1] = kDigits[key.data()[i] & 0xF];
    }
    return text;
}

// Why a file that was read cannot be opened, or its secret's bytes.
core::Result<std::string> open_file(std::string_view bytes, const Key& key,
                                    const std::string& associated) {
    // The minimum covers version, nonce and tag with an empty secret, so the subtractions below
    // never go below zero.
    if (bytes.size() < kMinFileBytes) return core::fail_text("token file truncated");
    const auto version = static_cast<unsigned char>(bytes[0]);
    if (version != kVersion) {
        return core::fail_text("unsupported token file version " + std::to_string(version));
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.data() + 1);
    const auto* sealed = reinterpret_cast<const unsigned char*>(bytes.data() + kHeaderBytes);
    const std::size_t sealed_size = bytes.size() - kHeaderBytes;
    // The plaintext is the sealed length less the 16-byte tag: a 45-byte file has 45 - 13 = 32
    // sealed bytes and so a 16-byte secret.
    std::string plain(sealed_size - kTagBytes, '\0');
    unsigned long long plain_size = 0;
    // Decryption checks the tag over the ciphertext and the associated data, so a file under
    // another account's name, or another key, fails here instead of giving bytes.
    if (!sodium_ready() ||
        crypto_aead_chacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, sealed,
            sealed_size, reinterpret_cast<const unsigned char*>(associated.data()),
            associated.size(), nonce, key.data()) != 0) {
        return core::fail_text("decryption failed (wrong key, wrong account, or corrupted file)");
    }
    plain.resize(plain_size);
    return plain;
}

}  // namespace

// Every Key, copies included, wipes its bytes when destroyed.
Key::~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

std::string escape_name(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned, so high bytes escape as two upper-case digits: "a.b" becomes
    // "a%2Eb".
    for (unsigned char c : text) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                          (c >= 'A' && c <= 'Z') || c == '-' || c == '@' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        }
    }
    return out;
}

core::Result<std::filesystem::path> token_path(const ProviderAccount& account) {
    const auto name = escape_name(account.text());
    // The limit applies to the escaped stem, which can be three times the raw text's length,
    // before ".tok" is added.
    if (name.size() > kMaxEscapedName) {
        return core::fail_text("account identifier too long for a token file name");
    }
    const auto data = config::local_data_dir();
    if (!data) return core::fail_text("no local data directory available");
    return *data / "tokens" / (name + ".tok");
}

core::Result<Key> encryption_key() {
    auto store = opened_store();
    if (!store) {
        log().warn("system keyring unavailable: {}", store.error());
        return core::fail_text(kStoreUnavailable);
    }
    auto stored = (*store)->read(kKeyringService, kKeyringUser);
    if (stored) {
        auto key = key_from_hex(*stored);
        // The hex copy is wiped whether or not it parsed; a malformed value is returned as an
        // error and never replaced by a new key.
        sodium_memzero(stored->data(), stored->size());
        return key;
    }
    // Only a missing entry leads to a new key; any other read error fails without writing, so an
    // existing key is not overwritten.
    if (stored.error().kind != platform::CredentialError::Kind::NoEntry) {
        return core::fail_text("could not load encryption key from keyring: " +
                               stored.error().text);
    }
    Key key;
    if (!sodium_ready()) {
        return core::fail_text("could not save encryption key to keyring: no random source");
    }
    randombytes_buf(key.data(), kKeyBytes);
    auto hex = key_to_hex(key);
    auto written = (*store)->write(kKeyringService, kKeyringUser, hex);
    sodium_memzero(hex.data(), hex.size());
    if (!written) return core::fail_text("could not save encryption key to keyring: " + written.error());
    return key;
}

core::Result<std::optional<std::string>> read_token(const ProviderAccount& account) {
    auto path = token_path(account);
    if (!path) return core::fail(path.error());
    auto bytes = platform::read_file(*path);
    if (!bytes) {
        // A missing file yields an empty result, not an error, and the credential store is not
        // touched.
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return core::fail_text("could not read token file: " + bytes.error().message());
    }
    auto key = encryption_key();
    if (!key) return core::fail(key.error());
    auto secret = open_file(*bytes, *key, account.text());
    // An unopenable file is logged and reported as no secret; a later save_token overwrites it.
    if (!secret) {
        log().warn("stored {} refresh token is unreadable ({}); re-authentication required",
                   account.provider, secret.error().text());
        return std::nullopt;
    }
    // A secret that authenticates but is not UTF-8 is an error rather than no secret; its bytes
    // are wiped first.
    if (!core::utf8::is_valid(*secret)) {
        sodium_memzero(secret->data(), secret->size());
        return core::fail_text("stored refresh token is not valid UTF-8");
    }
    return std::optional<std::string>(std::move(*secret));
}

core::Result<void> save_token(const ProviderAccount& account, std::string_view secret) {
    auto key = encryption_key();
    if (!key) return core::fail(key.error());
    if (!sodium_ready()) return core::fail_text("encryption failed");

    const auto associated = account.text();
    std::string bytes(kHeaderBytes + secret.size() + kTagBytes, '\0');
    bytes[0] = static_cast<char>(kVersion);
    auto* nonce = reinterpret_cast<unsigned char*>(bytes.data() + 1);
    // Every write draws a fresh random nonce, since one key seals every file.
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long sealed_size = 0;
    // The size check confirms the library produced exactly ciphertext plus tag, the size the
    // buffer was built for.
    if (crypto_aead_chacha20poly1305_ietf_encrypt(
            reinterpret_cast<unsigned char*>(bytes.data() + kHeaderBytes), &sealed_size,
            reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
            reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr,
            nonce, key->data()) != 0 ||
        sealed_size != secret.size() + kTagBytes) {
        return core::fail_text("encryption failed");
    }

    auto path = token_path(account);
    if (!path) return core::fail(path.error());
    if (!path->has_parent_path()) return core::fail_text("token path has no parent directory");
    const auto dir = path->parent_path();
    std::error_code ec;
    // create_directories returns true only when it made a directory, so only a folder made here
    // has its mode narrowed; a failed permission change is cleared and does not fail the save.
    if (std::filesystem::create_directories(dir, ec)) {
        // A new tokens folder is the user's alone: its file names carry account addresses.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        ec.clear();
    }
    // Reached with ec set only when creating the folder failed.
    if (ec) return core::fail_text("could not create token dir: " + ec.message());

    // A unique temporary file per write, renamed over the old one: two writers (the tray
    // program, the settings program, a sign-in) never rename each other's half-written file.
    auto written = platform::write_file_atomic(*path, bytes, 0600);
    if (!written) return core::fail_text("could not write token file: " + written.error().message());

    // Older versions wrote through one fixed temporary name; such a file is never read.
    auto stale = *path;
    stale += ".tmp";
    // Its error code is not checked, so a failed removal never fails a save already written.
    std::filesystem::remove(stale, ec);
    return {};
}

void persist_refreshed_token(const ProviderAccount& account, std::string_view refresh_token) {
    if (auto saved = save_token(account, refresh_token); !saved) {
        log().error("could not persist {} refresh token: {}", account.provider,
                    saved.error().text());
    }
}

// Only opens the store, or returns the cached outcome of opening it.
core::Result<void, std::string> key_entry() {
    auto store = opened_store();
    if (!store) return core::fail(store.error());
    return {};
}

void set_store_opener(StoreOpener opener) {
    auto& state = store_state();
    std::lock_guard lock(state.mutex);
    state.opener = std::move(opener);
    // Dropping the cached outcome makes the next use open through the new opener, even after an
    // earlier open succeeded.
    state.opened.reset();
}

}  // namespace token_store
