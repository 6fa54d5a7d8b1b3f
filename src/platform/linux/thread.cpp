/*
 * Starts detached POSIX threads with a chosen stack size and a name. spawn_detached_thread packs
 * the name and body into a heap-allocated Start, which thread_entry takes over. The thread names
 * itself, runs the body and frees the Start when the body returns or throws.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <utility>

#include "platform/crash.hpp"

namespace platform {
namespace {

// Carries the name and body to the new thread; the thread owns it from the moment pthread_create
// succeeds.
struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_entry(void* arg) {
    const crash::ThreadSignalStack signal_stack;
    // Owning the Start here frees it on every way out of the thread, including after the body
    // throws.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    set_current_thread_name(start->name);
    // An exception from the body ends here instead of escaping the thread function, which would
    // terminate the process.
    try {
        start->body();
    } catch (...) {
    }
    return nullptr;
}

std::string error_text(int code) {
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf.
    return ::strerror_r(code, buf, sizeof buf);
}

}  // namespace

core::Result<void, std::string> spawn_detached_thread(std::string name, std::size_t stack_bytes,
                                                      std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return core::fail(error_text(rc));
    // Destroys the attributes on every return after a successful init, whether a later step fails
    // or the thread starts.
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { ::pthread_attr_destroy(attr); }
    } guard{&attr};
    if (int rc = ::pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
        return core::fail(error_text(rc));
    }
    if (int rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0) {
        return core::fail(error_text(rc));
    }
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_t thread;
    if (int rc = ::pthread_create(&thread, &attr, thread_entry, start.get()); rc != 0) {
        return core::fail(error_text(rc));
    }
    // Releasing only after success means a failed pthread_create still frees the Start through the
    // unique_ptr.
    static_cast<void>(start.release());  // the thread owns it now
    return {};
}

void set_current_thread_name(std::string_view name) {
    // Linux refuses names of 16 bytes or more outright; a shortened name beats none.
    const std::string cut(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace platform
