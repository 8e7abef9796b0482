#pragma once
// The command line, read before any window exists. Subcommands ("kelvane NAME ...") run instead
// of the window; the remaining options only change how the window starts.

#include "host/launch_options.hpp"

#include <optional>

namespace kelvane {

// Returns the exit status when the command line was answered without the window (--help,
// --version, a subcommand, a usage error); otherwise fills `launch` and returns nothing.
std::optional<int> runCommandLine(int argc, char** argv, LaunchOptions& launch);

}  // namespace kelvane
