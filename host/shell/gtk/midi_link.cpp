/*
 * Loads and saves the MIDI choices, and connects the chosen ports to the bridge's live transport.
 * open() builds the ports and the objects fed by them, then installs two main loop sources: one
 * drains incoming messages to the notes and the clock, the other polls for a lost system or clock.
 * close() undoes this in an order that leaves no callback pointing at freed parts, and apply() is
 * a close followed by an open. The bridge must outlive the link, since closing still uses its
 * transport.
 */
#include "host/shell/gtk/midi_link.hpp"

#include <glib-unix.h>

#include <cmath>
#include <cstdio>

#include "audio/outputs/device_output.h"
#include "audio/render/render_quantum.h"
#include "host/bridge/panel_bridge.hpp"
#include "host/settings/settings_file.hpp"
#include "host/shell/gtk/song_document.hpp"
#include "midi/external_clock.h"
#include "midi/incoming_notes.h"
#include "midi/midi_input.h"
#include "midi/midi_output.h"
#include "midi/transport_midi_out.h"

namespace kelvane::shell::gtk {

// Members are destroyed in reverse order, so the follower goes before the output it refers to.
// Declare anything that uses a port after that port.
struct MidiLink::Parts {
  std::unique_ptr<midi::MidiInput> input;
  std::optional<midi::IncomingNotes> notes;
  std::optional<midi::ExternalClock> clock;
  std::unique_ptr<midi::MidiOutput> output;
  std::optional<midi::TransportMidiOut> follower;
  bool dropsTold = false;
};

MidiChoices MidiChoices::load() {
  const settings::Settings file = settings::Settings::load();
  MidiChoices choices;
  choices.input = file.get("midi.in").value_or("");
  choices.output = file.get("midi.out").value_or("");
  // A missing channel becomes 0, which means every channel.
  choices.channel = static_cast<int>(file.getNumber("midi.channel", 0, 16).value_or(0));
  choices.externalSync = file.get("midi.sync").value_or("internal") == "external";
  return choices;
}

std::string MidiChoices::save() const {
  settings::Settings file = settings::Settings::load();
  file.set("midi.in", input);
  file.set("midi.out", output);
  file.set("midi.channel", std::to_string(channel));
  file.set("midi.sync", externalSync ? "external" : "internal");
  return file.save();
}

namespace {

// Raises a document event on the panel page; nothing waits for it.
void tellPage(WebKitWebView* view, const char* event, const std::string& detail) {
  if (!view) return;
  // The detail is pasted in as a JavaScript expression, so callers pass a number, true or false; a
  // string would need its own quotes.
  const std::string script =
      std::string("document.dispatchEvent(new CustomEvent('") + event + "', {detail: " + detail + "}))";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// From a message's arrival to its note: a render quantum and the output's buffer.
double latencyOf(audio::AudioContext& context) {
  double frames = static_cast<double>(audio::kRenderQuantumFrames);
  const unsigned buffer = context.output().deviceBufferFrames();
  // An output that reports no buffer size is counted as one more quantum. With a quantum of 128
  // frames, for example, a 512-frame buffer at 48000 Hz would give 640 / 48000, about 13.3 ms.
  frames += buffer > 0 ? static_cast<double>(buffer) : static_cast<double>(audio::kRenderQuantumFrames);
  return frames / context.sampleRate();
}

}  // namespace

MidiLink::MidiLink(ShellState& state, const MidiChoices& choices) : state_(state), choices_(choices) {
  system_ = midi::findMidiSystem();
  if (system_ == midi::MidiSystem::None) {
    // Said when MIDI was asked for; otherwise the MIDI menu shows it, and nothing gets in the way.
    if (!choices_.input.empty() || !choices_.output.empty() || choices_.externalSync)
      say(std::string(midi::kNoMidiSystem) + "; MIDI is off until one runs and KELVANE starts again");
    return;
  }
  open();
}

MidiLink::~MidiLink() { close(); }

void MidiLink::say(const std::string& text) {
  if (state_.document) state_.document->tell(GTK_MESSAGE_WARNING, text);
  else std::fprintf(stderr, "kelvane: %s\n", text.c_str());
}

void MidiLink::apply(const MidiChoices& choices) {
  choices_ = choices;
  // The system is looked for only in the constructor, so without one the new choices are just
  // remembered.
  if (system_ == midi::MidiSystem::None) return;
  close();
  open();
}

void MidiLink::close() {
  // The sources go first: onMessages() uses parts_ without a null check. The ids are then zeroed,
  // so closing twice does nothing more to them.
  if (watch_) g_source_remove(watch_);
  if (check_) g_source_remove(check_);
  watch_ = check_ = 0;
  if (state_.bridge) {
    auto& transport = state_.bridge->liveTransport();
    // A run the clock drove has nothing to drive it now.
    if (parts_ && parts_->clock && transport.running()) transport.stopTransport();
    // Cleared before parts_ is reset, because the listener is the follower stored in there.
    transport.setListener(nullptr);
    state_.bridge->setExternalSync(false);
  }
  parts_.reset();
}

void MidiLink::open() {
  bridge::PanelBridge* bridge = state_.bridge;
  if (!bridge) return;
  parts_ = std::make_unique<Parts>();
  auto& transport = bridge->liveTransport();
  try {
    parts_->input = std::make_unique<midi::MidiInput>(system_, choices_.input, choices_.channel);
  } catch (const std::exception& e) {
    // A chosen port that fails to open does not cost the user all input: the second try passes an
    // empty name, which asks for no other port. If that fails too, input stays null and the output
    // is still tried.
    say(std::string(e.what()) + "; reading \"KELVANE in\" only");
    try {
      parts_->input = std::make_unique<midi::MidiInput>(system_, std::string(), choices_.channel);
    } catch (const std::exception& again) {
      say(again.what());
    }
  }
  if (!choices_.output.empty()) {
    try {
      parts_->output = std::make_unique<midi::MidiOutput>(
          system_, choices_.output == midi::kOutputPortName ? std::string() : choices_.output);
    } catch (const std::exception& e) {
      say(std::string(e.what()) + "; sending no MIDI");
    }
  }
  if (!parts_->input && !parts_->output) return;
  // The latency, the notes and the clock below all need a live context, so it is prepared before
  // it is dereferenced.
  transport.prepareLiveContext();
  auto& context = *transport.liveContext();
  const double latency = latencyOf(context);
  if (parts_->input) {
    parts_->notes.emplace(transport, latency);
    if (choices_.externalSync) {
      if (transport.running()) transport.stopTransport();
      parts_->clock.emplace(transport, [this](double bpm) {
        if (!state_.bridge) return;
        // The bridge gets each tempo, but the page only a change of 0.05 or more from the last one
        // shown. After 120.00, a reading of 120.03 is held back and 120.06 is sent, so slow drift
        // still gets through.
        state_.bridge->followTempo(bpm);
        // The readout moves when the tempo does, not at every clock.
        if (std::abs(bpm - shownTempo_) >= 0.05) {
          shownTempo_ = bpm;
          char text[32];
          std::snprintf(text, sizeof text, "%.2f", bpm);
          tellPage(state_.webView, "kelvane:followed-tempo", text);
        }
      }, latency);
      bridge->setExternalSync(true);
    }
    // Installed only once notes is filled, which onMessages() relies on.
    watch_ = g_unix_fd_add(parts_->input->wakeDescriptor(), G_IO_IN, onMessages, this);
    check_ = g_timeout_add(50, onCheck, this);
  }
  tellPage(state_.webView, "kelvane:external-sync", parts_->clock ? "true" : "false");
  if (parts_->output) {
    // Turns a time on the audio clock into one on the steady clock, or nothing when there is no
    // live context. Channel 0 names no single channel to send on, so 10 is used instead.
    parts_->follower.emplace(*parts_->output, [this](double audioTime) -> std::optional<double> {
      if (!state_.bridge || !state_.bridge->transport().liveContext()) return std::nullopt;
      auto& live = *state_.bridge->transport().liveContext();
      const double now = midi::steadySeconds();
      const double rendered = live.audioTimeAtSteady(now).value_or(live.currentTime());
      const double buffer = static_cast<double>(live.output().deviceBufferFrames()) / live.sampleRate();
      // rendered - now is the offset between the clocks. With rendered 10.00, now 500.00, a 0.01 s
      // buffer and an event at 10.02, the result is 500.03.
      return audioTime - (rendered - now) + buffer;
    }, choices_.channel == 0 ? 10 : choices_.channel);
    transport.setListener(&*parts_->follower);
  }
}

gboolean MidiLink::onMessages(gint, GIOCondition, gpointer self) {
  auto& link = *static_cast<MidiLink*>(self);
  Parts& parts = *link.parts_;
  parts.input->drain([&](const midi::StampedMessage& item) {
    parts.notes->take(item);
    if (parts.clock) parts.clock->take(item);
  });
  // Told once for each opening of the ports, since open() starts with new Parts.
  if (!parts.dropsTold && parts.input->dropped() > 0) {
    parts.dropsTold = true;
    link.say("MIDI in: messages come faster than they can be read; some were dropped");
  }
  return G_SOURCE_CONTINUE;
}

gboolean MidiLink::onCheck(gpointer self) {
  auto& link = *static_cast<MidiLink*>(self);
  if (link.parts_ && link.parts_->input && link.parts_->input->systemGone()) {
    // Closed at once: clients of a gone JACK server left open confuse those of its return.
    link.say(std::string(midi::MidiInput::kSystemGone) +
             "; MIDI is closed until a port is chosen again in the MIDI menu");
    // Zeroed so that close() leaves this running source alone; the return value removes it.
    link.check_ = 0;
    link.close();
    return G_SOURCE_REMOVE;
  }
  if (link.parts_ && link.parts_->clock)
    if (const std::string lost = link.parts_->clock->check(midi::steadySeconds()); !lost.empty()) link.say(lost);
  return G_SOURCE_CONTINUE;
}

}  // namespace kelvane::shell::gtk
