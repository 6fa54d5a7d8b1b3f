// Error descriptions that read the same whatever language the process runs in.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// The description of `ec` as the C locale words it. The tray program runs GTK, which takes the
// user's locale, and texts it stores for the settings program to match must not change with
// that. Errors of the generic and system categories get the system's C-locale text; any other
// category keeps its own message.
std::string error_text(const std::error_code& ec);

}  // namespace platform
