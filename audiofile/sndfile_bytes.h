#pragma once
// Where libsndfile's encoders put their bytes, through its virtual I/O, so that a failure is told
// with the target's name and the system's reason rather than the library's "Unspecified internal
// error", and so that some formats can go to a pipe as they are made.
//
// A file that can go back (a temporary file, a regular file) takes every byte where the encoder
// puts it. A stream (a pipe, a device, a FIFO) goes forward only: the bytes come out as they are
// made; what the encoder goes back to patch is patched while it is still in the writer's buffer
// (a short render gets its whole header) and dropped once it has gone out. That leaves a whole
// file only for a format whose header may stay as first written: see streamsWhole.
#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>

#include "audiofile/fd_writer.h"

namespace kelvane::cli {

// Whether libsndfile writes `sndfileFormat` so that it plays whole when the patches its encoder
// makes at the end are dropped: FLAC (its header's length and checksum then read "unknown"), Ogg
// (Vorbis, Opus: written in order) and headerless raw. Every other format holds what must be
// right at its start: lengths (AIFF, CAF, W64, AU, ...), or MP3's summary frame, which decoders
// trust for the number of frames and stop short by.
bool streamsWhole(int sndfileFormat);

class SndfileBytes {
 public:
  // A file that can be read and written anywhere, named `name` in messages.
  SndfileBytes(int fd, std::string name);
  // A stream: bytes go out through `out` as they come.
  explicit SndfileBytes(FdWriter& out);
  SndfileBytes(const SndfileBytes&) = delete;
  SndfileBytes& operator=(const SndfileBytes&) = delete;

  SF_VIRTUAL_IO& io() { return io_; }
  // The first failure, as "cannot write NAME: REASON"; nothing when none.
  const std::optional<std::string>& failure() const { return failure_; }
  // Bytes the encoder went back to patch after they had gone out on a stream, and were not patched.
  std::uint64_t droppedPatches() const { return dropped_; }

 private:
  static sf_count_t length(void* self);
  static sf_count_t seek(sf_count_t offset, int whence, void* self);
  static sf_count_t read(void* into, sf_count_t count, void* self);
  static sf_count_t write(const void* bytes, sf_count_t count, void* self);
  static sf_count_t tell(void* self);
  sf_count_t writeForward(const char* bytes, sf_count_t count);
  sf_count_t writeAt(const char* bytes, sf_count_t count);
  void fail(std::string message);

  SF_VIRTUAL_IO io_{};
  int fd_ = -1;
  std::string name_;
  FdWriter* stream_ = nullptr;
  std::int64_t position_ = 0;
  std::int64_t length_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace kelvane::cli
