#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process_info.hpp"

extern char** environ;

namespace platform {
namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// The child's environment: ours, with each override replacing a variable of the same name and
// the unset ones left out.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides,
    const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides) replaced = replaced || key == name;
        for (const auto& key : unset) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      waited_(std::exchange(other.waited_, true)) {}

Process::~Process() {
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

namespace {

// How much is still read after the child has ended: all it wrote fits the pipe many times over,
// and a child of its own that keeps writing must not keep the reading going.
constexpr std::size_t read_after_end_bytes = 1024 * 1024;
// How often the child's end is looked for where the system gives no descriptor for it.
constexpr int end_look_ms = 250;

// A descriptor that becomes readable when the child ends, or -1 where the system has none.
int end_descriptor(int pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

// Whether the child has ended, leaving it to be reaped by the wait.
bool has_ended(int pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

}  // namespace

CapturedOutput Process::read_stderr(std::size_t max_bytes) {
    CapturedOutput out;
    if (stderr_fd_ < 0) return out;
    // A child of the child inherits the stream and may hold it open long after the child itself
    // has ended (a browser that a sign-in started, say): the reading ends with the child, after
    // what it left in the pipe, not with the last holder of the pipe.
    const bool watch_end = pid_ > 0 && !waited_;
    const int end_fd = watch_end ? end_descriptor(pid_) : -1;
    bool ended = false;
    std::size_t after_end = 0;
    char buf[16384];
    for (;;) {
        if (watch_end && !ended) {
            pollfd fds[2] = {{stderr_fd_, POLLIN, 0}, {end_fd, POLLIN, 0}};
            const int rc = ::poll(fds, end_fd >= 0 ? 2 : 1, end_fd >= 0 ? -1 : end_look_ms);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) break;
            ended = end_fd >= 0 ? fds[1].revents != 0 : has_ended(pid_);
            if (ended) {
                // What is left is read without waiting for more.
                const int flags = ::fcntl(stderr_fd_, F_GETFL);
                if (flags < 0 || ::fcntl(stderr_fd_, F_SETFL, flags | O_NONBLOCK) != 0) break;
            } else if (fds[0].revents == 0) {
                continue;
            }
        }
        const ssize_t n = ::read(stderr_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of the stream, an error, or nothing more after the end
        out.bytes.append(buf, static_cast<std::size_t>(n));
        // Trim in batches so a chatty child costs at most about twice the cap.
        if (out.bytes.size() > 2 * max_bytes) {
            out.bytes.erase(0, out.bytes.size() - max_bytes);
            out.truncated = true;
        }
        if (ended && (after_end += static_cast<std::size_t>(n)) >= read_after_end_bytes) break;
    }
    if (end_fd >= 0) ::close(end_fd);
    if (out.bytes.size() > max_bytes) {
        out.bytes.erase(0, out.bytes.size() - max_bytes);
        out.truncated = true;
    }
    ::close(std::exchange(stderr_fd_, -1));
    return out;
}

core::Result<ExitStatus, std::error_code> Process::wait() {
    auto ended = reap(0);
    if (!ended) return core::fail(ended.error());
    return **ended;
}

core::Result<std::optional<ExitStatus>, std::error_code> Process::try_wait() {
    return reap(WNOHANG);
}

core::Result<std::optional<ExitStatus>, std::error_code> Process::reap(int options) {
    if (pid_ <= 0 || waited_) return core::fail(errno_code(ECHILD));
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, options);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return core::fail(errno_code(errno));
    if (rc == 0) return std::optional<ExitStatus>();
    waited_ = true;
    if (WIFSIGNALED(status)) return std::optional<ExitStatus>(ExitStatus{0, WTERMSIG(status)});
    return std::optional<ExitStatus>(ExitStatus{WEXITSTATUS(status), std::nullopt});
}

core::Result<Process, std::error_code> spawn(const SpawnOptions& options,
                                             const Separation& separation) {
    std::vector<std::string> argv_texts;
    argv_texts.push_back(options.program.string());
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(options.set_env, separation.unset_env);
    auto envp = pointers(env_texts);

    int pipe_fds[2] = {-1, -1};
    if (options.capture_stderr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return core::fail(errno_code(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (separation.null_streams) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (!options.capture_stderr) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
    }
    if (options.capture_stderr) {
        // dup2 onto descriptor 2 clears close-on-exec there; both pipe ends close on exec.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    }
    // Nothing else of ours (log file, lock file, sockets) leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with default signal handling and nothing blocked, whatever this
    // process has set for itself or was started with: an ignored SIGPIPE of ours, or the SIGINT
    // and SIGQUIT that a shell ignores for its background jobs.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (separation.own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, static_cast<short>(flags));

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, argv_texts.front().c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (options.capture_stderr) ::close(pipe_fds[1]);
    if (rc != 0) {
        if (options.capture_stderr) ::close(pipe_fds[0]);
        return core::fail(errno_code(rc));
    }
    return Process(pid, options.capture_stderr ? pipe_fds[0] : -1);
}

std::optional<std::filesystem::path> current_executable() {
    auto path = executable_path();
    if (!path || path->empty()) return std::nullopt;
    return *path;
}

}  // namespace platform
