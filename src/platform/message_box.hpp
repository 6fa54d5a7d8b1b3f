// The plain error message box: no owner window, the error icon and one OK button.
#pragma once

#include <string>

namespace platform {

// Shows the box and returns when the user has closed it. It may be called from any thread: the
// box itself is shown by the thread that runs the desktop toolkit's main loop, while the caller
// waits. Called on the main thread of a process that has not opened a display yet, it opens one;
// where none can be opened, nothing is shown and it returns at once.
void show_error_message_box(const std::string& caption, const std::string& text);

}  // namespace platform
