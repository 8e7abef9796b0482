/*
 * Builds the Edit and Pattern menus and the application actions behind them, and keeps both in
 * step with the song. A chosen item or shortcut reaches its handler with the ShellState as data;
 * undo, redo, cut, copy and paste first offer the command to the page's focused text field and
 * otherwise turn to the bridge, which gives access to the song. showEditState carries changes the
 * other way, from the song to the labels, the enabled items and the swing mark. It looks the
 * actions up by name, so installEditActions has to add them before it runs with an application
 * set.
 */
#include "host/shell/gtk/edit_menu.hpp"

#include "host/bridge/panel_bridge.hpp"
#include "host/bridge/pattern_clipboard.hpp"
#include "host/shell/gtk/song_document.hpp"

#include <cmath>
#include <variant>
#include <vector>

namespace kelvane::shell::gtk {
namespace {

// The data is the &state given in installEditActions, and paste passes it on, so that ShellState
// must keep its address for as long as the actions can fire.
ShellState& stateOf(gpointer data) { return *static_cast<ShellState*>(data); }

// The Swing menu's choices, in percent: about 4 % apart, 66 (a triplet feel) among them.
constexpr int kSwingChoices[] = {50, 54, 58, 62, 66, 70, 75};

// Borrowed: editMenu gives up its own reference, so the pointer holds only while the menu last
// built there lives. It is null until then, and fillUndoSection returns early.
GMenu* undoSection = nullptr;  // the Edit menu's Undo / Redo, relabelled as the history changes

void tell(ShellState& state, const std::string& text) {
  if (state.document) state.document->tell(GTK_MESSAGE_WARNING, text);
}

// While a text field of the page has the keys, the Edit menu edits its text, as in any text field.
bool editsText(ShellState& state, const char* command) {
  // False means that no text field took the command, and the caller goes on to the pattern or the
  // song's history.
  if (!state.bridge || !state.bridge->editingText() || !state.webView) return false;
  webkit_web_view_execute_editing_command(state.webView, command);
  return true;
}

void undo(GSimpleAction*, GVariant*, gpointer data) {
  if (editsText(stateOf(data), WEBKIT_EDITING_COMMAND_UNDO)) return;
  if (auto* bridge = stateOf(data).bridge) bridge->undo();
}
void redo(GSimpleAction*, GVariant*, gpointer data) {
  if (editsText(stateOf(data), WEBKIT_EDITING_COMMAND_REDO)) return;
  if (auto* bridge = stateOf(data).bridge) bridge->redo();
}

const sequencer::Pattern* shownPattern(ShellState& state) {
  if (!state.bridge) return nullptr;
  const auto& patterns = state.bridge->song().patterns;
  // The cast turns a negative index into a huge one, so the single test against size() covers both
  // ends: -1 gives nullptr, and so does 8 in a list of 8 patterns.
  const auto index = static_cast<std::size_t>(state.bridge->shownPattern());
  return index < patterns.size() ? &patterns[index] : nullptr;
}

void copyPattern(ShellState& state) {
  const sequencer::Pattern* pattern = shownPattern(state);
  // With no pattern to copy, the clipboard keeps what it had.
  if (!pattern) return;
  const std::string text = bridge::patternClipboardText(*pattern);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

void clearPattern(ShellState& state, const char* label) {
  if (state.bridge) state.bridge->replacePattern(state.bridge->shownPattern(), sequencer::emptyPattern(), label);
}

void copy(GSimpleAction*, GVariant*, gpointer data) {
  if (!editsText(stateOf(data), WEBKIT_EDITING_COMMAND_COPY)) copyPattern(stateOf(data));
}
void cut(GSimpleAction*, GVariant*, gpointer data) {
  if (editsText(stateOf(data), WEBKIT_EDITING_COMMAND_CUT)) return;
  // Copied before it is cleared; the other way round the clipboard would receive the empty
  // pattern.
  copyPattern(stateOf(data));
  clearPattern(stateOf(data), "Cut Pattern");
}
void clear(GSimpleAction*, GVariant*, gpointer data) { clearPattern(stateOf(data), "Clear Pattern"); }

// The clipboard's text arrives later, on the main loop; the pattern it lands on is the one shown then.
void pasteText(GtkClipboard*, const gchar* text, gpointer data) {
  ShellState& state = stateOf(data);
  // Tested here and not in paste, since the bridge may have gone between the request and the
  // text's arrival.
  if (!state.bridge) return;
  // GTK passes null when the clipboard gives no text, and a string_view must not be built from a
  // null pointer.
  auto read = bridge::patternFromClipboard(text ? std::string_view(text) : std::string_view());
  if (auto* error = std::get_if<std::string>(&read)) {
    tell(state, "Nothing pasted: " + *error);
    return;
  }
  state.bridge->replacePattern(state.bridge->shownPattern(), std::get<sequencer::Pattern>(read), "Paste Pattern");
}
void paste(GSimpleAction*, GVariant*, gpointer data) {
  if (editsText(stateOf(data), WEBKIT_EDITING_COMMAND_PASTE)) return;
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pasteText, data);
}

void swing(GSimpleAction* action, GVariant* value, gpointer data) {
  ShellState& state = stateOf(data);
  if (!state.bridge) return;
  g_simple_action_set_state(action, value);
  state.bridge->setSwing(g_variant_get_int32(value));
}

void startStop(GSimpleAction*, GVariant*, gpointer data) { toggleTransport(stateOf(data)); }

// An entry gives name, activate handler, parameter type, first state and change-state handler. The
// state "50" is GVariant text that parses as an int32, the same type as the "i" parameter. The
// names come back in kShortcuts, the menus and showEditState, so a rename has to reach those too.
const GActionEntry kActions[] = {
    {"undo", undo, nullptr, nullptr, nullptr, {}},
    {"redo", redo, nullptr, nullptr, nullptr, {}},
    {"cut", cut, nullptr, nullptr, nullptr, {}},
    {"copy", copy, nullptr, nullptr, nullptr, {}},
    {"paste", paste, nullptr, nullptr, nullptr, {}},
    {"clear-pattern", clear, nullptr, nullptr, nullptr, {}},
    {"swing", swing, "i", "50", nullptr, {}},
    {"start-stop", startStop, nullptr, nullptr, nullptr, {}},
};

struct Shortcut {
  const char* action;
  std::initializer_list<const char*> accelerators;
};

const Shortcut kShortcuts[] = {
    {"app.undo", {"<Primary>z"}},
    {"app.redo", {"<Primary><Shift>z", "<Primary>y"}},
    {"app.cut", {"<Primary>x"}},
    {"app.copy", {"<Primary>c"}},
    {"app.paste", {"<Primary>v"}},
    {"app.clear-pattern", {"<Primary>Delete"}},
};

GSimpleAction* actionOf(ShellState& state, const char* name) {
  return G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(state.application), name));
}

// The items of a GMenu cannot be changed in place, so the section is emptied and refilled. A
// history label "Cut Pattern" gives "_Undo Cut Pattern"; an empty one gives plain "_Undo".
void fillUndoSection(ShellState& state) {
  if (!undoSection) return;
  // The song's edits, unless a text field of the page has the keys.
  const bool song = state.bridge && !typingText(state);
  const std::string undoLabel = song ? state.bridge->history().undoLabel() : std::string();
  const std::string redoLabel = song ? state.bridge->history().redoLabel() : std::string();
  g_menu_remove_all(undoSection);
  g_menu_append(undoSection, undoLabel.empty() ? "_Undo" : ("_Undo " + undoLabel).c_str(), "app.undo");
  g_menu_append(undoSection, redoLabel.empty() ? "_Redo" : ("_Redo " + redoLabel).c_str(), "app.redo");
}

}  // namespace

void installEditActions(ShellState& state) {
  g_action_map_add_action_entries(G_ACTION_MAP(state.application), kActions, G_N_ELEMENTS(kActions), &state);
  for (const Shortcut& shortcut : kShortcuts) {
    // GTK reads the array up to a null, so the list is copied to append one: redo becomes
    // {"<Primary><Shift>z", "<Primary>y", nullptr}.
    std::vector<const char*> accelerators(shortcut.accelerators);
    accelerators.push_back(nullptr);
    gtk_application_set_accels_for_action(state.application, shortcut.action, accelerators.data());
  }
  showEditState(state);
}

// Returns a new reference that the caller owns. A second call points undoSection at the newer
// menu, and the older one keeps the labels it last had.
GMenu* editMenu(ShellState& state) {
  GMenu* menu = g_menu_new();
  undoSection = g_menu_new();
  fillUndoSection(state);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(undoSection));
  g_object_unref(undoSection);  // the menu holds it from here on
  GMenu* clipboard = g_menu_new();
  g_menu_append(clipboard, "Cu_t Pattern", "app.cut");
  g_menu_append(clipboard, "_Copy Pattern", "app.copy");
  g_menu_append(clipboard, "_Paste Pattern", "app.paste");
  g_menu_append(clipboard, "C_lear Pattern", "app.clear-pattern");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(clipboard));
  g_object_unref(clipboard);
  return menu;
}

GMenu* patternMenu() {
  GMenu* menu = g_menu_new();
  GMenu* transport = g_menu_new();
  // Space is the window's own key (a text field of a dialog keeps it); shown here all the same.
  GMenuItem* startStop = g_menu_item_new("_Start / Stop", "app.start-stop");
  g_menu_item_set_attribute(startStop, "accel", "s", "space");
  g_menu_append_item(transport, startStop);
  g_object_unref(startStop);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(transport));
  g_object_unref(transport);

  GMenu* swing = g_menu_new();
  for (const int percent : kSwingChoices) {
    const std::string label = std::to_string(percent) + (percent == 50 ? " % (straight)" : " %");
    GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
    // The target has to be an int32 like the action's state: GTK marks the item whose target
    // equals the state, and choosing an item hands its target to swing().
    g_menu_item_set_action_and_target_value(item, "app.swing", g_variant_new_int32(percent));
    g_menu_append_item(swing, item);
    g_object_unref(item);
  }
  GMenu* swingSection = g_menu_new();
  g_menu_append_submenu(swingSection, "S_wing", G_MENU_MODEL(swing));
  g_object_unref(swing);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(swingSection));
  g_object_unref(swingSection);
  return menu;
}

void showEditState(ShellState& state) {
  if (!state.application) return;
  const bool live = state.bridge != nullptr;
  const bool text = typingText(state);
  // What a text field could undo is not known here, so both actions stay enabled while one has the
  // keys.
  g_simple_action_set_enabled(actionOf(state, "undo"), text || (live && state.bridge->history().undoSteps() > 0));
  g_simple_action_set_enabled(actionOf(state, "redo"), text || (live && !state.bridge->history().redoLabel().empty()));
  for (const char* name : {"cut", "copy", "paste", "clear-pattern", "swing", "start-stop"})
    g_simple_action_set_enabled(actionOf(state, name), live);
  if (live) {
    // Rounded to whole percents so that it can equal a choice: 65.7 marks "66 %", while 60 equals
    // none and leaves the submenu unmarked. Setting the state directly does not run swing(), so
    // nothing is sent back to the bridge.
    const int swing = static_cast<int>(std::lround(state.bridge->song().swing));
    g_simple_action_set_state(actionOf(state, "swing"), g_variant_new_int32(swing));
  }
  fillUndoSection(state);
}

bool typingText(const ShellState& state) { return state.bridge && state.bridge->editingText(); }

void toggleTransport(ShellState& state) {
  if (!state.bridge) return;
  // The callback holds state by reference, so state must outlive the reply.
  state.bridge->handle(R"({"kind":"toggleTransport"})", [&state](bridge::Reply reply) {
    if (!reply.accepted) tell(state, reply.error);
  });
}

}  // namespace kelvane::shell::gtk
