#pragma once

#include "host/shell/gtk/shell_state.hpp"

#include <string>

namespace kelvane::shell::gtk {

// Opens window `main`: the menu bar above a web view of the configured size, centred, showing the
// panel. Returns an error description, or an empty string when the window is up.
std::string openMainWindow(ShellState& state, GMenuModel* menuBar);

}  // namespace kelvane::shell::gtk
