// Saves one account's token again and again: `token_saver <account> <secret prefix> <count>`.
// The keyring test runs two at once against the same file. Exit status 0 when every save
// succeeded.
#include <cstdio>
#include <string>

#include "accounts/token_store.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const token_store::ProviderAccount account{"zoho", argv[1]};
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const auto saved = token_store::save_token(account, argv[2] + std::to_string(i));
        if (!saved) {
            std::fprintf(stderr, "save %d failed: %s\n", i, saved.error().text().c_str());
            return 1;
        }
    }
    return 0;
}
