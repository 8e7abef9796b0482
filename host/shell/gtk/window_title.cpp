#include "host/shell/gtk/window_title.hpp"

#include <filesystem>

namespace kelvane::shell::gtk {

std::string windowTitle(std::string_view product, std::string_view filePath, bool unsaved) {
  std::string title;
  if (!filePath.empty()) {
    // The name a user gave the song; the folder and the ".json" every song has say nothing.
    std::string name = std::filesystem::path(filePath).stem().string();
    // Nor does the ".kelvane" of a name the song's file type is known by ("mybeat.kelvane.json").
    if (name.size() > 8 && name.ends_with(".kelvane")) name.resize(name.size() - 8);
    if (name.empty()) name = std::filesystem::path(filePath).filename().string();
    if (!name.empty()) title = name + " — ";
  }
  title += product;
  if (unsaved) title += " •";
  return title;
}

}  // namespace kelvane::shell::gtk
