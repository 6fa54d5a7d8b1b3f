#include "accounts/account_watchers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>
#include <set>

#include "config/logging.hpp"
#include "core/log.hpp"
#include "platform/thread.hpp"

namespace watchers {
namespace {

spdlog::logger& frame_log() { return core::log::target("wrenbell::watchers"); }

// Says once per process that a provider cannot be reached by this build: every reload that
// still finds its sources enabled asks again, and one line says it all.
void report_unconfigured(const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    if (said.insert(why).second) frame_log().error("{}", why);
}

// What the watcher thread of an account needs for its first connection.
struct ConnectJob {
    std::string email;
    std::string masked;
    SourceKey key;
    AccountProvider provider;
    StatusRecorder record_status;
    core::Sleeper* sleeper;
};

// The body of an account's watcher thread: the first connection, then the poll loop, or the
// reconnect loop, or (the account must be signed in again) the end of the thread, whose ended
// flag lets the next configuration reload start the account afresh.
void connect_and_poll(ConnectJob job, CalendarSender sender, StopFlag stop) {
    auto loop = job.provider.connect(job.email);
    if (loop) {
        (*loop)(std::move(sender), std::move(stop));
        return;
    }
    const std::string& error = loop.error();
    const std::string& code = job.provider.code;
    if (is_auth_failure(error)) {
        frame_log().error("could not reconnect {} account {}: {}", code, job.masked, error);
        job.record_status(job.key, error);
        return;
    }
    frame_log().warn("could not reconnect {} account {} ({}); will keep retrying", code, job.masked,
                     error);
    job.record_status(job.key, "offline, retrying: " + error);
    run_reconnect_loop(ReconnectJob{std::move(sender), job.email, job.masked, job.key,
                                    kFirstReconnectDelay, job.record_status, std::move(stop), code},
                       job.provider, *job.sleeper);
}

}  // namespace

bool start_watcher_thread(std::string name, std::function<void()> body) {
    auto started = platform::spawn_detached_thread(
        std::move(name), platform::DEFAULT_THREAD_STACK_BYTES, [body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                frame_log().error("watcher thread ended by an unexpected error: {}", e.what());
            } catch (...) {
                frame_log().error("watcher thread ended by an unexpected error");
            }
        });
    if (!started) frame_log().error("could not start a watcher thread: {}", started.error());
    return static_cast<bool>(started);
}

bool wait_unless_stopped(std::chrono::seconds delay, const StopFlag& stop, core::Sleeper& sleeper) {
    std::chrono::nanoseconds remaining = delay;
    while (remaining > std::chrono::nanoseconds::zero()) {
        if (stop_requested(stop)) return false;
        const auto step = std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), remaining);
        sleeper.sleep_for(step);
        remaining -= step;
    }
    return !stop_requested(stop);
}

bool is_auth_failure(std::string_view error) {
    std::string lowered(error);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    static constexpr std::array<std::string_view, 7> kSigns = {
        "no stored",
        "invalid_grant",
        "status 400",
        "status 401",
        "status 403",
        "caldav request failed: status code 401",
        "caldav request failed: status code 403"};
    return std::any_of(kSigns.begin(), kSigns.end(), [&](std::string_view sign) {
        return lowered.find(sign) != std::string::npos;
    });
}

void run_reconnect_loop(ReconnectJob job, const AccountProvider& provider, core::Sleeper& sleeper) {
    for (;;) {
        if (!wait_unless_stopped(job.delay, job.stop, sleeper)) return;
        auto loop = provider.connect(job.email);
        if (loop) {
            frame_log().info("{} account {} reconnected", job.provider, job.masked_email);
            // The poll loop takes over this thread; the status entry stays until its first cycle.
            (*loop)(std::move(job.sender), std::move(job.stop));
            return;
        }
        if (is_auth_failure(loop.error())) {
            frame_log().error("could not reconnect {} account {}: {}", job.provider,
                              job.masked_email, loop.error());
            job.record_status(job.key, loop.error());
            return;
        }
        frame_log().warn("reconnect {} account {} still failing: {}", job.provider,
                         job.masked_email, loop.error());
        job.delay = std::min(job.delay * 2, kMaxReconnectDelay);
    }
}

std::optional<StopFlag> spawn_account_watcher(const config::OAuthSource& account,
                                              CalendarSender sender,
                                              const AccountWatchOptions& options) {
    const auto& providers = *options.providers;
    const auto found = std::find_if(providers.begin(), providers.end(),
                                    [&](const auto& p) { return p.code == account.provider; });
    if (found == providers.end()) {
        frame_log().error("calendar accounts of provider {} cannot be watched by this build",
                          account.provider);
        return std::nullopt;
    }
    const AccountProvider& provider = *found;
    const SourceKey key = account.provider + ":" + account.email;
    const std::string masked = logging::mask_email(account.email);

    if (provider.unconfigured) {
        if (auto why = provider.unconfigured()) {
            report_unconfigured(*why);
            options.record_status(key, *why);
            return std::nullopt;
        }
    }

    // The connect step reads the token store, and the keyring may hold it there for as long as
    // its unlock prompt stays open: it runs on the watcher's own thread, never on the caller's
    // (the run loop, or start-up just before it).
    StopFlag stop = make_stop_flag();
    ConnectJob job{account.email, masked, key, provider, options.record_status, options.sleeper};
    const bool started =
        start_watcher_thread(provider.code + "-poll",
                             [job = std::move(job), sender = std::move(sender), stop]() mutable {
                                 const EndedOnExit ended(stop);
                                 connect_and_poll(std::move(job), std::move(sender), stop);
                             });
    if (!started) return std::nullopt;
    return stop;
}

}  // namespace watchers
