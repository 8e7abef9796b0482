// The companion program that runs `kelvane play` and `kelvane midi`: the only command-line program
// that loads the sound device's and MIDI's libraries. `kelvane` starts it with its own arguments ("play", then the options).
#include "cli/midi_command.h"
#include "cli/play_command.h"

#include <cstring>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "play") == 0) return kelvane::cli::runPlayCommand(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "midi") == 0) return kelvane::cli::runMidiCommand(argc - 1, argv + 1);
  std::fprintf(stderr, "kelvane-play: run it as `kelvane play ...` or `kelvane midi ...`\n");
  return 2;
}
