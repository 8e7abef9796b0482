#pragma once

#include "host/launch_options.hpp"

namespace kelvane {

// Opens the application with its compiled-in configuration and runs it until the window is
// closed or Quit is chosen; returns the process's exit status (0 then, 101 or 1 on failure).
int run(const LaunchOptions& launch);

}  // namespace kelvane
