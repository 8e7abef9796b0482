#pragma once
// The window's command line: the options that change how the window starts, and the answers given
// without it (--help, --version, a usage error). Subcommands are dispatched before this (main.cpp).

#include "host/launch_options.hpp"

#include <optional>

namespace kelvane {

// Returns the exit status when the command line was answered without the window; otherwise fills
// `launch` and returns nothing.
std::optional<int> readWindowOptions(int argc, char** argv, LaunchOptions& launch);

}  // namespace kelvane
