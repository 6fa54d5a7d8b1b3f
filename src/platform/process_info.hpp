// Facts about the running process that several modules need: its executable and its threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace platform {

// The running program's executable file, with links resolved. Fails with the system's reason.
core::Result<std::filesystem::path, std::error_code> executable_path();

// Names the calling thread. The system keeps at most 15 bytes of a name; the rest is cut off.
void set_current_thread_name(std::string_view name);

// The operating-system family ("linux") and the processor architecture ("x86_64").
std::string os_family();
std::string cpu_arch();

}  // namespace platform
