#include "accounts/loopback_listener.hpp"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace oauth {

LoopbackListener::LoopbackListener() : server_(std::make_unique<httplib::Server>()) {}

core::Result<std::unique_ptr<LoopbackListener>, std::string> LoopbackListener::start(int port) {
    std::unique_ptr<LoopbackListener> listener(new LoopbackListener());
    auto& server = *listener->server_;
    server.Get(".*", [self = listener.get()](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(self->mutex_);
        // Once a redirect is recorded redirect_ stays set, so every later request, even a matching
        // one, gets 404.
        const bool is_redirect = !self->closing_ && !self->redirect_ && self->accept_ &&
                                 req.path == self->path_ && self->accept_(req.target);
        if (!is_redirect) {
            res.status = 404;
            res.set_content("Not Found", "text/plain; charset=utf-8");
            return;
        }
        self->redirect_ = req.target;
        self->changed_.notify_all();
        // wait releases the mutex while the browser's request is held open, so answer and close
        // can take it; a close without a page sends kFailurePage.
        self->changed_.wait(lock, [self] { return self->page_ || self->closing_; });
        res.status = 200;
        res.set_content(std::string(self->page_ ? *self->page_ : kFailurePage),
                        "text/html; charset=utf-8");
    });

    // Address reuse only: sharing the port with another listener (as the library's default
    // SO_REUSEPORT would allow) could hand this sign-in's redirect to a second sign-in.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Cleared so a value left by earlier calls is not reported as the bind's reason; when none is
    // set, a generic message is used.
    errno = 0;
    int bound = -1;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0) {
        const int error = errno;
        return core::fail(error != 0 ? std::generic_category().message(error)
                                     : std::string("the address cannot be used"));
    }
    listener->port_ = bound;
    // Shared with the detached thread, which may run past this function. ended lets the wait below
    // stop if listen_after_bind returns without running, and done's future is what close waits on.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::promise<void>>();
    listener->listening_ = done->get_future();
    auto started = platform::spawn_detached_thread(
        "signin-listener", platform::DEFAULT_THREAD_STACK_BYTES, [&server, ended, done] {
            server.listen_after_bind();
            *ended = true;
            done->set_value();
        });
    if (!started) {
        listener->listening_ = {};
        return core::fail(std::move(started.error()));
    }
    // A stop before the accept loop runs would be lost, and closing would then wait forever.
    while (!server.is_running() && !*ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return listener;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::expect(std::string path, std::function<bool(std::string_view)> accept) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    accept_ = std::move(accept);
}

std::optional<std::string> LoopbackListener::wait_for_redirect(std::chrono::seconds limit,
                                                               const core::Clock& clock,
                                                               core::Sleeper& sleeper,
                                                               std::chrono::milliseconds poll) {
    const auto deadline = clock.monotonic() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The redirect is checked before the deadline, so one that arrived just as the limit
            // passed still counts.
            if (redirect_) return redirect_;
        }
        if (clock.monotonic() >= deadline) return std::nullopt;
        sleeper.sleep_for(poll);
    }
}

void LoopbackListener::answer(std::string_view page) {
    {
        std::lock_guard lock(mutex_);
        // A later answer leaves the first page in place.
        if (!page_) page_ = std::string(page);
    }
    changed_.notify_all();
}

void LoopbackListener::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (server_) server_->stop();
    // Waits until the accept loop has returned before the server can be destroyed.
    if (listening_.valid()) listening_.wait();
}

}  // namespace oauth
