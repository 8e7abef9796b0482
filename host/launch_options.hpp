#pragma once
// How this run of the window was asked for on the command line.
#include <string>

#include <optional>
#include <string>

namespace kelvane {

enum class PanelSource {
  EmbeddedAssets,  // the asset table compiled into the executable (normal runs)
  DevServer,       // Vite's dev server on the local machine (development runs)
};

struct LaunchOptions {
  PanelSource panelSource = PanelSource::EmbeddedAssets;
  bool automation = false;  // accept a WebDriver session (end-to-end tests)
  std::string songPath;     // a song file to open once the panel is up (`kelvane FILE`); absolute
  // The sound output for this run only (settings.ini keeps the user's own choice).
  std::optional<std::string> outputDevice;
  std::optional<unsigned> outputBuffer, outputRate;
};

}  // namespace kelvane
