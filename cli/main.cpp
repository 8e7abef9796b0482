// A stand-alone entry point for the subcommands, without the window.
#include <cstdio>

#include "cli/command_line.h"

// Hands the arguments to runCommandLine and exits with the status it gives; when it gives none,
// prints the usage to stderr and exits with 2. An argc of 0 leaves no argv[0] to print, hence the
// fallback name.
int main(int argc, char** argv) {
  if (auto status = kelvane::cli::runCommandLine(argc, argv)) return *status;
  std::fprintf(stderr, "usage: %s render [--events FILE | --song FILE | --demo] [--seconds S] [--format wav|f32]\n"
                       "       [--bits 16|24|32] [--seed N] -o FILE\n"
                       "       %s play [--song FILE] [--seconds S] [--capture FILE.wav]\n"
                       "       %s render --help\n", argc > 0 ? argv[0] : "kelvane-cli", argc > 0 ? argv[0] : "kelvane-cli",
               argc > 0 ? argv[0] : "kelvane-cli");
  return 2;
}
