#pragma once
// Export Audio: the live song rendered offline into a sound file, as `kelvane render --song` does
// (the same renderer and file writer, 48 kHz mono, the format from the file's extension). Runs on
// a worker; the file appears only once the whole render is written, so a cancelled or failed
// export leaves no file behind and an earlier file untouched.
#include "sequencer/song.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvane::files {

struct ExportLength {
  enum class Unit { Bars, Seconds };
  Unit unit = Unit::Bars;
  double amount = 2;  // whole bars (1 or more), or seconds (more than 0)
};

struct AudioExport {
  sequencer::Song song;          // a copy, taken on the main loop
  std::vector<double> metalHz;   // the metal list as it stood then
  unsigned threads = 0;          // as StreamSettings::threads
  ExportLength length;
  std::filesystem::path path;
};

class ExportCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The extensions Export Audio writes.
inline constexpr const char* kExportExtensions[] = {"wav", "flac", "ogg"};

// Checked before anything is rendered: the extension and the length. Empty when fine.
std::string exportProblem(const AudioExport& job);
// Frames the export will have, for its progress.
std::size_t exportFrames(const AudioExport& job);
// Renders and writes; `done` counts the frames written. Throws ExportCancelled once `stop` is
// set, or std::runtime_error saying what failed.
void exportAudio(const AudioExport& job, std::stop_token stop, std::atomic<std::size_t>& done);

}  // namespace kelvane::files
