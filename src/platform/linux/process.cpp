#include "platform/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/thread.hpp"

extern char** environ;

namespace platform {
namespace {

// Captured output beyond this is read and dropped, so a chatty program cannot fill memory.
constexpr std::size_t kOutputCap = 64 * 1024;

// The opener returns as soon as the handler has been started; a handler that keeps it waiting
// longer has been started too, and is left running.
constexpr std::chrono::milliseconds kOpenerWait{3000};
constexpr std::chrono::milliseconds kSchemeQueryLimit{2000};

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::string errno_text(int err) { return std::strerror(err); }

core::Result<void, core::Error> make_pipe(Pipe& p) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return core::fail_text("could not create a pipe: " + errno_text(errno));
    }
    p.read = Fd(fds[0]);
    p.write = Fd(fds[1]);
    ::fcntl(p.read.get(), F_SETFL, ::fcntl(p.read.get(), F_GETFL) | O_NONBLOCK);
    return {};
}

// Reads what is available without blocking. Returns false at end of file.
bool read_available(int fd, std::string& into) {
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            const auto keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                                    kOutputCap - std::min(kOutputCap, into.size()));
            into.append(buf.data(), keep);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Owns the spawn attribute objects for the duration of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

ProcessRun decode_status(int status) {
    ProcessRun run;
    if (WIFEXITED(status)) {
        run.outcome = ProcessRun::Outcome::Exited;
        run.exit_code = WEXITSTATUS(status);
    } else {
        run.outcome = ProcessRun::Outcome::Signalled;
        run.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return run;
}

// Starts argv with standard input from /dev/null, and standard output and error on the given
// descriptors (-1: /dev/null). The child gets default signal handling whatever ours is.
core::Result<pid_t, core::Error> spawn(const std::vector<std::string>& argv, int out_fd, int err_fd,
                                       bool own_group) {
    if (argv.empty() || argv.front().empty()) return core::fail_text("no program to start");
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, err_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Nothing else of ours (log file, sockets, locks) leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0) {
        return core::fail_text(fmt::format("could not start {}: {}", argv[0], errno_text(rc)));
    }
    return pid;
}

}  // namespace

core::Result<ProcessRun, core::Error> run_process(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options) {
    Pipe out, err;
    if (options.capture_output) {
        if (auto made = make_pipe(out); !made) return core::fail(made.error());
        if (auto made = make_pipe(err); !made) return core::fail(made.error());
    }
    // A group of its own, so that a program that overruns its time is stopped together with
    // whatever it started.
    auto started = spawn(argv, out.write.get(), err.write.get(), true);
    if (!started) return core::fail(started.error());
    const pid_t pid = *started;
    out.write.reset();
    err.write.reset();

    std::string output, errors;
    bool out_open = options.capture_output, err_open = options.capture_output;
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            if (out_open) read_available(out.read.get(), output);
            if (err_open) read_available(err.read.get(), errors);
            ProcessRun run = done == pid ? decode_status(status) : ProcessRun{};
            if (done != pid) {
                run.outcome = ProcessRun::Outcome::Signalled;
                run.exit_code = -1;
            }
            run.output = std::move(output);
            run.errors = std::move(errors);
            return run;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            ProcessRun run;
            run.outcome = ProcessRun::Outcome::TimedOut;
            run.output = std::move(output);
            run.errors = std::move(errors);
            return run;
        }
        // Wake for output, and every few milliseconds to see whether the program has exited.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 10));
        std::array<pollfd, 2> fds{};
        nfds_t n = 0;
        if (out_open) fds[n++] = {out.read.get(), POLLIN, 0};
        if (err_open) fds[n++] = {err.read.get(), POLLIN, 0};
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            continue;
        }
        if (::poll(fds.data(), n, wait_ms) > 0) {
            if (out_open) out_open = read_available(out.read.get(), output);
            if (err_open) err_open = read_available(err.read.get(), errors);
        }
    }
}

bool url_scheme_has_handler(std::string_view scheme) {
    const bool plain = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
    if (!plain) return false;
    ProcessOptions options;
    options.time_limit = kSchemeQueryLimit;
    auto run = run_process(
        {"xdg-mime", "query", "default", "x-scheme-handler/" + std::string(scheme)}, options);
    if (!run || !run->succeeded()) return false;
    // xdg-mime answers 0 with no output when nothing is registered.
    return run->output.find_first_not_of(" \t\r\n") != std::string::npos;
}

core::Result<void, core::Error> open_url(std::string_view url) {
    // xdg-open reads a leading "-" as an option of its own.
    if (url.empty() || url.front() == '-')
        return core::fail_text("not an address that can be opened");
    // Waiting is done here rather than in run_process: a program that is still running after the
    // wait has started the handler (some fall-backs run the browser in the foreground) and must
    // not be killed, so it is reaped in the background instead. No output is captured: the
    // handler would inherit the pipe.
    auto started = spawn({"xdg-open", std::string(url)}, -1, -1, false);
    if (!started) return core::fail(started.error());
    const pid_t pid = *started;

    const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (!WIFEXITED(status)) return core::fail_text("xdg-open was killed");
            switch (WEXITSTATUS(status)) {
                case 1:
                    return core::fail_text("xdg-open refused the address (exit status 1)");
                case 2:
                    return core::fail_text("xdg-open: the file does not exist (exit status 2)");
                case 3:
                    return core::fail_text(
                        "xdg-open found no program to open the address (exit status 3)");
                case 4:
                    return core::fail_text("xdg-open: the handler failed (exit status 4)");
                default:
                    return core::fail_text(
                        fmt::format("xdg-open failed (exit status {})", WEXITSTATUS(status)));
            }
        }
        if (done < 0 && errno != EINTR) return {};  // reaped elsewhere; it did start
        if (std::chrono::steady_clock::now() >= deadline) {
            // Without the thread the opener stays a zombie until this program ends.
            (void)spawn_detached_thread(
                fmt::format("reap-{}", pid), DEFAULT_THREAD_STACK_BYTES, [pid] {
                    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                    }
                });
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace platform
