// Naming threads, so that debuggers, `top -H` and crash reports tell them apart.
#pragma once

#include <string_view>

namespace platform {

// Names the calling thread. The system keeps at most 15 bytes of a name; longer names are cut.
void set_current_thread_name(std::string_view name);

}  // namespace platform
