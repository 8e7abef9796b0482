/*
 * Creates the application and runs its event loop; if creation fails, the reason goes to standard
 * error and the exit status is 101 instead.
 */
#include "host/run.hpp"

#include "host/app_config.hpp"
#include "host/assets/asset_table.hpp"
#include "host/shell/shell.hpp"

#include <iostream>

namespace kelvane {

int run(const LaunchOptions& launch) {
  auto created = shell::createApplication(kAppConfig, embeddedAssets(), launch);
  if (auto* error = std::get_if<shell::ShellError>(&created)) {
    std::cerr << "error while running application: " << error->description << '\n';
    return 101;
  }
  return std::get<0>(created)->run();
}

}  // namespace kelvane
