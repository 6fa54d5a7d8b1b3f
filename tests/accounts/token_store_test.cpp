#include "accounts/token_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::ScopedTokenStore;
using token_store::ProviderAccount;

const ProviderAccount kZoho{"zoho", "me@example.com"};
constexpr const char* kUnusable =
    "wrenbell::token_store|warning|stored zoho refresh token is unreadable (";

std::string stored_bytes(const ProviderAccount& account) {
    return testing_support::read_text(*token_store::token_path(account));
}

void put_bytes(const ProviderAccount& account, const std::string& bytes) {
    const auto path = *token_store::token_path(account);
    std::filesystem::create_directories(path.parent_path());
    testing_support::write_text(path, bytes);
}

TEST(TokenStore, SavesSealedFilesThatReadBack) {
    ScopedTokenStore store;
    ASSERT_TRUE(token_store::save_token(kZoho, "1000.refresh.token"));
    const auto first = stored_bytes(kZoho);
    EXPECT_EQ(first.size(), 29u + 18u);
    EXPECT_EQ(first[0], '\x01');
    EXPECT_EQ(first.find("refresh"), std::string::npos);
    EXPECT_EQ(*token_store::read_token(kZoho), "1000.refresh.token");

    struct stat st {};
    ASSERT_EQ(::stat(token_store::token_path(kZoho)->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new nonce every time: the same secret gives another file that reads the same.
    ASSERT_TRUE(token_store::save_token(kZoho, "1000.refresh.token"));
    EXPECT_NE(stored_bytes(kZoho), first);
    EXPECT_EQ(*token_store::read_token(kZoho), "1000.refresh.token");

    // The empty secret is a stored secret, not a missing one.
    ASSERT_TRUE(token_store::save_token(kZoho, ""));
    EXPECT_EQ(stored_bytes(kZoho).size(), 29u);
    EXPECT_EQ(*token_store::read_token(kZoho), std::optional<std::string>(""));
}

TEST(TokenStore, PathsEscapeTheAccountName) {
    ScopedTokenStore store;
    struct Case {
        ProviderAccount account;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{"google", "first.last@example.com"}, "google%3Afirst%2Elast@example%2Ecom.tok"},
        {{"apple", "a_b-c+d@x.org"}, "apple%3Aa_b-c%2Bd@x%2Eorg.tok"},
        {{"zoho", "J\xC3\xBCrgen@x"}, "zoho%3AJ%C3%BCrgen@x.tok"},
        {{"microsoft", "a b/..\\c"}, "microsoft%3Aa%20b%2F%2E%2E%5Cc.tok"},
    };
    for (const auto& c : cases) {
        const auto path = token_store::token_path(c.account);
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(*path, store.tokens_dir() / c.name);
    }

    // "zoho%3A" is 7 characters: an account of 193 fits exactly, one more does not.
    const ProviderAccount longest{"zoho", std::string(193, 'a')};
    EXPECT_TRUE(token_store::save_token(longest, "t"));
    EXPECT_EQ(*token_store::read_token(longest), "t");
    const ProviderAccount too_long{"zoho", std::string(194, 'a')};
    const std::string refused = "account identifier too long for a token file name";
    EXPECT_EQ(token_store::save_token(too_long, "t").error().text(), refused);
    EXPECT_EQ(token_store::read_token(too_long).error().text(), refused);

    testing_support::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    testing_support::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(token_store::token_path(kZoho).error().text(), "no local data directory available");
}

TEST(TokenStore, UnusableFilesReadAsNothingAndStay) {
    ScopedTokenStore store;
    const ProviderAccount other{"zoho", "you@example.com"};
    ASSERT_TRUE(token_store::save_token(kZoho, "secret"));
    const auto good = stored_bytes(kZoho);

    std::string tampered = good;
    tampered[20] ^= 0x01;
    std::string version2 = good;
    version2[0] = '\x02';
    struct Case {
        std::string bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {good.substr(0, 28), "token file truncated"},
        {version2, "unsupported token file version 2"},
        {tampered, "decryption failed (wrong key, wrong account, or corrupted file)"},
        {good.substr(0, 29), "decryption failed (wrong key, wrong account, or corrupted file)"},
    };
    for (const auto& c : cases) {
        put_bytes(other, good);  // written for me, copied to another account's name
        put_bytes(kZoho, c.bytes);
        LogCapture log;
        EXPECT_EQ(*token_store::read_token(kZoho), std::nullopt) << c.reason;
        EXPECT_TRUE(log.contains(std::string(kUnusable) + c.reason +
                                 "); re-authentication required"))
            << log.text();
        EXPECT_EQ(stored_bytes(kZoho), c.bytes);
        EXPECT_EQ(*token_store::read_token(other), std::nullopt);
    }

    // No file at all: nothing, and nothing logged.
    LogCapture log;
    EXPECT_EQ(*token_store::read_token({"google", "nobody@example.com"}), std::nullopt);
    EXPECT_EQ(log.text(), "");
}

TEST(TokenStore, ReadFailuresAreErrors) {
    ScopedTokenStore store;
    ASSERT_TRUE(token_store::save_token(kZoho, "\xFF\xFE"));
    EXPECT_EQ(token_store::read_token(kZoho).error().text(),
              "stored refresh token is not valid UTF-8");

    const auto path = *token_store::token_path(kZoho);
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(token_store::read_token(kZoho).error().text(),
              "could not read token file: Is a directory");
}

TEST(TokenStore, KeyTextsInTheStore) {
    const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    struct Case {
        std::string stored;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {hex64, ""},
        {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", ""},
        {hex64.substr(0, 62), "keyring key has the wrong length"},
        {hex64 + "00", "keyring key has the wrong length"},
        {"", "keyring key has the wrong length"},
        {hex64.substr(0, 63), "keyring key is not valid hex"},
        {"g" + hex64.substr(1), "keyring key is not valid hex"},
        {" " + hex64.substr(1), "keyring key is not valid hex"},
    };
    for (const auto& c : cases) {
        ScopedTokenStore store;
        store.keyring().put("wrenbell", "token-encryption-key", c.stored);
        auto key = token_store::encryption_key();
        if (c.error.empty()) {
            ASSERT_TRUE(key) << c.stored;
            EXPECT_EQ(key->data()[0], 0x00);
            EXPECT_EQ(key->data()[31], 0xFF);
            EXPECT_TRUE(token_store::save_token(kZoho, "t"));
            EXPECT_EQ(*token_store::read_token(kZoho), "t");
        } else {
            EXPECT_EQ(key.error().text(), c.error) << c.stored;
            EXPECT_EQ(token_store::save_token(kZoho, "t").error().text(), c.error);
        }
    }
}

TEST(TokenStore, FirstUseMakesTheKeyAndKeepsIt) {
    ScopedTokenStore store;
    ASSERT_EQ(store.keyring().stored("wrenbell", "token-encryption-key"), std::nullopt);
    const auto first = token_store::encryption_key();
    ASSERT_TRUE(first);
    const auto text = store.keyring().stored("wrenbell", "token-encryption-key");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 64u);
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(*token_store::encryption_key(), *first);

    // Another key in the store (lost and made again): every file needs a new sign-in.
    ASSERT_TRUE(token_store::save_token(kZoho, "t"));
    store.keyring().put("wrenbell", "token-encryption-key", std::string(64, '7'));
    EXPECT_EQ(*token_store::read_token(kZoho), std::nullopt);
}

TEST(TokenStore, CredentialStoreFailures) {
    {
        testing_support::TempDir home;
        testing_support::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
        testing_support::ScopedCredentialStore unreachable(nullptr, "no bus here");
        put_bytes(kZoho, "short");  // an unusable file still reports the store, not nothing
        LogCapture log;
        const std::string text =
            "Wren Bell could not open the system credential store, so it cannot keep you signed "
            "in.";
        EXPECT_EQ(token_store::read_token(kZoho).error().text(), text);
        EXPECT_EQ(token_store::save_token(kZoho, "t").error().text(), text);
        EXPECT_TRUE(log.contains("wrenbell::token_store|warning|system keyring unavailable: no "
                                 "bus here"));
        EXPECT_EQ(unreachable.opens(), 1);  // opened once; the outcome stays for the process
    }
    {
        ScopedTokenStore store;
        store.keyring().fail_writes("collection is locked");
        EXPECT_EQ(token_store::save_token(kZoho, "t").error().text(),
                  "could not save encryption key to keyring: collection is locked");
        EXPECT_FALSE(std::filesystem::exists(store.tokens_dir()));
    }
    {
        ScopedTokenStore store;
        ASSERT_TRUE(token_store::save_token(kZoho, "t"));
        store.keyring().fail_reads("daemon went away");
        EXPECT_EQ(token_store::read_token(kZoho).error().text(),
                  "could not load encryption key from keyring: daemon went away");
        LogCapture log;
        token_store::persist_refreshed_token(kZoho, "new");
        EXPECT_TRUE(log.contains(
            "wrenbell::token_store|error|could not persist zoho refresh token: could not load "
            "encryption key from keyring: daemon went away"));
    }
}

TEST(TokenStore, SavesThroughUniqueTemporaryFiles) {
    ScopedTokenStore store;
    ASSERT_TRUE(token_store::save_token(kZoho, "old"));
    // A fixed-name temporary file left by an older version is removed, never read.
    const auto stale = store.tokens_dir() / "zoho%3Ame@example%2Ecom.tok.tmp";
    testing_support::write_text(stale, "torn");
    ASSERT_TRUE(token_store::save_token(kZoho, "new"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(store.tokens_dir())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"zoho%3Ame@example%2Ecom.tok"});
    EXPECT_EQ(*token_store::read_token(kZoho), "new");

    // A save that cannot write leaves the old file as it was.
    std::filesystem::permissions(store.tokens_dir(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    auto failed = token_store::save_token(kZoho, "newer");
    std::filesystem::permissions(store.tokens_dir(), std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), "could not write token file: Permission denied");
        EXPECT_EQ(*token_store::read_token(kZoho), "new");
    }
}

}  // namespace
