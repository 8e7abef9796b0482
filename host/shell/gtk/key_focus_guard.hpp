#pragma once

namespace kelvane::shell::gtk {

// GTK's file chooser moves the keyboard focus to its location entry on Ctrl+L before that entry
// is realized, and a key event reaching a widget in that state makes GTK print a critical
// warning. Installed once, after gtk_init: every key event first realizes the focus widget of
// its window when it is not yet, and is dropped when it still cannot be delivered.
void guardKeysToUnrealizedFocus();

}  // namespace kelvane::shell::gtk
