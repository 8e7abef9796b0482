/*
 * Reads the window's arguments from left to right into the launch options. An argument that asks
 * for help or the version, or that cannot be used, ends the reading at once with an exit status: 0
 * for an answer on standard output, 2 for a usage error on standard error. The first argument that
 * settles the matter therefore wins, and launch may already hold the options read before it. An
 * empty result means that the window should open.
 */
#include "host/command_line.hpp"

#include "cli/command_line.h"

#include "host/app_config.hpp"

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
namespace {

void printHelp(std::ostream& out) {
  const auto& id = kAppConfig.identity;
  out << "usage: " << id.packageName << " [OPTIONS] [SONG]   open the drum machine's window (with the song file SONG)\n";
  for (const auto& command : cli::subcommands()) {
    const std::string invocation = std::string(command.name) + " ...";
    // The width holds for the next item only, so it pads the invocation: "play ..." is 8
    // characters and gets 6 spaces, which lines up the summaries.
    out << "       " << id.packageName << ' ' << std::left << std::setw(14) << invocation << command.summary << '\n';
  }
  out << "\noptions:\n"
         "  --help         show this help and exit\n"
         "  --version      show the version and exit\n"
         "  --dev-server   load the panel from the Vite dev server at "
      << kAppConfig.devServer.url
      << "\n                 (start it first with `npm run dev`) instead of the built-in copy\n"
         "  --automation   accept a WebDriver session (used by the end-to-end tests)\n"
         "  --device NAME  play through this output for this run (`kelvane play --list-devices` names them)\n"
         "  --buffer N     the device's buffer for this run, 64 to 4096 frames\n"
         "  --rate HZ      the device's sample rate for this run, when it offers it\n";
}

// A mistyped command is said at once; a file that is there goes to the window, which says why
// when it is no song.
bool isSongFileToOpen(std::string_view arg) {
  // The error_code overloads report a failed lookup as a value, so a path that cannot be examined
  // does not throw. Whatever exists and is not a directory passes.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(arg), error) &&
         !std::filesystem::is_directory(std::filesystem::path(arg), error);
}

}  // namespace

std::optional<int> readWindowOptions(int argc, char** argv, LaunchOptions& launch) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printHelp(std::cout);
      return 0;
    }
    if (arg == "--version") {
      std::cout << kAppConfig.identity.productName << ' ' << kAppConfig.identity.version << '\n';
      return 0;
    }
    if (arg == "--dev-server") {
      launch.panelSource = PanelSource::DevServer;
    } else if (arg == "--automation") {
      launch.automation = true;
    } else if (!arg.starts_with('-') && launch.songPath.empty() && isSongFileToOpen(arg)) {
      // Absolute, so the title, Save and the recovery file name it whatever the folder.
      std::error_code error;
      // The file system's failure to give a current folder is not fatal: the path is then kept as
      // typed. Otherwise dots are folded by text alone, so /a/../b.json becomes /b.json.
      const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(arg), error);
      launch.songPath = error ? std::string(arg) : absolute.lexically_normal().string();
    } else if (arg == "--device" || arg == "--buffer" || arg == "--rate") {
      if (i + 1 >= argc) {
        std::cerr << kAppConfig.identity.packageName << ": " << arg << " needs a value; see "
                  << kAppConfig.identity.packageName << " --help\n";
        return 2;
      }
      // Takes the next argument whatever it looks like, even one that starts with a dash, and
      // moves i past it.
      const std::string value = argv[++i];
      if (arg == "--device") {
        launch.outputDevice = value;
        continue;
      }
      const bool buffer = arg == "--buffer";
      // Both numeric options share the parsing below and differ only in these bounds, which are
      // themselves allowed values.
      const unsigned long least = buffer ? 64 : 8000, most = buffer ? 4096 : 384000;
      char* end = nullptr;
      const unsigned long number = std::strtoul(value.c_str(), &end, 10);
      // strtoul accepts more than is wanted here. For "48k" it stops at the k, so end is not at
      // the terminator; for "-1" it would wrap to a huge number, hence the look at the first
      // character. A number too large for the type comes back as ULONG_MAX, which is above either
      // upper bound.
      if (value.empty() || *end != '\0' || value[0] == '-' || number < least || number > most) {
        std::cerr << kAppConfig.identity.packageName << ": " << arg << " " << value << ": expected a whole number from "
                  << least << " to " << most << (buffer ? " (frames)" : " (Hz)") << '\n';
        return 2;
      }
      (buffer ? launch.outputBuffer : launch.outputRate) = static_cast<unsigned>(number);
    } else {
      std::cerr << kAppConfig.identity.packageName << ": ";
      // The order picks the message: once a song is set, a further plain word is told off as a
      // second song, whether or not such a file exists.
      if (arg.starts_with('-'))
        std::cerr << "unknown option '" << arg << "'";
      else if (!launch.songPath.empty())
        std::cerr << "one song file at a time: '" << arg << "' after '" << launch.songPath << "'";
      else
        std::cerr << "'" << arg << "' is neither a command nor a file to open";
      std::cerr << "; see " << kAppConfig.identity.packageName << " --help\n";
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace kelvane
