#pragma once
// The program's subcommands ("kelvane render ..."), for whichever entry point runs them.
#include <string_view>
#include <vector>

namespace kelvane::cli {

struct Subcommand {
  std::string_view name;
  std::string_view summary;  // one line for the program's --help
  // Runs it in this process (argv[0] is the subcommand's name); null when it runs in a companion
  // program of its own, so that only that program loads what it needs (the sound device's
  // libraries for `play`).
  int (*run)(int argc, char** argv);
  std::string_view program;  // the companion program, when `run` is null
};

// Every subcommand, in the order --help lists them.
const std::vector<Subcommand>& subcommands();
// The subcommand called `name`, or null.
const Subcommand* findSubcommand(std::string_view name);

}  // namespace kelvane::cli
