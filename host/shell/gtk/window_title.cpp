#include "host/shell/gtk/window_title.hpp"

#include <filesystem>

namespace kelvane::shell::gtk {

std::string windowTitle(std::string_view product, std::string_view filePath, bool unsaved) {
  std::string title;
  if (!filePath.empty()) {
    // The name a user gave the song; the folder and the ".json" every song has say nothing.
    std::string name = std::filesystem::path(filePath).stem().string();
    if (name.empty()) name = std::filesystem::path(filePath).filename().string();
    if (!name.empty()) title = name + " — ";
  }
  title += product;
  if (unsaved) title += " •";
  return title;
}

}  // namespace kelvane::shell::gtk
