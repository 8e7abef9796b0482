// The main window's title from the song's file and its unsaved changes.

#include "host/shell/gtk/window_title.hpp"

#include <gtest/gtest.h>

namespace kelvane::shell::gtk {
namespace {

TEST(WindowTitle, NamesTheFileAndMarksUnsavedChanges) {
  struct Case {
    const char* path;
    bool unsaved;
    const char* title;
  };
  // Without a path the title is the bare application name. Otherwise ".json" goes, and then
  // ".kelvane" too, but no other suffix: "take.2.json" keeps "take.2". A suffix stays when
  // removing it would leave no name, as with ".json" and ".kelvane.json".
  const Case cases[] = {
      {"", false, "KELVANE"},
      {"", true, "KELVANE •"},
      {"/home/me/songs/mybeat.json", false, "mybeat — KELVANE"},
      {"/home/me/songs/mybeat.json", true, "mybeat — KELVANE •"},
      {"/tmp/take.2.json", false, "take.2 — KELVANE"},
      {"/home/me/songs/mybeat.kelvane.json", false, "mybeat — KELVANE"},
      {"/tmp/.kelvane.json", false, ".kelvane — KELVANE"},
      {"/tmp/no extension", true, "no extension — KELVANE •"},
      {"/tmp/.json", false, ".json — KELVANE"},
  };
  for (const Case& c : cases) EXPECT_EQ(windowTitle("KELVANE", c.path, c.unsaved), c.title) << c.path;
}

}  // namespace
}  // namespace kelvane::shell::gtk
