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
  g_simple_action_set_state(action, value);
  MidiChoices choices = state.midi ? state.midi->choices() : MidiChoices::load();
  into(choices, value);
  if (const std::string failed = choices.save(); !failed.empty() && state.document)
    state.document->tell(GTK_MESSAGE_WARNING, "MIDI: the choice could not be kept in settings.ini: " + failed);
  if (state.midi) state.midi->apply(choices);
}

void input(GSimpleAction* action, GVariant* value, gpointer data) {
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

void addItem(GMenu* menu, const std::string& label, const char* action, GVariant* target) {
  GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
  g_menu_item_set_action_and_target_value(item, action, target);
  g_menu_append_item(menu, item);
  g_object_unref(item);
}

void addSubmenu(GMenu* section, const char* label, GMenu* submenu) {
  g_menu_append_submenu(section, label, G_MENU_MODEL(submenu));
  g_object_unref(submenu);
}

// Other programs' ports: KELVANE's own are never offered (reading its own output would loop).
std::vector<std::string> othersOf(const std::vector<std::string>& names) {
  std::vector<std::string> others;
  for (const std::string& name : names)
    if (name.find(midi::kInputPortName) == std::string::npos && name.find(midi::kOutputPortName) == std::string::npos)
      others.push_back(name);
  return others;
}

}  // namespace

GMenu* midiMenu(ShellState& state) {
  const MidiChoices choices = MidiChoices::load();
  const GActionEntry actions[] = {
      {"midi-in", input, "s", "''", nullptr, {}},
      {"midi-out", output, "s", "''", nullptr, {}},
      {"midi-channel", channel, "i", "0", nullptr, {}},
      {"midi-sync", sync, "s", "'internal'", nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(state.application), actions, G_N_ELEMENTS(actions), &state);
  auto setState = [&](const char* name, GVariant* value) {
    g_simple_action_set_state(G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(state.application), name)), value);
  };
  setState("midi-in", g_variant_new_string(choices.input.c_str()));
  setState("midi-out", g_variant_new_string(choices.output.c_str()));
  setState("midi-channel", g_variant_new_int32(choices.channel));
  setState("midi-sync", g_variant_new_string(choices.externalSync ? "external" : "internal"));

  midi::PortNames ports;
  const midi::MidiSystem system = midi::findMidiSystem();
  if (system != midi::MidiSystem::None) {
    try {
      ports = midi::listPorts(system);
    } catch (const std::exception&) {
      // No ports to offer; KELVANE's own are there all the same.
    }
  }

  GMenu* menu = g_menu_new();
  GMenu* ports_section = g_menu_new();
  if (system == midi::MidiSystem::None) {
    g_menu_append(ports_section, "No MIDI system (no JACK server, no ALSA sequencer)", "app.midi-none");
  }
  GMenu* in = g_menu_new();
  addItem(in, std::string("\"") + midi::kInputPortName + "\" only", "app.midi-in", g_variant_new_string(""));
  for (const std::string& name : othersOf(ports.inputs)) addItem(in, name, "app.midi-in", g_variant_new_string(name.c_str()));
  if (!choices.input.empty() && choices.input.find(':') != std::string::npos) {
    bool listed = false;
    for (const std::string& name : ports.inputs) listed |= name == choices.input;
    if (!listed) addItem(in, choices.input + " (not there now)", "app.midi-in", g_variant_new_string(choices.input.c_str()));
  }
  addSubmenu(ports_section, "_Input Port", in);
  GMenu* out = g_menu_new();
  addItem(out, "None", "app.midi-out", g_variant_new_string(""));
  addItem(out, std::string("\"") + midi::kOutputPortName + "\" only", "app.midi-out",
          g_variant_new_string(midi::kOutputPortName));
  for (const std::string& name : othersOf(ports.outputs))
    addItem(out, name, "app.midi-out", g_variant_new_string(name.c_str()));
  addSubmenu(ports_section, "_Output Port", out);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(ports_section));
  g_object_unref(ports_section);

  GMenu* settings_section = g_menu_new();
  GMenu* channels = g_menu_new();
  addItem(channels, "All (omni)", "app.midi-channel", g_variant_new_int32(0));
  for (int c = 1; c <= 16; ++c) addItem(channels, std::to_string(c), "app.midi-channel", g_variant_new_int32(c));
  addSubmenu(settings_section, "_Channel", channels);
  GMenu* syncs = g_menu_new();
  addItem(syncs, "_Internal (the song's tempo)", "app.midi-sync", g_variant_new_string("internal"));
  addItem(syncs, "_External (MIDI clock in)", "app.midi-sync", g_variant_new_string("external"));
  addSubmenu(settings_section, "_Sync", syncs);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(settings_section));
  g_object_unref(settings_section);
  return menu;
}

}  // namespace kelvane::shell::gtk
