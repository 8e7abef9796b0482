#pragma once
// Export MIDI: the live song's notes as a Standard MIDI File, the same bytes `kelvane render
// -o FILE.mid` writes for the same song and length. Written whole into a temporary file beside
// the target and renamed over it (replaceFile), so a failure leaves an earlier file as it was.
#include "host/files/audio_export.hpp"
#include "sequencer/song.h"

#include <filesystem>
#include <string>

namespace kelvane::files {

struct MidiExport {
  sequencer::Song song;  // a copy, taken on the main loop
  ExportLength length;   // its tail means nothing here
  std::filesystem::path path;
};

// The extensions Export MIDI writes.
inline constexpr const char* kMidiExtensions[] = {"mid", "midi"};

// Checked before anything is written: the extension and the length. Empty when fine.
std::string midiExportProblem(const MidiExport& job);

// Writes the file. Returns the report for the message bar ("wrote PATH (MIDI, 32 steps, 48 notes
// at 120 bpm)", as the command line says it); throws std::runtime_error saying what failed.
// Blocking: call it off the main loop.
std::string writeMidiExport(const MidiExport& job);

}  // namespace kelvane::files
