/*
 * Shows the program's keys in GTK's own shortcuts window. A static table of groups is turned into
 * GtkBuilder XML, the builder makes the window from it, and a file-wide pointer keeps the program
 * to one such window at a time. The table is for display only and binds no keys, so a key changed
 * elsewhere has to be changed here too.
 */
#include "host/shell/gtk/shortcuts_window.hpp"

#include <string>

namespace kelvane::shell::gtk {
namespace {

GtkWidget* openWindow = nullptr;  // the one shortcuts window, cleared by GTK when it goes

// One row of the window. A null subtitle leaves out the second line of text.
struct Shortcut {
  const char* keys;  // in GtkAccelLabel's form; several keys separated by spaces
  const char* title;
  const char* subtitle = nullptr;
};

// Holds one titled block; groups and rows appear in the order written here.
struct Group {
  const char* title;
  std::initializer_list<Shortcut> shortcuts;
};

// What the menus' accelerators are (menu_bar.cpp, song_document.cpp) and what the panel's
// controls answer to.
const Group kGroups[] = {
    {"Songs",
     {{"<Primary>n", "New song"},
      {"<Primary>o", "Open a song"},
      {"<Primary>s", "Save the song"},
      {"<Primary><Shift>s", "Save the song under another name"},
      {"<Primary>e", "Export audio"},
      {"<Primary><Shift>e", "Export MIDI"},
      {"<Primary>i", "Import MIDI"}}},
    {"Playing and editing",
     {{"space", "START / STOP, from anywhere in the window"},
      {"<Primary>z", "Undo"},
      {"<Primary><Shift>z <Primary>y", "Redo"},
      {"<Primary>x <Primary>c <Primary>v", "Cut, copy or paste the pattern the steps show"},
      {"<Primary>Delete", "Clear the pattern the steps show"}}},
    {"Window",
     {{"F1", "Help"},
      {"<Primary>question", "Keyboard shortcuts"},
      {"<Primary>comma", "Preferences: the sound output"},
      {"F11", "Full screen"},
      {"<Primary>w", "Close the window"},
      {"<Primary>q", "Quit"}}},
    {"Knobs (the focused knob)",
     {{"Up Down", "One step up or down", "Or a notch of the wheel; with Shift, a tenth"},
      {"Home End", "All the way down or up", "A double-click resets the knob"},
      {"Tab", "The next control"}}},
    {"Tempo",
     {{"Up Down", "1 BPM faster or slower (on TEMPO)"},
      {"<Shift>Up <Shift>Down", "A tenth of a BPM"},
      {"Return", "Type a tempo (on the readout)"},
      {"t", "Tap tempo (the last four taps)"}}},
    {"Buttons",
     {{"Return", "Press the focused button"}}},
};

// Accelerators contain angle brackets, which would break the XML: "<Primary>n" becomes
// "&lt;Primary&gt;n". GLib allocates the escaped text, so it is copied and then freed.
std::string escaped(const char* text) {
  gchar* markup = g_markup_escape_text(text, -1);
  std::string result = markup;
  g_free(markup);
  return result;
}

// Nests window, section, groups and shortcuts, each child closed before its parent. The id
// 'shortcuts' is the one showShortcuts() looks up.
std::string builderXml() {
  std::string xml =
      "<interface>"
      "<object class='GtkShortcutsWindow' id='shortcuts'><property name='modal'>0</property>"
      "<child><object class='GtkShortcutsSection'><property name='visible'>1</property>"
      "<property name='section-name'>kelvane</property><property name='max-height'>12</property>";
  for (const Group& group : kGroups) {
    xml += "<child><object class='GtkShortcutsGroup'><property name='visible'>1</property><property name='title'>" +
           escaped(group.title) + "</property>";
    for (const Shortcut& shortcut : group.shortcuts) {
      xml += "<child><object class='GtkShortcutsShortcut'><property name='visible'>1</property>"
             "<property name='accelerator'>" +
             escaped(shortcut.keys) + "</property><property name='title'>" + escaped(shortcut.title) + "</property>";
      // A std::string must not be made from a null pointer, so a missing subtitle is skipped.
      if (shortcut.subtitle)
        xml += "<property name='subtitle'>" + escaped(shortcut.subtitle) + "</property>";
      xml += "</object></child>";
    }
    xml += "</object></child>";
  }
  xml += "</object></child></object></interface>";
  return xml;
}

}  // namespace

void showShortcuts(GtkWindow* parent) {
  if (openWindow) {
    gtk_window_present(GTK_WINDOW(openWindow));
    return;
  }
  // The length -1 tells GTK that the text ends in a null character.
  GtkBuilder* builder = gtk_builder_new_from_string(builderXml().c_str(), -1);
  // The builder lends this pointer and gives no reference of its own to the caller.
  GtkWidget* window = GTK_WIDGET(gtk_builder_get_object(builder, "shortcuts"));
  gtk_window_set_title(GTK_WINDOW(window), "Keyboard Shortcuts");
  // Without a parent the window stands alone and is not closed along with another.
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  openWindow = window;
  // GObject sets openWindow to null when the window is finalized, so the next call builds a new
  // one and does not present a dead pointer.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&openWindow));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  g_object_unref(builder);  // the window is GTK's, as every top-level window is
}

}  // namespace kelvane::shell::gtk
