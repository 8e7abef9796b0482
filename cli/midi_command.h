#pragma once
// `kelvane midi --list`: the MIDI system in use and its ports, by the names --midi-in and
// --midi-out take. Runs in the companion program kelvane-play, which loads the MIDI libraries.
namespace kelvane::cli {

// argv[0] is the subcommand's name. Returns the exit status.
int runMidiCommand(int argc, char** argv);

}  // namespace kelvane::cli
