/*
 * Builds the menu bar as a GMenu model and registers the actions its own handlers serve.
 * installMenuBar adds kActions to the application, lets the edit and preferences code add theirs,
 * binds the keys, then assembles the menus. An item carries only an action name; choosing it makes
 * GTK look the name up and call the handler, which gets the ShellState as its data. The actions
 * belong to the application and outlast the main window, so handlers that act on the window or its
 * web view test the pointer first.
 */
#include "host/shell/gtk/menu_bar.hpp"
#include "host/shell/gtk/midi_menu.hpp"

#include "host/shell/gtk/edit_menu.hpp"
#include "host/shell/gtk/preferences_window.hpp"
#include "host/shell/gtk/help_window.hpp"
#include "host/shell/gtk/shortcuts_window.hpp"
#include "host/shell/gtk/song_document.hpp"

#include <chrono>
#include <ctime>
#include <string>

namespace kelvane::shell::gtk {
namespace {

ShellState& stateOf(gpointer data) { return *static_cast<ShellState*>(data); }

// Does nothing once the main window is destroyed, because its destroy handler sets webView to
// null.
void editWebView(ShellState& state, const char* command) {
  if (state.webView) webkit_web_view_execute_editing_command(state.webView, command);
}

GtkWidget* openAbout = nullptr;  // the one About dialog, cleared by GTK when it goes

// Idle callback that owns the reference aboutLink took. The user may close the dialog before it
// runs; the reference keeps the object valid until then, and destroying it a second time is
// harmless.
gboolean closeDialog(gpointer dialog) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

// The guide link opens the guide inside the program, not in a browser. The dialog goes on
// the next turn of the loop, once its label has finished with the click.
gboolean aboutLink(GtkAboutDialog* dialog, gchar* uri, gpointer data) {
  ShellState& state = stateOf(data);
  // Compares the text of the two addresses, so the link set in about() must come from guideUrl as
  // well. Returning TRUE tells GTK the link is handled and keeps it from opening a browser.
  if (uri != guideUrl(state)) return TRUE;  // nothing else to follow
  g_idle_add(closeDialog, g_object_ref(dialog));
  showHelp(state);
  return TRUE;
}

void about(GSimpleAction*, GVariant*, gpointer data) {
  ShellState& state = stateOf(data);
  if (openAbout) {
    gtk_window_present(GTK_WINDOW(openAbout));
    return;
  }
  const std::string name(state.config.identity.productName);
  const std::string version(state.config.identity.version);
  const std::string description(state.config.identity.description);
  const std::string guide = guideUrl(state);
  const std::string guideLabel = name + " Help";
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, name.c_str());
  gtk_about_dialog_set_version(about, version.c_str());
  gtk_about_dialog_set_comments(about, description.c_str());
  gtk_about_dialog_set_website(about, guide.c_str());
  gtk_about_dialog_set_website_label(about, guideLabel.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), ("About " + name).c_str());
  if (state.window) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);  // the keys go to it, Escape closes it
    gtk_window_set_transient_for(GTK_WINDOW(dialog), state.window);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  g_signal_connect(dialog, "activate-link", G_CALLBACK(aboutLink), &state);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  openAbout = dialog;
  // Resets openAbout to null when the dialog is destroyed, so the next call builds a new one
  // instead of presenting a dead one.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&openAbout));
  gtk_window_present(GTK_WINDOW(dialog));
}

void help(GSimpleAction*, GVariant*, gpointer data) { showHelp(stateOf(data)); }
void shortcuts(GSimpleAction*, GVariant*, gpointer data) { showShortcuts(stateOf(data).window); }

// Linux desktops cannot hide a whole application; minimising its only window is the nearest.
void minimise(GSimpleAction*, GVariant*, gpointer data) {
  if (GtkWindow* window = stateOf(data).window) gtk_window_iconify(window);
}

void quit(GSimpleAction*, GVariant*, gpointer data) {
  ShellState& state = stateOf(data);
  // The window goes first, so its destroy handler has cleared window and webView before the main
  // loop is told to end.
  if (state.window) gtk_widget_destroy(GTK_WIDGET(state.window));
  g_application_quit(G_APPLICATION(state.application));
}

void closeWindow(GSimpleAction*, GVariant*, gpointer data) {
  if (GtkWindow* window = stateOf(data).window) gtk_widget_destroy(GTK_WIDGET(window));
}

void maximise(GSimpleAction*, GVariant*, gpointer data) {
  GtkWindow* window = stateOf(data).window;
  if (!window) return;
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

void toggleFullScreen(GSimpleAction*, GVariant*, gpointer data) {
  ShellState& state = stateOf(data);
  if (!state.window) return;
  // GTK 3 has no call that asks for this state. The flag follows the window's state events, so it
  // also holds when the window manager made the change.
  if (state.fullscreen)
    gtk_window_unfullscreen(state.window);
  else
    gtk_window_fullscreen(state.window);
}

void selectAll(GSimpleAction*, GVariant*, gpointer data) {
  editWebView(stateOf(data), WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

// Names stand here without the prefix that menus and shortcuts use: "quit" is reached as
// "app.quit" because the entries go into the application's action map.
const GActionEntry kActions[] = {
    {"about", about, nullptr, nullptr, nullptr, {}},
    {"help", help, nullptr, nullptr, nullptr, {}},
    {"shortcuts", shortcuts, nullptr, nullptr, nullptr, {}},
    {"hide", minimise, nullptr, nullptr, nullptr, {}},
    {"quit", quit, nullptr, nullptr, nullptr, {}},
    {"close-window", closeWindow, nullptr, nullptr, nullptr, {}},
    {"select-all", selectAll, nullptr, nullptr, nullptr, {}},
    {"fullscreen", toggleFullScreen, nullptr, nullptr, nullptr, {}},
    {"minimize", minimise, nullptr, nullptr, nullptr, {}},
    {"maximize", maximise, nullptr, nullptr, nullptr, {}},
};

struct Shortcut {
  const char* action;
  const char* accelerator;
};

// GNOME's usual keys; Hide, Minimize and Maximize have none there.
const Shortcut kShortcuts[] = {
    {"app.help", "F1"},              {"app.shortcuts", "<Primary>question"},
    {"app.quit", "<Primary>q"},      {"app.close-window", "<Primary>w"},
    {"app.select-all", "<Primary>a"}, {"app.fullscreen", "F11"},
};

// One section per group, so GTK draws the separators between them.
GMenu* menuOfSections(std::initializer_list<std::initializer_list<std::pair<const char*, const char*>>> sections) {
  GMenu* menu = g_menu_new();
  for (const auto& items : sections) {
    GMenu* section = g_menu_new();
    // The menu copies label and action, so callers may pass pointers into local strings, as the
    // Help menu does.
    for (const auto& [label, action] : items) g_menu_append(section, label, action);
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return menu;
}

// Takes over the caller's reference to the menu, so sections must be appended before this call and
// the pointer not used after it.
void appendSubmenu(GMenu* bar, const char* label, GMenu* menu) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

// "Reopen Last Session", or with several ended sessions kept, a submenu of them, newest first,
// each by the local time it ended.
GMenu* reopenSection(const SongDocument* document) {
  GMenu* section = g_menu_new();
  // With no document, or with 0 or 1 kept sessions, there is nothing to choose from and one plain
  // item is enough. From 2 on, each session gets an item that names its own file.
  if (!document || document->lastSessions().size() < 2) {
    g_menu_append(section, "_Reopen Last Session", "app.reopen-last-session");
    return section;
  }
  GMenu* sessions = g_menu_new();
  for (const files::EndedSession& session : document->lastSessions()) {
    // File times count from the file clock's own epoch, so they are moved to the system clock and
    // cut to its tick, the only form to_time_t accepts.
    const std::time_t ended = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(session.ended)));
    std::tm local{};
    ::localtime_r(&ended, &local);
    char time[64];
    std::strftime(time, sizeof time, "%a %e %b %Y, %H:%M:%S", &local);
    const std::string label = std::string(time) + (session.unsaved ? ", not saved" : "");
    // The action is set apart from the label, with the path as a string target. All the items thus
    // share one action, which learns from the target which session to reopen.
    GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
    g_menu_item_set_action_and_target_value(item, "app.reopen-session",
                                            g_variant_new_string(session.path.c_str()));
    g_menu_append_item(sessions, item);
    g_object_unref(item);
  }
  g_menu_append_submenu(section, "_Reopen Last Session", G_MENU_MODEL(sessions));
  g_object_unref(sessions);
  return section;
}

}  // namespace

// Keeps the address of `state` in the actions, so it must outlive them. The kept sessions are read
// once, here, so state.document must be set before the call for them to be listed.
GMenuModel* installMenuBar(ShellState& state) {
  g_action_map_add_action_entries(G_ACTION_MAP(state.application), kActions, G_N_ELEMENTS(kActions), &state);
  installEditActions(state);
  installPreferences(state);
  for (const Shortcut& shortcut : kShortcuts) {
    // GTK expects a list that ends in null; it replaces the keys the action had before.
    const char* accelerators[] = {shortcut.accelerator, nullptr};
    gtk_application_set_accels_for_action(state.application, shortcut.action, accelerators);
  }

  const std::string productName(state.config.identity.productName);
  GMenu* bar = g_menu_new();
  appendSubmenu(bar, productName.c_str(),
                menuOfSections({{{"_About", "app.about"}}, {{"_Hide", "app.hide"}}, {{"_Quit", "app.quit"}}}));
  GMenu* file = menuOfSections({{{"_New", "app.new-song"},
                                 {"_Open Song…", "app.open-song"},
                                 {"_Save Song", "app.save-song"},
                                 {"Save Song _As…", "app.save-song-as"}},
                                {{"_Export Audio…", "app.export-audio"},
                                 {"Export _MIDI…", "app.export-midi"},
                                 {"_Import MIDI…", "app.import-midi"}}});
  // Joined as a section of its own, which puts separators around it. The local reference can go at
  // once, since the File menu holds another.
  GMenu* reopen = reopenSection(state.document);
  g_menu_append_section(file, nullptr, G_MENU_MODEL(reopen));
  g_object_unref(reopen);
  GMenu* close = g_menu_new();
  g_menu_append(close, "_Close Window", "app.close-window");
  g_menu_append_section(file, nullptr, G_MENU_MODEL(close));
  g_object_unref(close);
  appendSubmenu(bar, "_File", file);
  GMenu* edit = editMenu(state);
  GMenu* preferences = preferencesSection();
  // Has to happen before appendSubmenu gives up the reference to the Edit menu.
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(preferences));
  g_object_unref(preferences);
  appendSubmenu(bar, "_Edit", edit);
  appendSubmenu(bar, "_Pattern", patternMenu());
  appendSubmenu(bar, kMidiMenuLabel, midiMenu(state));
  appendSubmenu(bar, "_View", menuOfSections({{{"_Full Screen", "app.fullscreen"}}}));
  appendSubmenu(bar, "_Window",
                menuOfSections({{{"Mi_nimize", "app.minimize"}, {"Ma_ximize", "app.maximize"}},
                                {{"_Close Window", "app.close-window"}}}));
  const std::string helpLabel = productName + " _Help";
  appendSubmenu(bar, "_Help",
                menuOfSections({{{helpLabel.c_str(), "app.help"}, {"_Keyboard Shortcuts", "app.shortcuts"}}}));
  // The caller receives the reference made by g_menu_new and has to release it.
  return G_MENU_MODEL(bar);
}

}  // namespace kelvane::shell::gtk
