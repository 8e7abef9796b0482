// The companion program that runs `kelvane play`: the only command-line program that loads the
// sound device's libraries. `kelvane` starts it with its own arguments ("play", then the options).
#include "cli/play_command.h"

#include <cstring>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "play") != 0) {
    std::fprintf(stderr, "kelvane-play: run it as `kelvane play ...`\n");
    return 2;
  }
  return kelvane::cli::runPlayCommand(argc - 1, argv + 1);
}
