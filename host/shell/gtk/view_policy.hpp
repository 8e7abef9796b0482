#pragma once
// What the program's web views (the panel, the guide) allow: only the app's own origin, no new
// windows, no browser menu on a right click.
#include <webkit2/webkit2.h>

#include "host/shell/gtk/shell_state.hpp"

namespace kelvane::shell::gtk {

// Holds `view` to `state`'s page origin and takes its context menu away.
void keepToOwnPages(WebKitWebView* view, ShellState& state);

}  // namespace kelvane::shell::gtk
