#pragma once

#include <gtk/gtk.h>

namespace kelvane::shell::gtk {

// Shows GTK's keyboard shortcuts window for the program (the menus' keys and the panel's),
// or raises it when it is open. It closes with Escape and with window `parent`.
void showShortcuts(GtkWindow* parent);

}  // namespace kelvane::shell::gtk
