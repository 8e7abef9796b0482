/*
 * Gives libsndfile a virtual file that it believes it can seek in, and carries the bytes to a
 * descriptor or a forward-only writer. The callbacks find their object through the user pointer
 * and share position_ and length_, which are kept here rather than asked of the system. Errors
 * cannot be thrown through the C library, so the first one is stored and a short count returned;
 * the owner looks at failure() afterwards.
 */
#include "audiofile/sndfile_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kelvane::cli {

bool streamsWhole(int sndfileFormat) {
  // The mask leaves only the container, so Vorbis and Opus in Ogg get the same answer.
  switch (sndfileFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_RAW:
      return true;
    default:
      return false;
  }
}

SndfileBytes::SndfileBytes(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  // Filled by position, so the order must stay that of SF_VIRTUAL_IO.
  io_ = {&length, &seek, &read, &write, &tell};
}

SndfileBytes::SndfileBytes(FdWriter& out) : name_(out.name()), stream_(&out) {
  io_ = {&length, &seek, &read, &write, &tell};
}

void SndfileBytes::fail(std::string message) {
  // The first failure is the cause; later ones would hide it.
  if (!failure_) failure_ = std::move(message);
}

sf_count_t SndfileBytes::length(void* self) { return static_cast<SndfileBytes*>(self)->length_; }

sf_count_t SndfileBytes::tell(void* self) { return static_cast<SndfileBytes*>(self)->position_; }

sf_count_t SndfileBytes::seek(sf_count_t offset, int whence, void* self) {
  auto& bytes = *static_cast<SndfileBytes*>(self);
  // Seeking moves only position_, and may pass the end; the gap is dealt with at the next write.
  const std::int64_t from = whence == SEEK_CUR ? bytes.position_ : whence == SEEK_END ? bytes.length_ : 0;
  if (from + offset < 0) return -1;
  bytes.position_ = from + offset;
  return bytes.position_;
}

sf_count_t SndfileBytes::read(void* into, sf_count_t count, void* self) {
  auto& bytes = *static_cast<SndfileBytes*>(self);
  if (bytes.stream_ || count <= 0) return 0;  // what went out on a stream cannot be read back
  for (;;) {
    const ssize_t n = ::pread(bytes.fd_, into, static_cast<std::size_t>(count), bytes.position_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bytes.fail("cannot read back " + bytes.name_ + ": " + std::strerror(errno));
      return 0;
    }
    bytes.position_ += n;
    return n;
  }
}

sf_count_t SndfileBytes::write(const void* bytes, sf_count_t count, void* self) {
  auto& sink = *static_cast<SndfileBytes*>(self);
  if (count <= 0 || sink.failure_) return 0;
  const auto* from = static_cast<const char*>(bytes);
  return sink.stream_ ? sink.writeForward(from, count) : sink.writeAt(from, count);
}

sf_count_t SndfileBytes::writeAt(const char* bytes, sf_count_t count) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<std::size_t>(count - done), position_ + done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as an I/O error, or the loop would never end.
    if (n <= 0) {
      fail("cannot write " + name_ + ": " + std::strerror(n < 0 ? errno : EIO));
      return done;
    }
    done += n;
  }
  position_ += count;
  length_ = std::max(length_, position_);
  return count;
}

sf_count_t SndfileBytes::writeForward(const char* bytes, sf_count_t count) {
  try {
    // A patch of bytes already written: made where they are still buffered; what has gone out
    // the stream cannot take back.
    const std::int64_t passed = std::clamp<std::int64_t>(length_ - position_, 0, count);
    // With length_ 100, position_ 90 and 30 bytes to write, the first 10 are a patch and the other
    // 20 are appended.
    if (passed > 0)
      dropped_ += stream_->patchBuffered(static_cast<std::uint64_t>(position_), bytes, static_cast<std::size_t>(passed));
    if (position_ > length_) {
      // A stream cannot hold a hole: with position_ at 120 and length_ at 100, 20 zero bytes go
      // out first.
      const std::vector<char> gap(static_cast<std::size_t>(position_ - length_), 0);
      stream_->write(gap.data(), gap.size());
    }
    stream_->write(bytes + passed, static_cast<std::size_t>(count - passed));
  } catch (const std::exception& error) {
    fail(error.what());
    return 0;
  }
  position_ += count;
  length_ = std::max(length_, position_);
  return count;
}

}  // namespace kelvane::cli
