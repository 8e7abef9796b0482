#pragma once
// The application's compiled-in configuration: who it is and the one window it opens.
// There is no settings file; everything here is fixed when the program is built.

#include <string_view>

namespace kelvane {

struct AppIdentity {
  std::string_view productName;
  std::string_view version;
  int versionMajor;
  int versionMinor;
  int versionPatch;
  std::string_view identifier;
  std::string_view packageName;
  std::string_view description;
};

struct MainWindowSettings {
  std::string_view label;
  std::string_view title;
  std::string_view document;  // requested from the asset scheme
  int contentWidth;            // the web view's area; the menu bar sits above it
  int contentHeight;
  bool centred;
  bool resizable;
  bool fullscreenAtStart;
  bool maximisedAtStart;
};

// The asset scheme's name and fixed host form the page's origin, e.g. "kelvane://app".
struct AssetSchemeSettings {
  std::string_view scheme;
  std::string_view host;
  std::string_view origin;
};

// Development runs load the panel from Vite's dev server instead of the embedded table.
struct DevServerSettings {
  std::string_view url;
  std::string_view origin;
};

struct AppConfig {
  AppIdentity identity;
  MainWindowSettings mainWindow;
  AssetSchemeSettings assetScheme;
  DevServerSettings devServer;
};

inline constexpr AppConfig kAppConfig{
    .identity = {.productName = "KELVANE",
                 .version = "0.1.0",
                 .versionMajor = 0,
                 .versionMinor = 1,
                 .versionPatch = 0,
                 .identifier = "com.kelvane.app",
                 .packageName = "kelvane",
                 .description = "Synthesised drum machine"},
    .mainWindow = {.label = "main",
                   .title = "KELVANE",
                   .document = "index.html",
                   .contentWidth = 1280,
                   .contentHeight = 720,
                   .centred = true,
                   .resizable = true,
                   .fullscreenAtStart = false,
                   .maximisedAtStart = false},
    .assetScheme = {.scheme = "kelvane", .host = "app", .origin = "kelvane://app"},
    .devServer = {.url = "http://127.0.0.1:1420/", .origin = "http://127.0.0.1:1420"},
};

}  // namespace kelvane
