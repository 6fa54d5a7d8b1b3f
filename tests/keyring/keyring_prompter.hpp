// Stands in for the person in front of the keyring's unlock prompt. The keyring daemon of the
// private session asks whoever owns the system prompter's bus name; this helper takes that name
// on a connection and thread of its own and answers each password prompt from a script.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class KeyringPrompter {
  public:
    enum class Answer {
        Dismiss,  // the person closes the prompt
        Unlock,   // the person types the keyring's password
    };

    // Answers prompts in script order; once the script runs out, every prompt is dismissed.
    // `password` is the one tests/support/with-keyring gave the login keyring.
    explicit KeyringPrompter(std::vector<Answer> script, std::string password = "\n");
    ~KeyringPrompter();
    KeyringPrompter(const KeyringPrompter&) = delete;
    KeyringPrompter& operator=(const KeyringPrompter&) = delete;

    // Whether the bus name is ours (false: the test cannot answer prompts).
    bool ready() const;
    // Password prompts shown so far.
    int prompts() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Locks the keyring's default collection, as the desktop does when the screen locks or the
// session starts without the login password. False when it did not lock.
bool lock_default_keyring();

}  // namespace testing_support
