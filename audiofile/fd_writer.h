#pragma once
// Bytes to an open file descriptor through a buffer, with every failure reported with the target's
// name and the system's reason ("cannot write out.wav: No space left on device"), never the name
// of a file the program made for itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::cli {

class FdWriter {
 public:
  // `name` is what people call the target, for messages. Takes ownership of `fd` when `owned`.
  FdWriter(int fd, std::string name, bool owned);
  ~FdWriter();
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void write(const void* bytes, std::size_t size);
  // Hands what is buffered to the system. Throws std::runtime_error.
  void flush();
  // Writes `bytes` at `offset` without moving the write position (a header brought up to date).
  void writeAt(std::uint64_t offset, const void* bytes, std::size_t size);
  // Puts `bytes` at `offset` (counted from the first byte written) where they are still in the
  // buffer, for a target that cannot go back (a pipe); returns how many of them had gone out already.
  std::size_t patchBuffered(std::uint64_t offset, const void* bytes, std::size_t size);
  // Flushes and closes an owned descriptor, reporting a failure of either.
  void close();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::uint64_t bytesWritten() const { return written_ + buffer_.size(); }

 private:
  [[noreturn]] void fail(int error) const;
  int fd_;
  std::string name_;
  bool owned_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
};

}  // namespace kelvane::cli
