// Files a page saves (a value downloaded from the string view): the page
// hands WebKit a link to a Blob with a file name, and the user picks where the
// file goes in the system's save dialog. Nothing is saved without that choice,
// and an existing file is replaced only after the dialog asked.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_shell_impl.hpp"

namespace shell::gtk {

namespace {

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
        webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
        webkit_download_set_destination(download, uri);
        g_free(uri);
    } else {
        webkit_download_cancel(download);
    }
    g_object_unref(download);
    g_object_unref(dialog);
}

// Answered later, from the dialog's response: the download waits for it
// (WebKit allows that when the handler returns TRUE without a destination),
// and no nested main loop runs inside WebKit's signal.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, impl->window ? GTK_WINDOW(impl->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (suggested && *suggested) gtk_file_chooser_set_current_name(files, suggested);
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        gtk_file_chooser_set_current_folder(files, folder);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

}  // namespace

void GtkShell::Impl::handle_downloads() {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
}

}  // namespace shell::gtk
