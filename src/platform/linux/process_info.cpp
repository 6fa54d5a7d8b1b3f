/*
 * Answers questions about the running process and the host on Linux: the executable's path read
 * from the /proc/self/exe link, the CPU name from uname, the process id, ignoring SIGPIPE, and
 * whether a given process id is live.
 */
#include "platform/process_info.hpp"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

core::Result<std::filesystem::path, std::error_code> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(ec);
    return path;
}

std::string os_family() { return "linux"; }

std::string cpu_arch() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

long process_id() { return static_cast<long>(::getpid()); }

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool process_exists(std::int64_t pid) {
    // Values that do not fit in pid_t are rejected. Signal 0 only checks the target, and EPERM
    // still means the process exists.
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
