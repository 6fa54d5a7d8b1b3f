#include "platform/process_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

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

}  // namespace platform
