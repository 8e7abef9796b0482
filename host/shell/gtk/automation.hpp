#pragma once

#include "host/shell/gtk/shell_state.hpp"

namespace kelvane::shell::gtk {

// Lets WebKit's WebDriver drive the program: the WebDriver session is given window `main`'s web
// view (the program never opens another). Only for runs started with --automation.
void allowAutomation(ShellState& state);

}  // namespace kelvane::shell::gtk
