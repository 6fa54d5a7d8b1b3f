// The desktop's own file-open dialog. It blocks the calling thread (the GUI thread) until the
// user closes it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileDialogFilter {
    std::string name;                     // shown in the dialog, e.g. "Sound"
    std::vector<std::string> extensions;  // without the dot, e.g. "wav"; matched in any case
};

struct FileDialogRequest {
    std::string title;  // empty: the desktop's own title
    std::vector<FileDialogFilter> filters;
};

// The path the user chose, or nothing when the dialog was cancelled or could not be shown.
std::optional<std::filesystem::path> choose_file_to_open(const FileDialogRequest& request);

// Tests put an answer in place of the dialog; an empty function brings the dialog back.
using FileDialogAnswer =
    std::function<std::optional<std::filesystem::path>(const FileDialogRequest&)>;
void set_file_dialog_answer(FileDialogAnswer answer);

}  // namespace platform
