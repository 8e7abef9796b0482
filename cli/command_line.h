#pragma once
// The program's subcommands ("kelvane render ..."), for whichever entry point runs them.
#include <optional>

namespace kelvane::cli {

// Runs the subcommand that argv[1] names and returns its exit status, or nullopt when argv[1]
// names no subcommand handled here (the caller then goes on, e.g. to open the window).
std::optional<int> runCommandLine(int argc, char** argv);

}  // namespace kelvane::cli
