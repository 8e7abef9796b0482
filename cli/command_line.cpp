#include "cli/command_line.h"

#include <string_view>

#include "cli/play_command.h"
#include "cli/render_command.h"
#include "cli/song_command.h"

namespace kelvane::cli {

namespace {
struct Subcommand {
  std::string_view name;
  std::string_view summary;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

// To add a subcommand, add a row.
constexpr Subcommand kSubcommands[] = {
    {"render", "render a song, a note list or the demo to a sound file (WAV, FLAC, Ogg, ...)", runRenderCommand},
    {"play", "play a song (or the demo) live through the sound output", runPlayCommand},
    {"song", "print a song as JSON to start from (--demo: the demonstration song)", runSongCommand},
};
}  // namespace

std::optional<int> runCommandLine(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  for (const Subcommand& subcommand : kSubcommands)
    if (argv[1] == subcommand.name) return subcommand.run(argc - 1, argv + 1);
  return std::nullopt;
}

std::vector<SubcommandSummary> subcommandSummaries() {
  std::vector<SubcommandSummary> all;
  for (const Subcommand& subcommand : kSubcommands) all.push_back({subcommand.name, subcommand.summary});
  return all;
}

}  // namespace kelvane::cli
