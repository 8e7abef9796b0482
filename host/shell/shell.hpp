#pragma once
// The desktop shell: the platform's application object, event loop, menu bar, window and web
// view. Everything platform-specific lives behind this interface (GTK + WebKitGTK in gtk/); a
// macOS shell (AppKit + WKWebView) would be a sibling folder implementing the same two calls.
//
// The page <-> engine message bridge is registered on the web view's user content manager when
// the window opens (gtk/page_bridge.cpp) and answers only pages of the app's own origin; what it
// does with a message is platform-free (host/bridge/).

#include "host/app_config.hpp"
#include "host/assets/asset_table.hpp"
#include "host/launch_options.hpp"

#include <memory>
#include <string>
#include <variant>

namespace kelvane::shell {

struct ShellError {
  std::string description;
};

class Application {
 public:
  virtual ~Application() = default;

  // Starts the event loop on the calling (main) thread; when it is ready, opens the configured
  // window. Returns the exit status once the last window has closed or Quit was chosen. If the
  // window cannot be made, writes "Failed to setup app: " and the reason to standard error and
  // returns a failure status.
  virtual int run() = 0;
};

// Sets the application up and installs its menu bar; shows nothing yet. The asset table must
// outlive the application.
std::variant<std::unique_ptr<Application>, ShellError> createApplication(const AppConfig& config,
                                                                          const AssetTable& assets,
                                                                          const LaunchOptions& launch);

}  // namespace kelvane::shell
