/*
 * Stands in front of GTK's event dispatch: handleEvent receives each GDK event, drops key events
 * that focusCanTakeKeys refuses, and hands the rest to GTK.
 */
#include "host/shell/gtk/key_focus_guard.hpp"

#include <gtk/gtk.h>

namespace kelvane::shell::gtk {
namespace {

// True when a key event may go on to GTK.
bool focusCanTakeKeys(GdkEvent* event) {
  if (!event->any.window) return true;
  gpointer owner = nullptr;
  gdk_window_get_user_data(event->any.window, &owner);
  if (!owner || !GTK_IS_WIDGET(owner)) return true;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(owner));
  if (!GTK_IS_WINDOW(toplevel)) return true;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
  if (!focus || gtk_widget_get_realized(focus)) return true;
  // A hidden focus widget is not realized, so its key is dropped.
  if (gtk_widget_get_visible(focus) && gtk_widget_get_realized(toplevel)) gtk_widget_realize(focus);
  return gtk_widget_get_realized(focus);
}

void handleEvent(GdkEvent* event, gpointer) {
  const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  if (key && !focusCanTakeKeys(event)) return;
  // This handler replaces GTK's own, so an event not forwarded here never reaches a widget.
  gtk_main_do_event(event);
}

}  // namespace

void guardKeysToUnrealizedFocus() { gdk_event_handler_set(handleEvent, nullptr, nullptr); }

}  // namespace kelvane::shell::gtk
