/*
 * Replaces the running process with a sibling executable, found relative to this program's real
 * location and not through PATH or the current folder. It returns only on failure, with an exit
 * status in the shell's manner: 126 when the program was found but could not be started, 127 when
 * it was not found.
 */
#include "host/companion_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace kelvane {
namespace fs = std::filesystem;

int runCompanion(std::string_view name, char** argv) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cerr << "kelvane: cannot find this program's own file: " << error.message() << '\n';
    return 127;
  }
  // Installed: bin/kelvane and libexec/kelvane/NAME; in the build tree the two sit side by side.
  const fs::path dir = self.parent_path();
  const std::vector<fs::path> places = {dir / ".." / "libexec" / "kelvane" / name, dir / name};
  for (const fs::path& program : places) {
    if (access(program.c_str(), X_OK) != 0) continue;
    argv[0] = const_cast<char*>(program.c_str());
    // On success execv does not return, so the lines after it run only on failure, while errno
    // still holds the cause.
    execv(program.c_str(), argv);
    std::cerr << "kelvane: cannot start " << program.string() << ": " << std::strerror(errno) << '\n';
    return 126;
  }
  std::cerr << "kelvane: " << name << " is missing: it belongs in " << places[0].lexically_normal().string()
            << " or " << places[1].string() << "; reinstall KELVANE\n";
  return 127;
}

}  // namespace kelvane
