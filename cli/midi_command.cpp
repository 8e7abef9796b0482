/*
 * Parses the options, finds which MIDI system is present and prints its input and output ports to
 * stdout, one name per line. Errors go to stderr, with status 2 when --list is missing and 1 when
 * the ports cannot be listed.
 */
#include "cli/midi_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "midi/midi_system.h"

namespace kelvane::cli {

int runMidiCommand(int argc, char** argv) {
  CLI::App app{"MIDI: lists the ports of the MIDI system there is (JACK MIDI while a JACK server runs, else the\n"
               "ALSA sequencer), by the names `kelvane play --midi-in` and `--midi-out` take. KELVANE's own ports,\n"
               "\"KELVANE in\" and \"KELVANE out\", are there whenever it plays.",
               "kelvane midi"};
  bool list = false;
  app.add_flag("--list", list, "list the MIDI system's input and output ports");
  // CLI11 reports --help by throwing too: app.exit prints the help and returns 0, or prints the
  // error and returns a nonzero status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (!list) {
    std::fprintf(stderr, "kelvane midi: say what to do: --list (see --help)\n");
    return 2;
  }
  const midi::MidiSystem system = midi::findMidiSystem();
  // Having no MIDI system counts as an answer and not as a failure, so the message goes to stdout
  // and the status is 0.
  if (system == midi::MidiSystem::None) {
    std::printf("%s\n", midi::kNoMidiSystem);
    return 0;
  }
  try {
    const midi::PortNames ports = midi::listPorts(system);
    std::printf("MIDI system: %s\n", midi::describe(system).c_str());
    std::printf("ports to read from (--midi-in):\n");
    for (const auto& name : ports.inputs) std::printf("  %s\n", name.c_str());
    if (ports.inputs.empty()) std::printf("  (none)\n");
    std::printf("ports to send to (--midi-out):\n");
    for (const auto& name : ports.outputs) std::printf("  %s\n", name.c_str());
    if (ports.outputs.empty()) std::printf("  (none)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane midi: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace kelvane::cli
