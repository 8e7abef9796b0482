#pragma once
// A message across the top of the main window, above the panel: one at a time, never in the way
// of playing (no dialog to answer), with buttons of its own and a close button. A new message
// replaces the one shown. Each message is also written to standard error.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvane::shell::gtk {

class MessageBar {
 public:
  struct Button {
    std::string label;  // with a mnemonic: "_Reopen Last Session"
    std::function<void()> pressed;
  };

  MessageBar();
  ~MessageBar();
  MessageBar(const MessageBar&) = delete;
  MessageBar& operator=(const MessageBar&) = delete;

  // The slot the window packs above the panel; empty (and taking no room) while nothing is shown.
  GtkWidget* widget() const { return slot_; }

  // A button closes the message after it has run.
  void show(GtkMessageType type, const std::string& text, std::vector<Button> buttons = {});
  void close();
  // The message shown, or empty.
  const std::string& text() const { return text_; }

 private:
  static void responded(GtkInfoBar* bar, gint response, gpointer self);

  GtkWidget* slot_;
  GtkWidget* bar_ = nullptr;
  std::string text_;
  std::vector<Button> buttons_;
};

}  // namespace kelvane::shell::gtk
