#include "host/command_line.hpp"
#include "host/run.hpp"

int main(int argc, char** argv) {
  kelvane::LaunchOptions launch;
  if (const auto status = kelvane::runCommandLine(argc, argv, launch)) return *status;
  return kelvane::run(launch);
}
