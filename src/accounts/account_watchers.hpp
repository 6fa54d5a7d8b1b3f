// The account branch of the watcher frame: an account source's watcher thread, which makes the
// first connection, then polls, or retries a connection that failed for a reason other than its
// authorisation (15 s, doubling, at most 300 s between tries) and polls once it succeeds.
//
// Each provider plugs in as one `AccountProvider` entry of `account_providers()`
// (accounts/providers.cpp): its code, whether this build can reach it, its connect step and its
// poll loop. Nothing in the frame names a provider.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/watchers.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"

namespace watchers {

// The body of a poll thread, bound to the client state of a successful connect step: it polls
// until the stop flag is set or the receiver is gone.
using PollLoop = std::function<void(CalendarSender sender, StopFlag stop)>;

struct AccountProvider {
    std::string code;  // "zoho", "apple", "google", "microsoft"
    // Why this build cannot reach the provider (a missing client id, say); nothing when it can.
    std::function<std::optional<std::string>()> unconfigured;
    // The connect step for one account e-mail: its poll loop, or the error in its display form
    // ("zoho error: ..."), which is what is logged, recorded and checked by is_auth_failure.
    std::function<core::Result<PollLoop, std::string>(const std::string& email)> connect;
};

// Builds an entry from a provider's own connect step (giving its client state) and poll loop
// (taking that state, the e-mail, a sending end and the stop flag).
template <class State>
AccountProvider make_account_provider(
    std::string code, std::function<std::optional<std::string>()> unconfigured,
    std::function<core::Result<State, std::string>(const std::string& email)> connect,
    std::function<void(State state, std::string email, CalendarSender sender, StopFlag stop)> run) {
    AccountProvider provider{std::move(code), std::move(unconfigured), {}};
    provider.connect = [connect = std::move(connect), run = std::move(run)](
                           const std::string& email) -> core::Result<PollLoop, std::string> {
        auto state = connect(email);
        if (!state) return core::fail(state.error());
        return PollLoop(
            [run, email, state = std::move(*state)](CalendarSender sender, StopFlag stop) mutable {
                run(std::move(state), email, std::move(sender), std::move(stop));
            });
    };
    return provider;
}

// The providers this build has, in no particular order.
const std::vector<AccountProvider>& account_providers();

// Starts a watcher's body on a detached thread of its own, named as given; an error that escapes
// the body is logged there. False (logged) when the system cannot start a thread.
bool start_watcher_thread(std::string name, std::function<void()> body);

// Waits the delay in steps of at most a second, the stop flag checked before each; false when
// the stop flag ended (or ends) the wait.
bool wait_unless_stopped(std::chrono::seconds delay, const StopFlag& stop, core::Sleeper& sleeper);

// True when the error text means the account must be signed in again.
bool is_auth_failure(std::string_view error);

// Everything a reconnect thread owns.
struct ReconnectJob {
    CalendarSender sender;
    std::string email;
    std::string masked_email;
    SourceKey key;
    std::chrono::seconds delay{15};
    StatusRecorder record_status;
    StopFlag stop;
    std::string provider;
};

inline constexpr std::chrono::seconds kFirstReconnectDelay{15};
inline constexpr std::chrono::seconds kMaxReconnectDelay{300};

// What the account branch is handed besides the source; tests pass their own.
struct AccountWatchOptions {
    const std::vector<AccountProvider>* providers = &account_providers();
    StatusRecorder record_status = status_file_recorder();
    core::Sleeper* sleeper = &core::system_sleeper();  // the reconnect thread's waits
};

// The account branch of spawn_watcher (the provider is one of the four codes): starts the
// account's watcher thread, which connects and then polls, or retries the connection, or ends
// when the account must be signed in again. Nothing is started for a provider this build cannot
// reach. The calling thread never waits for the connection (nor for a keyring prompt).
std::optional<StopFlag> spawn_account_watcher(const config::OAuthSource& account,
                                              CalendarSender sender,
                                              const AccountWatchOptions& options = {});

// The body of a reconnect thread: wait, connect, and on success run the poll loop on this same
// thread; an authorisation failure or the stop flag ends it.
void run_reconnect_loop(ReconnectJob job, const AccountProvider& provider, core::Sleeper& sleeper);

}  // namespace watchers
