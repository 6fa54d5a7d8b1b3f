// The file-open dialog through GTK's native chooser, which goes through the desktop portal where
// there is one (a sandbox, or a desktop that draws its own dialogs) and is GTK's own otherwise.
#include "platform/file_dialog.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "core/log.hpp"

namespace platform {
namespace {

std::mutex g_answer_mutex;
FileDialogAnswer g_answer;

// "wav" -> "*.[wW][aA][vV]": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

}  // namespace

void set_file_dialog_answer(FileDialogAnswer answer) {
    std::lock_guard lock(g_answer_mutex);
    g_answer = std::move(answer);
}

std::optional<std::filesystem::path> choose_file_to_open(const FileDialogRequest& request) {
    FileDialogAnswer answer;
    {
        std::lock_guard lock(g_answer_mutex);
        answer = g_answer;
    }
    if (answer) return answer(request);
    // The settings window itself is SDL's; GTK is started only for its dialogs.
    if (!gtk_init_check(nullptr, nullptr)) {
        core::log::target("wrenbell::settings").warn("file dialog: GTK could not start");
        return std::nullopt;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                    nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
    }
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    // Let the closed dialog leave the screen before the frame goes on.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return chosen;
}

}  // namespace platform
