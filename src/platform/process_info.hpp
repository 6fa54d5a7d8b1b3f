// Facts about the running process: its executable and the system it runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace platform {

// The running program's executable file, with links resolved. Fails with the system's reason.
core::Result<std::filesystem::path, std::error_code> executable_path();

// The operating-system family ("linux") and the processor architecture ("x86_64").
std::string os_family();

// This process's id.
long process_id();
std::string cpu_arch();

// A write to a pipe whose reader has gone fails with an error instead of ending this process.
// For a program whose standard streams may outlive their reader: a launcher that ended, or a
// terminal that was closed.
void ignore_broken_pipes();

// Whether a process with this id runs now (one we may not signal counts as running).
bool process_exists(std::int64_t pid);

}  // namespace platform
