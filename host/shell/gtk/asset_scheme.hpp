#pragma once

#include "host/shell/gtk/shell_state.hpp"

namespace kelvane::shell::gtk {

// Answers the web view's requests under the asset scheme from the asset table, and those for render
// results (render_results.hpp) from the shell's store; tells the engine that the scheme is secure
// and CORS-enabled.
void registerAssetScheme(ShellState& state);

}  // namespace kelvane::shell::gtk
