/*
 * Finds out which MIDI system can be used and opens RtMidi clients on it. findMidiSystem() probes
 * JACK first and ALSA second; its answer is then handed to the other functions, which turn it into
 * an RtMidi API through rtmidiApi(). An RtMidiError from opening a client leaves here as a
 * std::runtime_error that names the system.
 */
#include "midi/midi_system.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>
#include <stdexcept>

#include "audio/outputs/alsa_messages.h"
#include "audio/outputs/error_stream.h"
#include "midi/rtmidi_api.h"

namespace kelvane::midi {
namespace {

// RtMidi reports warnings (a port that went away, a full buffer) through this or on standard
// error; they are for the caller to say, not for RtMidi.
void quiet(RtMidiError::Type, const std::string&, void*) {}

void silentJack(const char*) {}

bool jackServerRuns() {
  // JACK prints every failure to connect; no server is an answer here, not an error.
  jack_set_error_function(silentJack);
  // Both handlers are global to the process and are not put back after the probe.
  jack_set_info_function(silentJack);
  jack_status_t status{};
  // Without JackNoStartServer the probe itself could launch a server. Whatever the reason for a
  // null client, it counts as no server.
  jack_client_t* client = jack_client_open("kelvane-probe", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

// A port's name as ALSA gives it, without the trailing "client:port" numbers ("KELVANE:KELVANE in 128:0").
std::string withoutAlsaNumbers(const std::string& name) {
  const auto space = name.rfind(' ');
  if (space == std::string::npos) return name;
  const std::string tail = name.substr(space + 1);
  // The last word is cut only if it has a colon and otherwise just digits: "KELVANE in 128:0"
  // becomes "KELVANE in", while "KELVANE in" stays whole because "in" has no colon.
  if (tail.find(':') == std::string::npos || tail.find_first_not_of("0123456789:") != std::string::npos) return name;
  return name.substr(0, space);
}

// A name's place in the list is its RtMidi port number, which findPort() relies on.
template <typename Port>
std::vector<std::string> namesOf(Port& port) {
  std::vector<std::string> names;
  const unsigned count = port.getPortCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(port.getPortName(i));
  return names;
}

}  // namespace

std::string describe(MidiSystem system) {
  switch (system) {
    case MidiSystem::Jack: return "JACK MIDI";
    case MidiSystem::Alsa: return "the ALSA sequencer";
    case MidiSystem::None: break;
  }
  return "none";
}

MidiSystem findMidiSystem() {
  makeErrorStreamCancellationSafe();
  if (jackServerRuns()) return MidiSystem::Jack;
  silenceAlsaMessages();
  snd_seq_t* sequencer = nullptr;
  // Opened only to see whether it can be, and closed again at once.
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return MidiSystem::None;
  snd_seq_close(sequencer);
  return MidiSystem::Alsa;
}

RtMidi::Api rtmidiApi(MidiSystem system) {
  switch (system) {
    case MidiSystem::Jack: return RtMidi::UNIX_JACK;
    case MidiSystem::Alsa: return RtMidi::LINUX_ALSA;
    case MidiSystem::None: break;
  }
  // Not an RtMidiError, so it passes through the handlers of the open functions with its text
  // unchanged.
  throw std::runtime_error(kNoMidiSystem);
}

std::unique_ptr<RtMidiIn> openRtMidiIn(MidiSystem system) {
  try {
    auto port = std::make_unique<RtMidiIn>(rtmidiApi(system), kClientName);
    port->setErrorCallback(quiet);
    return port;
  } catch (const RtMidiError& e) {
    throw std::runtime_error("MIDI: " + describe(system) + " cannot be opened: " + e.getMessage());
  }
}

std::unique_ptr<RtMidiOut> openRtMidiOut(MidiSystem system) {
  try {
    auto port = std::make_unique<RtMidiOut>(rtmidiApi(system), kClientName);
    port->setErrorCallback(quiet);
    return port;
  } catch (const RtMidiError& e) {
    throw std::runtime_error("MIDI: " + describe(system) + " cannot be opened: " + e.getMessage());
  }
}

// The first match in port order wins, so of two ALSA ports that differ only in their numbers, the
// short name picks the earlier one; the full name tells them apart.
template <typename Ports>
unsigned findPort(Ports& ports, const std::string& name, const char* what) {
  const std::vector<std::string> names = namesOf(ports);
  for (unsigned i = 0; i < names.size(); ++i)
    if (names[i] == name || withoutAlsaNumbers(names[i]) == name) return i;
  std::string known;
  for (const std::string& n : names) known += (known.empty() ? "" : ", ") + ("\"" + n + "\"");
  // Reads, for example: MIDI: no input port "X" (there are "A", "B").
  throw std::runtime_error(std::string("MIDI: no ") + what + " port \"" + name + "\" (" +
                           (known.empty() ? std::string("there are none") : "there are " + known) + ")");
}

// The template's body is in this file alone, so callers elsewhere link to these two instances;
// another port type needs its own line.
template unsigned findPort(RtMidiIn&, const std::string&, const char*);
template unsigned findPort(RtMidiOut&, const std::string&, const char*);

PortNames listPorts(MidiSystem system) {
  PortNames names;
  auto in = openRtMidiIn(system);
  names.inputs = namesOf(*in);
  auto out = openRtMidiOut(system);
  names.outputs = namesOf(*out);
  return names;
}

}  // namespace kelvane::midi
