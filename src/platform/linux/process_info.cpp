#include "platform/process_info.hpp"

#include <pthread.h>
#include <sys/utsname.h>

#include <cerrno>

namespace platform {

core::Result<std::filesystem::path, std::error_code> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(ec);
    return path;
}

void set_current_thread_name(std::string_view name) {
    // The kernel refuses names of 16 bytes or more instead of cutting them.
    char buf[16] = {};
    name.copy(buf, sizeof buf - 1);
    ::pthread_setname_np(::pthread_self(), buf);
}

std::string os_family() { return "linux"; }

std::string cpu_arch() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

}  // namespace platform
