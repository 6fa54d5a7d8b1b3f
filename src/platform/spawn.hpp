// Starting a program that runs for as long as it likes (the settings program, for one): an
// argument vector (never a shell), environment overrides, its standard error captured while it
// runs, and a wait without a time limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace platform {

struct SpawnOptions {
    std::filesystem::path program;                             // run as given, no PATH search
    std::vector<std::string> args;                             // after the program's own name
    std::vector<std::pair<std::string, std::string>> set_env;  // added to (or replacing in) ours
    bool capture_stderr = false;  // otherwise standard error is inherited, like in and out
};

// What a started program is spared of ours, for one that may outlive this program.
struct Separation {
    std::vector<std::string> unset_env;  // left out of our environment
    // Standard input, output and error on /dev/null instead of ours, whose end (a pipe to a
    // parent that has gone, say) must not end it. A captured standard error stays captured.
    bool null_streams = false;
    // A session (and so a process group) of its own, with no controlling terminal: the hang-up of
    // a closed terminal and the Ctrl+C meant for ours, which go to our group or session, never
    // reach it.
    bool own_session = false;
};

// How a finished process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    int code = 0;
    std::optional<int> signal;
    bool success() const { return !signal && code == 0; }
};

// What was read from a captured stream: at most the last `max_bytes` of it.
struct CapturedOutput {
    std::string bytes;
    bool truncated = false;  // earlier bytes were dropped to keep the cap
};

// A started child. It must be waited for, or it lingers as a zombie until this process ends.
class Process {
  public:
    Process(int pid, int stderr_fd) : pid_(pid), stderr_fd_(stderr_fd) {}
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }

    // Reads the captured standard error until the child has ended, and closes it. What the child
    // left in the pipe is read too, but a child of its own that still holds the stream is not
    // waited for. The stream is drained so the child never blocks on a full pipe, but only its
    // last `max_bytes` are kept. A read error ends the reading; what came before is kept. Empty
    // when standard error was not captured.
    CapturedOutput read_stderr(std::size_t max_bytes);

    // Waits, without a time limit, for the child to end.
    core::Result<ExitStatus, std::error_code> wait();
    // Looks without waiting: how the child ended (it is reaped then), or nothing while it runs.
    core::Result<std::optional<ExitStatus>, std::error_code> try_wait();

  private:
    // waitpid with `options`: nothing when WNOHANG finds the child still running.
    core::Result<std::optional<ExitStatus>, std::error_code> reap(int options);

    int pid_ = -1;
    int stderr_fd_ = -1;
    bool waited_ = false;
};

core::Result<Process, std::error_code> spawn(const SpawnOptions& options,
                                             const Separation& separation = {});

// The path of this process's own executable, when the system can tell it.
std::optional<std::filesystem::path> current_executable();

}  // namespace platform
