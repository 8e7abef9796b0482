/*
 * Holds the table of subcommands and finds a row by exact, case-sensitive name. A row has either a
 * function to run or a companion program's name, so callers must test `run` for null first.
 */
#include "cli/command_line.h"

#include "cli/render_command.h"
#include "cli/song_command.h"

namespace kelvane::cli {

// Built on the first call and kept until exit, so the pointers findSubcommand returns stay valid.
const std::vector<Subcommand>& subcommands() {
  // To add a subcommand, add a row.
  static const std::vector<Subcommand> all = {
      {"render", "render a song, a note list or the demo to a sound file (WAV, FLAC, Ogg, ...)", runRenderCommand, {}},
      {"play", "play a song (or the demo) live through the sound output", nullptr, "kelvane-play"},
      {"midi", "list the MIDI ports (--list) that `play --midi-in` / `--midi-out` connect to", nullptr, "kelvane-play"},
      {"song", "print a song as JSON to start from (--demo: the demonstration song)", runSongCommand, {}},
  };
  return all;
}

const Subcommand* findSubcommand(std::string_view name) {
  for (const Subcommand& subcommand : subcommands())
    if (subcommand.name == name) return &subcommand;
  return nullptr;
}

}  // namespace kelvane::cli
