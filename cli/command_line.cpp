#include "cli/command_line.h"

#include <string_view>

#include "cli/play_command.h"
#include "cli/render_command.h"

namespace kelvane::cli {

namespace {
struct Subcommand {
  std::string_view name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

constexpr Subcommand kSubcommands[] = {
    {"render", runRenderCommand},
    {"play", runPlayCommand},
};
}  // namespace

std::optional<int> runCommandLine(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  for (const Subcommand& subcommand : kSubcommands)
    if (argv[1] == subcommand.name) return subcommand.run(argc - 1, argv + 1);
  return std::nullopt;
}

}  // namespace kelvane::cli
