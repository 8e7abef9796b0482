/*
 * Builds a song's MIDI bytes in memory and hands them to `replaceFile` in one piece.
 * `writeMidiExport` runs `midiExportProblem` first, then the conversion, then the write, so a
 * refused job never touches the disk.
 */
#include "host/files/midi_export.hpp"

#include "host/files/atomic_file.hpp"
#include "midi/standard_midi_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kelvane::files {
namespace {

// The dot is dropped and the letters lowered, so `Beat.MID` compares equal to `mid`.
std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension;
}

// Call only after midiExportProblem has passed the job: it holds the bar count to 1 to 10000
// before the cast to long.
midi::MidiLength lengthOf(const MidiExport& job) {
  return job.length.unit == ExportLength::Unit::Bars ? midi::MidiLength::ofBars(static_cast<long>(job.length.amount))
                                                     : midi::MidiLength::ofSeconds(job.length.amount);
}

}  // namespace

std::string midiExportProblem(const MidiExport& job) {
  if (std::ranges::find(kMidiExtensions, extensionOf(job.path)) == std::end(kMidiExtensions))
    return "the file's name must end in .mid or .midi";
  // Audio export's own limits, so both exports take the same lengths.
  if (job.length.unit == ExportLength::Unit::Bars &&
      !(job.length.amount >= 1 && job.length.amount <= 10000 && std::floor(job.length.amount) == job.length.amount))
    return "the length must be a whole number of bars, 1 to 10000";
  // 0 is refused and 3600 accepted; a NaN fails both comparisons, so the negated test refuses it
  // as well.
  if (job.length.unit == ExportLength::Unit::Seconds && !(job.length.amount > 0 && job.length.amount <= 3600))
    return "the length must be more than 0 and at most 3600 seconds";
  return {};
}

std::string writeMidiExport(const MidiExport& job) {
  if (const std::string problem = midiExportProblem(job); !problem.empty()) throw std::runtime_error(problem);
  const midi::MidiFile file = midi::standardMidiFile(job.song, lengthOf(job));
  // replaceFile reports by its return value, so its text is turned into an exception here.
  if (const std::string error = replaceFile(job.path, file.bytes); !error.empty()) throw std::runtime_error(error);
  char details[128];
  // %.10g drops trailing zeros: 120 prints as `120` and 127.5 as `127.5`. The path is joined on
  // afterwards, so a long one cannot overrun the buffer's 128 bytes.
  std::snprintf(details, sizeof details, " (MIDI, %ld steps, %zu notes at %.10g bpm)", file.steps, file.notes,
                job.song.bpm);
  return "wrote " + job.path.string() + details;
}

}  // namespace kelvane::files
