/*
 * Shows a modal Yes/No box without waiting for the answer and passes the outcome to a callback.
 * The callback sits on the heap and belongs to the signal connection: the response handler calls
 * and then empties it, and the connection's destroy notify reports Failed if it is still set, then
 * frees it.
 */
#include "question_box_linux.h"

namespace morvenhalt {

void show_question_box(GtkWindow* parent, const std::string& title, const std::string& message,
                       std::function<void(QuestionAnswer)> done) {
    // The text goes through "%s" so that a percent sign in it is shown, not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_YES_NO, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    auto* pending = new std::function<void(QuestionAnswer)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
            auto* reply = static_cast<std::function<void(QuestionAnswer)>*>(data);
            if (*reply) {
                // A Yes/No box elsewhere cannot be dismissed; here Escape or the close button
                // can, and a dismissed question must not end the program: only Yes confirms.
                (*reply)(response == GTK_RESPONSE_YES ? QuestionAnswer::Yes : QuestionAnswer::No);
                *reply = nullptr;
            }
            // Destroying the box ends the connection, so the notify below frees the reply, already
            // emptied here.
            gtk_widget_destroy(GTK_WIDGET(box));
        }),
        pending,
        +[](gpointer data, GClosure*) {
            auto* reply = static_cast<std::function<void(QuestionAnswer)>*>(data);
            if (*reply) {
                (*reply)(QuestionAnswer::Failed);
            }
            delete reply;
        },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace morvenhalt
