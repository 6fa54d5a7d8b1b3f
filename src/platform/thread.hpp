// Named background threads with a chosen stack size, so that debuggers, `top -H` and crash
// reports tell them apart. This is the one way the programs start a thread: each also gets an
// alternate signal stack of its own, so that a stack overflow on it still writes a crash report.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform {

// The stack size every long-lived thread of the programs gets.
inline constexpr std::size_t DEFAULT_THREAD_STACK_BYTES = 2 * 1024 * 1024;

// Starts `body` on a new detached thread named `name` (the system keeps at most 15 bytes of it).
// The error is the system's text when the thread cannot be created. `body` must not throw; an
// exception that escapes it anyway is swallowed there rather than ending the process.
core::Result<void, std::string> spawn_detached_thread(std::string name, std::size_t stack_bytes,
                                                      std::function<void()> body);

// Names the calling thread. The system keeps at most 15 bytes of a name; longer names are cut.
void set_current_thread_name(std::string_view name);

}  // namespace platform
