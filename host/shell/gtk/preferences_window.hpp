#pragma once
// Edit ▸ Preferences… (Ctrl+,): the sound output (system, device, buffer, sample rate), the latency
// that results and how the output is doing. A change applies at once. The devices are listed on a
// worker thread, as a slow sound server must not hold up the window.
#include "host/shell/gtk/shell_state.hpp"

#include <gio/gio.h>

namespace kelvane::shell::gtk {

// Adds app.preferences and its shortcut (Ctrl+,) to the application.
void installPreferences(ShellState& state);
// The Edit menu's section with Preferences….
GMenu* preferencesSection();

}  // namespace kelvane::shell::gtk
