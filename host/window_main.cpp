// `kelvane-window`: the drum machine's window, started by `kelvane` with its own arguments.
#include "host/command_line.hpp"
#include "host/run.hpp"

int main(int argc, char** argv) {
  kelvane::LaunchOptions launch;
  if (const auto status = kelvane::readWindowOptions(argc, argv, launch)) return *status;
  return kelvane::run(launch);
}
