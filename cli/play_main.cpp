// Stand-in entry until the command-line table lands: `kelvane-cli play ...`.
#include <cstdio>
#include <cstring>

#include "cli/play_command.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "play") == 0) return kelvane::cli::runPlayCommand(argc - 1, argv + 1);
  std::fprintf(stderr, "usage: %s play [--song FILE] [--seconds S] [--capture FILE.wav]\n", argv[0]);
  return 2;
}
