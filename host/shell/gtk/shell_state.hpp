#pragma once
// What the GTK shell's parts share. Lives as long as the application; touched on the main thread only.

#include "host/app_config.hpp"
#include "host/assets/asset_table.hpp"
#include "host/launch_options.hpp"
#include "host/shell/render_results.hpp"
#include "instruments/metal_list.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace kelvane::shell::gtk {

class SongDocument;
class MidiLink;
class SoundOutput;
}  // namespace kelvane::shell::gtk
namespace kelvane::bridge {
class PanelBridge;
}  // namespace kelvane::bridge
namespace kelvane::shell::gtk {

struct ShellState {
  const AppConfig& config;
  const AssetTable& assets;
  LaunchOptions launch;

  GtkApplication* application = nullptr;
  WebKitWebContext* webContext = nullptr;
  GtkWindow* window = nullptr;      // window `main`, null before it opens and after it closed
  WebKitWebView* webView = nullptr;
  bool fullscreen = false;
  int exitStatus = 0;
  // The song's files: open, save, export, recovery. Lives as long as the application.
  SongDocument* document = nullptr;
  // The sound output: the user's choice, the device, the live context's output. Lives as long as
  // the application.
  SoundOutput* sound = nullptr;
  // The window's live song, its history and transport, while the window is open.
  bridge::PanelBridge* bridge = nullptr;
  // The window's MIDI ports, while the window's bridge exists.
  MidiLink* midi = nullptr;
  // The program's one metal list (the page's kelvane.METAL_HZ): the page's bridge replaces it, live
  // play follows it, the page's renders and Export Audio take a copy of it.
  audio::MetalList metalList;
  // Samples the page's renders made, until it fetches them from the asset scheme.
  RenderResults renderResults;

  // Where the panel comes from for this run, and the only origin the web view may show.
  std::string pageUrl() const;
  std::string pageOrigin() const;
};

}  // namespace kelvane::shell::gtk
