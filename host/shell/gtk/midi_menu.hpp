#pragma once
// The MIDI menu: the input port read besides "KELVANE in", the output port (none, "KELVANE out"
// alone, or another program's port too), the channel (all, or one of sixteen) and the sync
// (internal: the song's tempo; external: the MIDI clock coming in). The ports are listed again
// each time the menu opens, so a keyboard plugged in later is there. Every choice is applied at
// once and kept in settings.ini.
#include <gtk/gtk.h>

#include "host/shell/gtk/shell_state.hpp"

namespace kelvane::shell::gtk {

inline constexpr char kMidiMenuLabel[] = "_MIDI";

// Adds the menu's actions to the application (their states from settings.ini) and returns it.
GMenu* midiMenu(ShellState& state);

// Lists the ports again whenever the menu bar's MIDI item is selected (before its menu opens).
void watchMidiMenu(GtkWidget* bar, ShellState& state);

}  // namespace kelvane::shell::gtk
