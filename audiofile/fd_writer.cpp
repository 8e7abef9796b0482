/*
 * Gathers bytes in a 64 KiB buffer and hands them to a descriptor, carrying on after short writes
 * and interrupted calls. Full buffers go out during write, the rest only with flush or close.
 * written_ counts what has gone out, so written_ + buffer_.size() is the stream's length, and
 * patchBuffered uses that sum to find offsets still in memory.
 */
#include "audiofile/fd_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvane::cli {

namespace {
constexpr std::size_t kBufferBytes = 1 << 16;
}

FdWriter::FdWriter(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {
  buffer_.reserve(kBufferBytes);
}

// Does not flush: bytes still buffered are lost unless flush or close ran first.
FdWriter::~FdWriter() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void FdWriter::fail(int error) const { throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error)); }

void FdWriter::write(const void* bytes, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const std::size_t n = std::min(size, kBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), from, from + n);
    from += n;
    size -= n;
    if (buffer_.size() == kBufferBytes) flush();
  }
}

void FdWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    // No progress counts as an error, or the loop could spin forever.
    if (n == 0) fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
}

void FdWriter::writeAt(std::uint64_t offset, const void* bytes, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, from + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) fail(EIO);
    done += static_cast<std::size_t>(n);
  }
}

std::size_t FdWriter::patchBuffered(std::uint64_t offset, const void* bytes, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  const std::uint64_t end = written_ + buffer_.size();
  // With 100 bytes out and 50 buffered, 8 bytes at offset 96 give first 100 and last 104: four are
  // patched, 4 is returned.
  const std::uint64_t first = std::clamp(offset, written_, end), last = std::clamp(offset + size, written_, end);
  if (first < last)
    std::copy(from + (first - offset), from + (last - offset), buffer_.begin() + static_cast<std::ptrdiff_t>(first - written_));
  return size - static_cast<std::size_t>(last - first);
}

void FdWriter::close() {
  flush();
  if (!owned_ || fd_ < 0) return;
  const int fd = fd_;
  // Cleared before closing, so the destructor cannot close a number the system has since reused.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

}  // namespace kelvane::cli
