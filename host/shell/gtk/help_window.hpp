#pragma once

#include "host/shell/gtk/shell_state.hpp"

#include <string>

namespace kelvane::shell::gtk {

// The user guide's address on the panel's own origin.
std::string guideUrl(const ShellState& state);

// Shows the user guide in a window of its own beside the panel, or raises it when it is open.
// It closes with window `main`, with Escape or Ctrl+W.
void showHelp(ShellState& state);

}  // namespace kelvane::shell::gtk
