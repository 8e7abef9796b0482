// `kelvane-window`: the drum machine's window, started by `kelvane` with its own arguments.
#include "host/command_line.hpp"
#include "host/run.hpp"

#include <csignal>

int main(int argc, char** argv) {
  // A file that may grow no further (a size limit) fails its write with an error the user is
  // shown, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  kelvane::LaunchOptions launch;
  if (const auto status = kelvane::readWindowOptions(argc, argv, launch)) return *status;
  return kelvane::run(launch);
}
