#pragma once
// The Edit and Pattern menus: Undo / Redo with labels that say what they undo, Cut / Copy /
// Paste / Clear Pattern on the pattern the step buttons show (through the system clipboard, as
// song JSON text), Swing, and START / STOP.
#include "host/shell/gtk/shell_state.hpp"

namespace kelvane::shell::gtk {

// Adds the actions and their shortcuts to the application.
void installEditActions(ShellState& state);
// The Edit menu (its Undo / Redo section follows the history) and the Pattern menu.
GMenu* editMenu(ShellState& state);
GMenu* patternMenu();
// The song or its history changed: the labels, what is enabled and the Swing choice follow.
void showEditState(ShellState& state);
// A text field of the page has the keys: Space and the edit keys are its own.
bool typingText(const ShellState& state);
// START / STOP, as the panel's button does; a refusal goes to the message bar.
void toggleTransport(ShellState& state);

}  // namespace kelvane::shell::gtk
