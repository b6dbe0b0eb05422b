/*
 * Keeps an indicator icon and its menu in step with the application state by polling on the main
 * loop. Each poll compares the icon name and a fingerprint with what was last shown; the rows are
 * computed only when the fingerprint differs, and the menu is rebuilt only when the rows differ
 * too. Building numbers the clickable rows and publishes the matching action list through
 * set_actions, so a click carries just an index for pick(). install() has to be called on the main
 * thread; stop_updates() ends the polling but leaves the item in place.
 */
#include "tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "icons.hpp"
#include "main_thread.hpp"
#include "vocira/core/log.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/tray.hpp"

namespace vocira_desktop_lib::tray {

namespace {

auto tray_log() { return vocira_core::log::logger("vocira_desktop_lib::tray"); }

constexpr guint kPollMs = 250;
constexpr const char* kIndicatorId = "vocira";

struct Tray {
  AppHandle* app = nullptr;
  std::shared_ptr<AppState> state;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Holds the rows' key equivalents; the panel's copy of the menu reads them from here.
  GtkAccelGroup* keys = nullptr;
  std::optional<Fingerprint> shown_print;
  std::vector<Row> shown_rows;
  // A view, not a copy, so icon_name must return text that still exists at the next poll.
  std::string_view shown_icon;
  guint poll = 0;  // the main loop's source that keeps the item current
};
// Made once, never freed: the item lives as long as the process.
Tray* installed = nullptr;

// Returns with the dialog still open; any response, closing the window included, destroys it.
void explain_updates() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "%s", kUpdatesText);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kUpdatesDetail);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vocira");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Calls `quit` only for the Quit button; Escape, closing the window and the default button all
// keep the recording going.
void confirm_quit(std::function<void()> quit) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", kQuitRecordingText);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kQuitRecordingDetail);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Keep Recording", GTK_RESPONSE_CANCEL, "Quit", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vocira");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // The signal's closure owns this copy and deletes it once the dialog is destroyed, whichever
  // response came.
  auto* held = new std::function<void()>(std::move(quit));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        if (response == GTK_RESPONSE_ACCEPT) (*static_cast<std::function<void()>*>(data))();
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void on_activate(GtkMenuItem*, gpointer index) {
  if (installed == nullptr) return;
  auto seams = default_pick_seams();
  seams.explain_updates = explain_updates;
  seams.confirm_quit = confirm_quit;
  pick(*installed->app, installed->state, GPOINTER_TO_SIZE(index), seams);
  // A check item toggled itself; the next poll draws the menu afresh even
  // when the pick changed nothing (a failed save).
  installed->shown_print.reset();
  // Both must be cleared: with the fingerprint alone, refresh() would compute the same rows and
  // stop there. Leaving the redraw to the poll also keeps the clicked widget from being destroyed
  // inside its own handler.
  installed->shown_rows.clear();
}

GtkWidget* make_item(const Row& row, std::size_t index, GtkAccelGroup* keys) {
  GtkWidget* widget = nullptr;
  // The check state takes precedence: a row with both a check and an icon is drawn without the
  // icon.
  if (row.check != Check::None) {
    widget = gtk_check_menu_item_new_with_label(row.text.c_str());
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), TRUE);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), row.check == Check::On);
  } else if (row.icon) {
    // The indicator's menu exporter takes icons from image menu items only.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    widget = gtk_image_menu_item_new_with_label(row.text.c_str());
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget),
                                  gtk_image_new_from_icon_name(row.icon->c_str(), GTK_ICON_SIZE_MENU));
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  } else {
    widget = gtk_menu_item_new_with_label(row.text.c_str());
  }
  if (row.key) {
    // A real accelerator, not only a label: the exported menu carries it as the row's shortcut.
    gtk_widget_add_accelerator(widget, "activate", keys, gdk_unicode_to_keyval(static_cast<guint32>(*row.key)),
                               GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  }
  gtk_widget_set_sensitive(widget, row.enabled ? TRUE : FALSE);
  // Connected after the check state is set, which itself activates the item.
  g_signal_connect(widget, "activate", G_CALLBACK(on_activate), GSIZE_TO_POINTER(index));
  return widget;
}

// Numbers the Item rows depth first, with `actions` shared by the recursion. For Item, Separator,
// Submenu{Item, Item}, Item the indexes are 0, 1, 2, 3; the separator and the submenu's own row
// take none.
void fill(GtkMenuShell* shell, const std::vector<Row>& rows, std::vector<Action>& actions, GtkAccelGroup* keys) {
  for (const auto& row : rows) {
    GtkWidget* widget = nullptr;
    switch (row.kind) {
      case Row::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case Row::Kind::Header:
      case Row::Kind::Label:
        widget = gtk_menu_item_new_with_label(row.text.c_str());
        gtk_widget_set_sensitive(widget, FALSE);
        break;
      case Row::Kind::Item:
        // The size before the push is the place this row's action takes in the list. An Item row
        // must carry an action.
        widget = make_item(row, actions.size(), keys);
        actions.push_back(*row.action);
        break;
      case Row::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(row.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        fill(GTK_MENU_SHELL(submenu), row.children, actions, keys);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
    }
    gtk_menu_shell_append(shell, widget);
  }
}

void refresh(Tray& tray) {
  auto print = fingerprint(*tray.state);
  if (tray.shown_print && *tray.shown_print == print) return;
  auto rows = menu(read_inputs(*tray.state));
  // Stored before the rows are compared, so a state change that leaves the menu the same is not
  // computed again at the next poll.
  tray.shown_print = std::move(print);
  if (rows == tray.shown_rows) return;
  // The returned list is a copy, so destroying the children does not disturb the walk; g_list_free
  // frees only the list's nodes.
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu));
  for (GList* child = children; child != nullptr; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  std::vector<Action> actions;
  fill(GTK_MENU_SHELL(tray.menu), rows, actions, tray.keys);
  gtk_widget_show_all(tray.menu);
  // Replaced in the same main-loop step as the rows, so no click handler runs in between with an
  // index meant for the other list.
  set_actions(std::move(actions));
  tray.shown_rows = std::move(rows);
}

void show_icon(Tray& tray) {
  const auto icon = icon_name(*tray.state);
  if (icon == tray.shown_icon) return;
  const bool recording = icon == kRecordingIcon;
  app_indicator_set_icon_full(tray.indicator, std::string(icon).c_str(), recording ? "Vocira, recording" : "Vocira");
  tray.shown_icon = icon;
}

gboolean on_poll(gpointer) {
  if (installed != nullptr) {
    show_icon(*installed);
    refresh(*installed);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install(AppHandle& app, std::shared_ptr<AppState> state) {
  if (!shell::on_main_thread()) {
    tray_log()->error("the menu-bar item can only be made on the main thread");
    return;
  }
  // A second call keeps the first app and state and changes nothing.
  if (installed != nullptr) return;
  installed = new Tray;
  installed->app = &app;
  installed->state = std::move(state);
  installed->indicator =
      app_indicator_new(kIndicatorId, std::string(kIdleIcon).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The panel finds our icons there when they are not installed in its theme.
  if (auto dir = shell::icons::own_theme_dir()) app_indicator_set_icon_theme_path(installed->indicator, dir->c_str());
  app_indicator_set_title(installed->indicator, "Vocira");
  show_icon(*installed);
  installed->menu = gtk_menu_new();
  installed->keys = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(installed->menu), installed->keys);
  // Needs the menu and the accelerator group made above, and fills the menu before the indicator
  // receives it.
  refresh(*installed);
  app_indicator_set_menu(installed->indicator, GTK_MENU(installed->menu));
  app_indicator_set_status(installed->indicator, APP_INDICATOR_STATUS_ACTIVE);
  installed->poll = g_timeout_add(kPollMs, on_poll, nullptr);
}

void stop_updates() {
  // The zeroed id makes a second call do nothing, as g_source_remove expects the id of a source
  // that still exists.
  if (installed == nullptr || installed->poll == 0) return;
  g_source_remove(installed->poll);
  installed->poll = 0;
}

}  // namespace vocira_desktop_lib::tray
