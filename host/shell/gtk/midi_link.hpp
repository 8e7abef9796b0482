#pragma once
// The window's MIDI: "KELVANE in" (and the input port chosen) playing the voices through the
// live transport, "KELVANE out" (and the output port chosen) sending the clock and the steps'
// notes, and in external sync the incoming clock driving the transport, its tempo shown on the
// panel and START / STOP greyed there. Messages are read on the main loop as they arrive; the
// choices come from settings.ini and are written back there by the MIDI menu.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "host/shell/gtk/shell_state.hpp"
#include "midi/midi_system.h"

namespace kelvane::shell::gtk {

struct MidiChoices {
  std::string input;   // a port to read from besides "KELVANE in"; empty: none
  std::string output;  // empty: no MIDI out; "KELVANE out": that port alone; else a port too
  int channel = 0;     // 0: every channel; 1 to 16
  bool externalSync = false;

  // From settings.ini (midi.in, midi.out, midi.channel, midi.sync); a value it cannot read is
  // left at its default.
  static MidiChoices load();
  // Writes them to settings.ini, keeping the other choices there; empty, or what failed.
  std::string save() const;
};

class MidiLink {
 public:
  // Opens the ports `choices` ask for on the bridge the window has now (state.bridge). A port that
  // is gone is said once in the message bar and left out; no MIDI system is one message too.
  MidiLink(ShellState& state, const MidiChoices& choices);
  ~MidiLink();
  MidiLink(const MidiLink&) = delete;
  MidiLink& operator=(const MidiLink&) = delete;

  // The menu's choices, applied at once (ports opened again as needed).
  void apply(const MidiChoices& choices);
  const MidiChoices& choices() const { return choices_; }
  midi::MidiSystem system() const { return system_; }

  struct Parts;

 private:
  void open();
  void close();
  void say(const std::string& text);
  static gboolean onMessages(gint fd, GIOCondition condition, gpointer self);
  static gboolean onCheck(gpointer self);

  ShellState& state_;
  MidiChoices choices_;
  midi::MidiSystem system_ = midi::MidiSystem::None;
  std::unique_ptr<Parts> parts_;
  guint watch_ = 0, check_ = 0;
  double shownTempo_ = 0;
};

}  // namespace kelvane::shell::gtk
