#include "host/command_line.hpp"

#include "cli/command_line.h"

#include "host/app_config.hpp"

#include <iomanip>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
namespace {

void printHelp(std::ostream& out) {
  const auto& id = kAppConfig.identity;
  out << "usage: " << id.packageName << " [OPTIONS]          open the drum machine's window\n";
  for (const auto& command : cli::subcommands()) {
    const std::string invocation = std::string(command.name) + " ...";
    out << "       " << id.packageName << ' ' << std::left << std::setw(14) << invocation << command.summary << '\n';
  }
  out << "\noptions:\n"
         "  --help         show this help and exit\n"
         "  --version      show the version and exit\n"
         "  --dev-server   load the panel from the Vite dev server at "
      << kAppConfig.devServer.url
      << "\n                 (start it first with `npm run dev`) instead of the built-in copy\n"
         "  --automation   accept a WebDriver session (used by the end-to-end tests)\n";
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
    } else {
      std::cerr << kAppConfig.identity.packageName << ": unknown "
                << (arg.starts_with('-') ? "option" : "command") << " '" << arg << "'; see "
                << kAppConfig.identity.packageName << " --help\n";
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace kelvane
