/*
 * Builds the MIDI menu as a GMenu model backed by four stateful application actions. Picking an
 * item runs its action's handler, which passes through choose(): the action's state moves, one
 * field of the choices changes, and the result is saved and applied to the window's MidiLink. The
 * port submenus are kept in portMenus so that listPorts() can refill them in place, once when the
 * menu is built and again when the bar's MIDI item is selected. The ShellState handed to the
 * callbacks must outlive the actions and the menu bar.
 */
#include "host/shell/gtk/midi_menu.hpp"

#include <string>
#include <vector>

#include "host/shell/gtk/midi_link.hpp"
#include "host/shell/gtk/song_document.hpp"
#include "midi/midi_input.h"
#include "midi/midi_output.h"
#include "midi/midi_system.h"

namespace kelvane::shell::gtk {
namespace {

ShellState& stateOf(gpointer data) { return *static_cast<ShellState*>(data); }

// Sets the action's state, keeps the choice and applies it to the window's MIDI.
void choose(GSimpleAction* action, GVariant* value, gpointer data, void (*into)(MidiChoices&, GVariant*)) {
  ShellState& state = stateOf(data);
  // An action with an activate handler of its own does not change state by itself; without this
  // the mark would stay on the old item.
  g_simple_action_set_state(action, value);
  // Starts from the choices in force, so that only the picked field changes. With no MidiLink they
  // come from the settings file.
  MidiChoices choices = state.midi ? state.midi->choices() : MidiChoices::load();
  into(choices, value);
  if (const std::string failed = choices.save(); !failed.empty() && state.document)
    state.document->tell(GTK_MESSAGE_WARNING, "MIDI: the choice could not be kept in settings.ini: " + failed);
  // Applied even if saving failed: the choice then holds for this run only.
  if (state.midi) state.midi->apply(choices);
}

void input(GSimpleAction* action, GVariant* value, gpointer data) {
  // The variant keeps ownership of the string; the assignment copies it.
  choose(action, value, data, [](MidiChoices& c, GVariant* v) { c.input = g_variant_get_string(v, nullptr); });
}
void output(GSimpleAction* action, GVariant* value, gpointer data) {
  choose(action, value, data, [](MidiChoices& c, GVariant* v) { c.output = g_variant_get_string(v, nullptr); });
}
void channel(GSimpleAction* action, GVariant* value, gpointer data) {
  choose(action, value, data, [](MidiChoices& c, GVariant* v) { c.channel = g_variant_get_int32(v); });
}
void sync(GSimpleAction* action, GVariant* value, gpointer data) {
  choose(action, value, data,
         [](MidiChoices& c, GVariant* v) { c.externalSync = std::string(g_variant_get_string(v, nullptr)) == "external"; });
}

// A port's name as a menu label: GTK reads "_" as the mark of a mnemonic.
std::string asLabel(const std::string& name) {
  // Doubling the underscore makes GTK draw one: "USB_Keys" becomes "USB__Keys" and reads as
  // "USB_Keys" in the menu. Only the label is changed; the action's target keeps the real port
  // name.
  std::string label;
  for (const char c : name) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

void addItem(GMenu* menu, const std::string& label, const char* action, GVariant* target) {
  GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
  // Takes over the floating target, so callers do not free it. GTK marks the item whose target
  // equals the action's state.
  g_menu_item_set_action_and_target_value(item, action, target);
  g_menu_append_item(menu, item);
  // The menu has copied the item's attributes, so our reference can go.
  g_object_unref(item);
}

void addSubmenu(GMenu* section, const char* label, GMenu* submenu) {
  g_menu_append_submenu(section, label, G_MENU_MODEL(submenu));
  // Takes over the caller's reference. The section holds its own, which keeps the pointers in
  // portMenus valid while the menu model lives.
  g_object_unref(submenu);
}

// Other programs' ports: KELVANE's own are never offered (reading its own output would loop).
std::vector<std::string> othersOf(const std::vector<std::string>& names) {
  std::vector<std::string> others;
  // Matches anywhere in the name, so a port name with a prefix in front of ours is left out too.
  for (const std::string& name : names)
    if (name.find(midi::kInputPortName) == std::string::npos && name.find(midi::kOutputPortName) == std::string::npos)
      others.push_back(name);
  return others;
}

// The menus the ports are listed in, owned by the menu bar's model (one menu bar a program).
struct PortMenus {
  GMenu* notice = nullptr;  // "No MIDI system" when there is none
  GMenu* in = nullptr;
  GMenu* out = nullptr;
} portMenus;

// Fills the port menus from the MIDI system there is now; `choices` name a chosen port that is gone.
void listPorts(const MidiChoices& choices) {
  midi::PortNames ports;
  const midi::MidiSystem system = midi::findMidiSystem();
  if (system != midi::MidiSystem::None) {
    try {
      ports = midi::listPorts(system);
    } catch (const std::exception&) {
      // No ports to offer; KELVANE's own are there all the same.
    }
  }
  // Emptied and refilled rather than replaced, because the menu bar is bound to these same
  // objects.
  g_menu_remove_all(portMenus.notice);
  g_menu_remove_all(portMenus.in);
  g_menu_remove_all(portMenus.out);
  if (system == midi::MidiSystem::None)
    g_menu_append(portMenus.notice, "No MIDI system (no JACK server, no ALSA sequencer)", "app.midi-none");

  GMenu* in = portMenus.in;
  addItem(in, std::string("\"") + midi::kInputPortName + "\" only", "app.midi-in", g_variant_new_string(""));
  for (const std::string& name : othersOf(ports.inputs))
    addItem(in, asLabel(name), "app.midi-in", g_variant_new_string(name.c_str()));
  // Keeps a vanished port visible as the current choice; otherwise no item would match the
  // action's state. This is done only for input names that contain a colon.
  if (!choices.input.empty() && choices.input.find(':') != std::string::npos) {
    bool listed = false;
    for (const std::string& name : ports.inputs) listed |= name == choices.input;
    if (!listed)
      addItem(in, asLabel(choices.input) + " (not there now)", "app.midi-in", g_variant_new_string(choices.input.c_str()));
  }
  GMenu* out = portMenus.out;
  // For the output, the empty string means no MIDI out, so KELVANE's port alone needs a value of
  // its own: the port's name, which MidiLink::open() turns into an empty name for MidiOutput.
  addItem(out, "None", "app.midi-out", g_variant_new_string(""));
  addItem(out, std::string("\"") + midi::kOutputPortName + "\" only", "app.midi-out",
          g_variant_new_string(midi::kOutputPortName));
  for (const std::string& name : othersOf(ports.outputs))
    addItem(out, asLabel(name), "app.midi-out", g_variant_new_string(name.c_str()));
}

// The MIDI menu item of the bar was selected: a keyboard plugged in since is listed before its menu opens.
void portsAgain(GtkMenuItem*, gpointer data) {
  // Passing over the bar selects the item too: a listing a second old is new enough.
  static gint64 listedAt = 0;
  const gint64 now = g_get_monotonic_time();
  // After a listing at 5.0 s, a selection at 5.6 s is skipped and one at 6.1 s lists again.
  // Skipped selections leave listedAt alone, so they cannot put off the next listing.
  if (now - listedAt < G_USEC_PER_SEC) return;
  listedAt = now;
  ShellState& state = stateOf(data);
  listPorts(state.midi ? state.midi->choices() : MidiChoices::load());
}

}  // namespace

void watchMidiMenu(GtkWidget* bar, ShellState& state) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* i = items; i; i = i->next) {
    const gchar* label = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
    // Compared with the mnemonic underscore included, so the bar's item must carry exactly
    // kMidiMenuLabel.
    if (label && std::string(label) == kMidiMenuLabel) g_signal_connect(i->data, "select", G_CALLBACK(portsAgain), &state);
  }
  // The list is ours to free, but the widgets in it belong to the bar.
  g_list_free(items);
}

GMenu* midiMenu(ShellState& state) {
  const MidiChoices choices = MidiChoices::load();
  // Parameter and state share a type in each entry, as marking the chosen item requires. The
  // initial states are placeholders, replaced just below.
  const GActionEntry actions[] = {
      {"midi-in", input, "s", "''", nullptr, {}},
      {"midi-out", output, "s", "''", nullptr, {}},
      {"midi-channel", channel, "i", "0", nullptr, {}},
      {"midi-sync", sync, "s", "'internal'", nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(state.application), actions, G_N_ELEMENTS(actions), &state);
  // Sets the state directly without activating the action, so starting up neither saves the
  // settings nor reopens the ports.
  auto setState = [&](const char* name, GVariant* value) {
    g_simple_action_set_state(G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(state.application), name)), value);
  };
  setState("midi-in", g_variant_new_string(choices.input.c_str()));
  setState("midi-out", g_variant_new_string(choices.output.c_str()));
  setState("midi-channel", g_variant_new_int32(choices.channel));
  setState("midi-sync", g_variant_new_string(choices.externalSync ? "external" : "internal"));

  GMenu* menu = g_menu_new();
  GMenu* ports_section = g_menu_new();
  portMenus = {.notice = g_menu_new(), .in = g_menu_new(), .out = g_menu_new()};
  // A section without a label takes no line of its own, so the notice shows only when listPorts()
  // puts an item in it.
  g_menu_append_section(ports_section, nullptr, G_MENU_MODEL(portMenus.notice));
  g_object_unref(portMenus.notice);
  addSubmenu(ports_section, "_Input Port", portMenus.in);
  addSubmenu(ports_section, "_Output Port", portMenus.out);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(ports_section));
  g_object_unref(ports_section);
  listPorts(choices);

  GMenu* settings_section = g_menu_new();
  GMenu* channels = g_menu_new();
  addItem(channels, "All (omni)", "app.midi-channel", g_variant_new_int32(0));
  for (int c = 1; c <= 16; ++c) addItem(channels, std::to_string(c), "app.midi-channel", g_variant_new_int32(c));
  addSubmenu(settings_section, "_Channel", channels);
  GMenu* syncs = g_menu_new();
  // These targets must stay spelled as sync() and MidiChoices expect; anything but "external"
  // counts as internal.
  addItem(syncs, "_Internal (the song's tempo)", "app.midi-sync", g_variant_new_string("internal"));
  addItem(syncs, "_External (MIDI clock in)", "app.midi-sync", g_variant_new_string("external"));
  addSubmenu(settings_section, "_Sync", syncs);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(settings_section));
  g_object_unref(settings_section);
  // The caller receives the only reference held here and must release it.
  return menu;
}

}  // namespace kelvane::shell::gtk
