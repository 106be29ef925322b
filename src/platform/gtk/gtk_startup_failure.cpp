// The dialog of a launch that cannot start.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/termination_signals.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_host.h"

namespace vb::platform {

void show_startup_failure(const StartupFailureText& words) {
  // No display (or none that opens): standard error is all there is.
  if (!gtk_init_check(nullptr, nullptr)) return;
  using gtk::GUniquePtr;
  const auto valid = [](std::string_view s) {
    return GUniquePtr<gchar>(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
  };
  const auto title = valid(words.title);
  const auto headline = valid(words.headline);
  const auto text = valid(words.message);
  const auto close = valid(words.close);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             headline.get());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.get());
  // The button in the program's language too, not the desktop's.
  gtk_dialog_add_button(GTK_DIALOG(dialog), close.get(), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), title.get());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // A termination signal closes it as its button does: the launch has
  // failed either way, and a logout must not wait for the user. One that
  // the program's start-up catch took before these were made ends it
  // before it shows.
  std::vector<guint> closers;
  for (const int signum : termination::kSignals)
    closers.push_back(g_unix_signal_add(
        signum,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
          return G_SOURCE_CONTINUE;
        },
        dialog));
  if (termination::caught() == 0) gtk_dialog_run(GTK_DIALOG(dialog));
  for (const guint id : closers) g_source_remove(id);
  gtk_widget_destroy(dialog);
  // Let the window go away before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vb::platform
