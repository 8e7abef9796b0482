// `kelvane`: runs the offline subcommands itself and hands the window and live play to their
// companion programs, so a render starts without loading the window's or the sound device's
// libraries.
#include "cli/command_line.h"
#include "host/command_line.hpp"
#include "host/companion_program.hpp"

int main(int argc, char** argv) {
  if (argc >= 2) {
    if (const auto* subcommand = kelvane::cli::findSubcommand(argv[1])) {
      if (subcommand->run) return subcommand->run(argc - 1, argv + 1);
      return kelvane::runCompanion(subcommand->program, argv);
    }
  }
  // Checked here too, so that --help, --version and a mistyped option are answered at once.
  kelvane::LaunchOptions launch;
  if (const auto status = kelvane::readWindowOptions(argc, argv, launch)) return *status;
  return kelvane::runCompanion("kelvane-window", argv);
}
