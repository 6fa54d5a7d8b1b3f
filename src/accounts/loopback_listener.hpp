// The small web server on the loopback interface that receives the browser's redirect at the end
// of a sign-in. It accepts connections on threads of its own, answers every request that is not
// the expected redirect with 404, and holds the redirect's browser tab open until the sign-in
// knows how it went, so the page the user sees tells the truth.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"

namespace httplib {
class Server;
}

namespace oauth {

// The pages the browser tab shows at the end.
inline constexpr std::string_view kSuccessPage =
    "<html><body>wrenbell: signed in \u2014 you can close this tab.</body></html>";
inline constexpr std::string_view kFailurePage =
    "<html><body>wrenbell: sign-in failed or was cancelled \u2014 you can close this "
    "tab.</body></html>";

class LoopbackListener {
public:
    // Listens on 127.0.0.1 at `port` (0: one the system picks). The error says why not.
    static core::Result<std::unique_ptr<LoopbackListener>, std::string> start(int port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }

    // The redirect is the first GET of `path` whose target (path and query) `accept` takes.
    // Anything else is answered 404 and the wait goes on.
    void expect(std::string path, std::function<bool(std::string_view target)> accept);

    // The redirect's target, or nothing when `limit` passes on `clock` first. Looks every
    // `poll`, sleeping through `sleeper`.
    std::optional<std::string> wait_for_redirect(
        std::chrono::seconds limit, const core::Clock& clock, core::Sleeper& sleeper,
        std::chrono::milliseconds poll = std::chrono::milliseconds(50));

    // Sends the page to the waiting redirect. Only the first answer counts.
    void answer(std::string_view page);

    // Stops listening. A redirect still waiting gets the failure page first.
    void close();

private:
    LoopbackListener();

    std::unique_ptr<httplib::Server> server_;
    std::future<void> listening_;  // ready once the accept loop has ended
    int port_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string path_;
    std::function<bool(std::string_view)> accept_;
    std::optional<std::string> redirect_;  // the target, once it came
    std::optional<std::string> page_;      // the answer, once given
    bool closing_ = false;
};

}  // namespace oauth
