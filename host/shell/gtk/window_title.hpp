#pragma once
// What the main window's title says about the song: its file and whether it changed since.

#include <string>
#include <string_view>

namespace kelvane::shell::gtk {

// "mybeat — KELVANE •" for mybeat.json with unsaved changes, "mybeat — KELVANE" once saved;
// a song from no file shows the product alone: "KELVANE", or "KELVANE •" once it changed.
// `filePath` is the song's file, empty for none.
std::string windowTitle(std::string_view product, std::string_view filePath, bool unsaved);

}  // namespace kelvane::shell::gtk
