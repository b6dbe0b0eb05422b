/*
 * Opens GTK's native file dialog without blocking and passes the outcome to a callback, which
 * travels through the signal as a heap copy until the response arrives.
 */
#include "file_chooser.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace vocira_desktop_lib::shell {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the copy made in choose_model_file, so it is freed after this one response, even if
  // the callback throws.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path; the callback then gets none, just as on
    // cancel.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  // GTK does not own a native dialog, so this drops the reference kept since its creation. The
  // filename must be read before it.
  g_object_unref(dialog);
  (*done)(std::move(chosen));
}

}  // namespace

void choose_model_file(Done done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Choose a Speech Model File", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Use", "Cancel");
  GtkFileFilter* models = gtk_file_filter_new();
  gtk_file_filter_set_name(models, "Speech models (*.bin)");
  gtk_file_filter_add_pattern(models, "*.bin");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), models);
  GtkFileFilter* any = gtk_file_filter_new();
  gtk_file_filter_set_name(any, "All files");
  gtk_file_filter_add_pattern(any, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), any);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vocira_desktop_lib::shell
