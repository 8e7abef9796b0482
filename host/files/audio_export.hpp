#pragma once
// Export Audio: the live song rendered offline into a sound file, as `kelvane render --song` does
// (the same renderer, checks and file writer, 48 kHz mono, the format from the file's extension).
// In two steps, on a worker: the render is kept whole and measured first, so that a format that
// would clip can say so before anything is written; then it is written, scaled when asked. The
// file appears only once it is whole, so a cancelled or failed export leaves no file behind and an
// earlier file untouched.
#include "audiofile/sample_writer.h"
#include "audiofile/staged_samples.h"
#include "sequencer/song.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvane::files {

struct ExportLength {
  enum class Unit { Bars, Seconds };
  Unit unit = Unit::Bars;
  double amount = 2;  // whole bars (1 or more), or seconds (more than 0)
  double tail = 0;    // seconds rendered after the last step, for its notes to ring out
};

// The peak a normalised export is scaled to when nothing else is said, dBFS.
inline constexpr double kDefaultNormalizeDb = -1;

struct AudioExport {
  sequencer::Song song;          // a copy, taken on the main loop
  std::vector<double> metalHz;   // the metal list as it stood then
  unsigned threads = 0;          // as StreamSettings::threads
  ExportLength length;
  std::optional<double> normalizeDb;  // the peak to scale the whole export to, dBFS (-200 to 0)
  std::filesystem::path path;
  std::optional<std::uint64_t> seed;  // noise and phases as `kelvane render --seed`; the window leaves it random
};

class ExportCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The extensions Export Audio writes.
inline constexpr const char* kExportExtensions[] = {"wav", "flac", "ogg"};

// Checked before anything is rendered: the extension, the length, the tail and the peak asked
// for. Empty when fine.
std::string exportProblem(const AudioExport& job);
// Frames the export will have, for its progress.
std::size_t exportFrames(const AudioExport& job);

// An export rendered whole, measured, and waiting to be written into the file begun for it.
class RenderedExport {
 public:
  float peak() const { return peak_; }
  // Samples beyond full scale, and whether the file's format would clip them (integer samples).
  std::uint64_t beyondFullScale() const { return beyond_; }
  bool formatClips() const { return writer_->settings().format.clips; }
  // For people: "FLAC, 24-bit".
  const std::string& formatDescription() const { return writer_->settings().format.description; }
  // Written as it stands, the file would have samples clipped to full scale.
  bool wouldClip() const { return formatClips() && beyond_ > 0; }

 private:
  friend std::unique_ptr<RenderedExport> renderExport(const AudioExport&, std::stop_token, std::atomic<std::size_t>&);
  friend std::string writeExport(RenderedExport&, std::optional<double>, std::stop_token, std::atomic<std::size_t>&);
  double seconds_ = 0;
  std::unique_ptr<cli::SampleWriter> writer_;
  std::unique_ptr<cli::StagedSamples> samples_;
  float peak_ = 0;
  std::uint64_t beyond_ = 0;
};

// Renders the whole export into a temporary file and begins the sound file (so a target that
// cannot be written fails first). `done` counts the frames rendered. Throws ExportCancelled once
// `stop` is set, or std::runtime_error saying what failed (a sample that is not finite as the
// command line says it).
std::unique_ptr<RenderedExport> renderExport(const AudioExport& job, std::stop_token stop,
                                             std::atomic<std::size_t>& done);
// Writes the render, scaled so its peak is `normalizeDb` when given, and puts the file in place.
// `done` counts on with the frames written. Returns the report, as the command line's last line
// says it: "wrote PATH (FLAC, 24-bit, 48000 Hz, 3.636 s): peak +8.9 dBFS, 1602 samples clipped
// to full scale", after a line on the normalisation when there was one.
std::string writeExport(RenderedExport& rendered, std::optional<double> normalizeDb, std::stop_token stop,
                        std::atomic<std::size_t>& done);

}  // namespace kelvane::files
