// The token store against the real Secret Service: these tests run inside a private D-Bus
// session with an unlocked gnome-keyring (tests/support/with-keyring).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "accounts/token_store.hpp"
#include "keyring/keyring_prompter.hpp"
#include "platform/credential_store.hpp"
#include "platform/spawn.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::KeyringPrompter;
using token_store::ProviderAccount;
using Answer = KeyringPrompter::Answer;

const ProviderAccount kMe{"zoho", "me@example.com"};
constexpr const char* kLocked = "could not load encryption key from keyring: the keyring is locked";
constexpr const char* kUnreadable =
    "wrenbell::token_store|warning|stored zoho refresh token is unreadable (decryption failed "
    "(wrong key, wrong account, or corrupted file)); re-authentication required";

std::shared_ptr<platform::CredentialStore> real_store() {
    auto store = platform::open_credential_store();
    if (!store) ADD_FAILURE() << "no Secret Service: " << store.error();
    return store ? *store : nullptr;
}

class TokenStoreKeyring : public ::testing::Test {
  protected:
    testing_support::TempDir home_;
    testing_support::ScopedEnv data_{"XDG_DATA_HOME", home_.path().string()};
};

// ctest runs each test in a session of its own, so the keyring is new here (and when the whole
// program runs in one session, this test comes first).
TEST_F(TokenStoreKeyring, FirstUseMakesTheKeyThenFilesRoundTrip) {
    auto store = real_store();
    ASSERT_TRUE(store);
    auto before = store->read("wrenbell", "token-encryption-key");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, platform::CredentialError::Kind::NoEntry);

    ASSERT_TRUE(token_store::save_token(kMe, "1000.abc.def"));
    const auto stored = store->read("wrenbell", "token-encryption-key");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 64u);
    EXPECT_EQ(stored->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(*token_store::read_token(kMe), "1000.abc.def");

    // A changed byte, and the file under another account's name, read as nothing.
    const auto path = *token_store::token_path(kMe);
    const auto good = testing_support::read_text(path);
    for (std::size_t at : {std::size_t{5}, std::size_t{15}, good.size() - 1}) {
        std::string bad = good;
        bad[at] ^= 0x40;
        testing_support::write_text(path, bad);
        testing_support::LogCapture log;
        EXPECT_EQ(*token_store::read_token(kMe), std::nullopt) << at;
        EXPECT_TRUE(log.contains(kUnreadable)) << log.text();
    }
    const ProviderAccount other{"zoho", "you@example.com"};
    testing_support::write_text(*token_store::token_path(other), good);
    EXPECT_EQ(*token_store::read_token(other), std::nullopt);
    testing_support::write_text(path, good);
    EXPECT_EQ(*token_store::read_token(kMe), "1000.abc.def");
}

TEST_F(TokenStoreKeyring, StoredKeyTexts) {
    auto store = real_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(token_store::save_token(kMe, "secret"));
    const auto key = *store->read("wrenbell", "token-encryption-key");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {key.substr(0, 62), "keyring key has the wrong length"},
        {key.substr(0, 63), "keyring key is not valid hex"},
        {"x" + key.substr(1), "keyring key is not valid hex"},
    };
    for (const auto& [text, error] : cases) {
        ASSERT_TRUE(store->write("wrenbell", "token-encryption-key", text));
        EXPECT_EQ(token_store::read_token(kMe).error().text(), error);
        EXPECT_EQ(token_store::save_token(kMe, "other").error().text(), error);
    }
    // The same key in capitals is the same key.
    std::string upper = key;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(store->write("wrenbell", "token-encryption-key", upper));
    EXPECT_EQ(*token_store::read_token(kMe), "secret");
    ASSERT_TRUE(store->write("wrenbell", "token-encryption-key", key));
}

// A locked keyring whose unlock prompt the person closes has failed; it has not lost its key. The
// key and the tokens sealed with it survive every declined prompt, each try asks once, and the
// try after an unlock finds them.
TEST_F(TokenStoreKeyring, DeclinedUnlockKeepsTheKeyAndTheTokens) {
    auto store = real_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(token_store::save_token(kMe, "1000.abc.def"));
    const auto key = *store->read("wrenbell", "token-encryption-key");
    KeyringPrompter prompter({Answer::Dismiss, Answer::Dismiss, Answer::Unlock});
    ASSERT_TRUE(prompter.ready());
    ASSERT_TRUE(testing_support::lock_default_keyring());

    const auto read = token_store::read_token(kMe);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), kLocked);
    EXPECT_EQ(prompter.prompts(), 1);
    const auto saved = token_store::save_token(kMe, "1000.new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), kLocked);
    EXPECT_EQ(prompter.prompts(), 2);

    EXPECT_EQ(*token_store::read_token(kMe), "1000.abc.def");
    EXPECT_EQ(prompter.prompts(), 3);
    EXPECT_EQ(*store->read("wrenbell", "token-encryption-key"), key);
}

// Before the first key exists: a keyring that stays locked gets none.
TEST_F(TokenStoreKeyring, NoKeyIsMadeWhileTheKeyringStaysLocked) {
    auto store = real_store();
    ASSERT_TRUE(store);
    KeyringPrompter prompter({Answer::Dismiss, Answer::Dismiss, Answer::Unlock});
    ASSERT_TRUE(prompter.ready());
    ASSERT_TRUE(testing_support::lock_default_keyring());
    for (int i = 1; i <= 2; ++i) {
        const auto saved = token_store::save_token(kMe, "1000.abc.def");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), kLocked);
        EXPECT_EQ(prompter.prompts(), i);
    }
    EXPECT_FALSE(std::filesystem::exists(*token_store::token_path(kMe)));
    const auto after = store->read("wrenbell", "token-encryption-key");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, platform::CredentialError::Kind::NoEntry);
}

// Two processes save the same account at once while this one reads: every read finds a whole
// file sealed under the one key.
TEST_F(TokenStoreKeyring, TwoProcessesSavingAtOnce) {
    ASSERT_TRUE(token_store::save_token(kMe, "first"));
    std::vector<platform::Process> savers;
    for (const char* prefix : {"a-", "b-"}) {
        auto started = platform::spawn(
            {WRENBELL_TOKEN_SAVER, {kMe.account, prefix, "200"}, {}, true});
        ASSERT_TRUE(started);
        savers.push_back(std::move(*started));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> unusable{0};
    std::thread reader([&] {
        while (!done) {
            const auto token = token_store::read_token(kMe);
            if (!token || !*token) ++unusable;
            ++reads;
        }
    });
    for (auto& s : savers) {
        const auto errors = s.read_stderr(4096);
        const auto status = s.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << errors.bytes;
    }
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(unusable, 0) << "of " << reads << " reads";
    const auto last = *token_store::read_token(kMe);
    ASSERT_TRUE(last);
    EXPECT_TRUE(*last == "a-199" || *last == "b-199") << *last;
    std::vector<std::string> names;
    const auto dir = token_store::token_path(kMe)->parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"zoho%3Ame@example%2Ecom.tok"});
}

}  // namespace
