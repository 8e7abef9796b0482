#pragma once

#include "host/shell/gtk/shell_state.hpp"

namespace kelvane::shell::gtk {

// Adds the menu bar's actions and shortcuts to the application and returns the menu model
// (application menu, File, Edit, View, Window, Help). Needs a registered application.
GMenuModel* installMenuBar(ShellState& state);

}  // namespace kelvane::shell::gtk
