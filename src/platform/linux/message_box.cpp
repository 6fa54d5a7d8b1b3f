#include "platform/message_box.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <future>

namespace platform {
namespace {

struct PendingBox {
    std::string caption;
    std::string text;
    std::promise<void> closed;
};

GtkWidget* new_error_dialog(const PendingBox& box) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

void on_response(GtkDialog* dialog, gint /*response*/, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    static_cast<PendingBox*>(data)->closed.set_value();
}

gboolean show_on_toolkit_thread(gpointer data) {
    auto* box = static_cast<PendingBox*>(data);
    GtkWidget* dialog = new_error_dialog(*box);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), box);
    gtk_widget_show_all(dialog);
    return G_SOURCE_REMOVE;
}

}  // namespace

void show_error_message_box(const std::string& caption, const std::string& text) {
    // GTK belongs to the main thread, which runs its main loop. Another thread queues the dialog
    // on that loop and waits; the loop itself keeps turning while the box is open. The queued box
    // also waits for a display the main thread has yet to open, as at start-up.
    PendingBox box{caption, text, {}};
    if (::gettid() == ::getpid()) {
        // A process whose main thread has not used the toolkit yet (a second start of the tray
        // program) starts it here.
        if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) return;
        GtkWidget* dialog = new_error_dialog(box);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return;
    }
    auto closed = box.closed.get_future();
    g_idle_add(show_on_toolkit_thread, &box);
    closed.wait();
}

}  // namespace platform
