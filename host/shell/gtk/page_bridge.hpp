#pragma once
// The page <-> engine message bridge on the web view of window `main`: the page posts messages to
// window.webkit.messageHandlers.kelvane and gets a promise of the reply; the transport shows
// itself on the page through the document events 'kelvane:light-step' and 'kelvane:running'.

#include "host/shell/gtk/shell_state.hpp"

#include <string>

namespace kelvane::shell::gtk {

// Registers the message handler on the window's web view, with the live song and transport behind
// it; all of it is torn down when the window is destroyed. Returns an error description, or an
// empty string.
std::string connectPageBridge(ShellState& state);

}  // namespace kelvane::shell::gtk
