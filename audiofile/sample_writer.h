#pragma once
// Where rendered samples go: a sound file in any OutputFormat.
//
// A regular file is written to a temporary file beside it (one without a name where the system
// allows, so nothing is left behind even by SIGKILL) and put in place by commit() only, keeping
// the earlier file's permissions; a failed render leaves any earlier file untouched. Anything
// that is not a regular file (standard output, a device, a FIFO, reached directly or through
// symlinks) is written in place as the samples come and never replaced: WAV with the length in
// its header from the start, raw float32 as it is, and the libsndfile formats that play whole
// without going back to their header (streamsWhole: FLAC, Ogg, raw) as they are encoded.
// The other libsndfile formats (MP3, AIFF, CAF, W64, ...) are made in a nameless temporary file in
// $TMPDIR (else /tmp) first and copied in by commit().
// A growing file (a capture) is written in place from the start even when it is regular, locked
// against a second writer: WAV with its header brought up to date by refreshHeader(), or a
// format that streams whole; one whose header must hold the length is refused.
//
// Counts the peak and the samples beyond full scale of what it wrote.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audiofile/fd_writer.h"
#include "audiofile/output_format.h"
#include "audiofile/output_target.h"
#include "audiofile/sample_levels.h"
#include "audiofile/sndfile_bytes.h"
#include "audiofile/temporary_files.h"
#include "audiofile/wav_header.h"

struct sf_private_tag;

namespace kelvane::cli {

struct OutputSettings {
  std::string path;  // "-" for standard output
  OutputFormat format;
  int sampleRate = 48000;
  std::optional<std::uint64_t> frames{};  // the whole length, when known before the first sample
  std::vector<InputIdentity> inputs{};    // files being read, refused as the output
  bool growing = false;                   // a capture: in place, locked, header kept current
};

class SampleWriter {
 public:
  // Throws std::runtime_error naming the target, the system's reason and what to do instead.
  explicit SampleWriter(const OutputSettings& settings);
  ~SampleWriter();  // discards unless committed
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  void write(const float* samples, std::size_t frames);
  // The same, for a caller that has measured the samples' levels already.
  void write(const float* samples, std::size_t frames, const SampleLevels& levels);
  // A growing file: writes out what is buffered and the header for the frames so far, so that the
  // file reads whole if the program ends now, however it ends.
  void refreshHeader();
  // Finishes the file and puts it in place (or copies it into the target).
  void commit();

  // What people call the target: its path, or "standard output".
  const std::string& targetName() const { return target_.name; }
  const OutputSettings& settings() const { return settings_; }
  std::uint64_t framesWritten() const { return frames_; }
  float peak() const { return peak_; }
  // Samples beyond ±1: clipped when the format holds integers, kept otherwise.
  std::uint64_t beyondFullScale() const { return beyond_; }

 private:
  void openTemporary(const std::string& folder);
  void openInPlace();
  void startEncoding();
  void finishEncoding();
  void writeWavSamples(const float* samples, std::size_t frames);
  void copyTemporaryInto(int fd);
  WavLayout wavLayout() const;

  OutputSettings settings_;
  OutputTarget target_;
  bool inPlace_ = false;                 // samples go straight into the target
  int temporaryFd_ = -1;                 // the file being made, when not in place
  TemporaryName temporaryName_;          // only when the system has no nameless files
  std::unique_ptr<FdWriter> out_;        // WAV and raw float
  std::unique_ptr<SndfileBytes> bytes_;  // where libsndfile's formats go
  sf_private_tag* sndfile_ = nullptr;    // libsndfile's formats
  std::vector<std::uint8_t> encoded_;    // PCM samples on their way to the file
  std::size_t headerBytes_ = 0;
  bool committed_ = false;
  std::uint64_t frames_ = 0;
  std::uint64_t beyond_ = 0;
  float peak_ = 0;
};

}  // namespace kelvane::cli
