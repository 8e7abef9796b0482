/*
 * Loads a whole input into memory and throws when it cannot be read, is a folder, is too large or
 * holds nothing but white space. What fstat reports is checked first, so a folder or an oversized
 * regular file is refused before any byte is read. The read loop then applies the limit again, for
 * pipes and devices that have no size to check beforehand.
 */
#include "cli/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvane::cli {

namespace {
std::string reason(int error = errno) { return std::strerror(error); }
}  // namespace

InputFile readInputFile(const std::string& path, const std::string& what) {
  InputFile input;
  const bool standardInput = path == "-";
  input.name = standardInput ? "standard input" : path;
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + input.name + ": " + reason());
  // Closes the descriptor on every return and throw below, but leaves standard input open, since
  // it was not opened here.
  struct Closer {
    int fd;
    bool owned;
    ~Closer() {
      if (owned) ::close(fd);
    }
  } closer{fd, !standardInput};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + input.name + ": " + reason());
  if (S_ISDIR(st.st_mode))
    throw std::runtime_error("cannot read " + input.name + ": it is a folder; give the " + what + " file itself");
  const std::string limit = "the largest " + what + " read is " + std::to_string(kMaxInputBytes >> 20) + " MiB (" +
                            std::to_string(kMaxInputBytes) + " bytes)";
  // Exactly 67108864 bytes pass; one more is refused.
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > kMaxInputBytes)
    throw std::runtime_error(input.name + " holds " + std::to_string(st.st_size) + " bytes: " + limit);
  input.identity = regularFileIdentity(fd);
  // Read up to one byte past the limit, whatever the file says its size is (a device, a pipe).
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal can interrupt read() before any data arrives; that is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + input.name + ": " + reason());
    if (n == 0) break;
    input.text.append(chunk, static_cast<std::size_t>(n));
    if (input.text.size() > kMaxInputBytes)
      throw std::runtime_error(input.name + " goes on past " + std::to_string(kMaxInputBytes) + " bytes: " + limit);
  }
  if (input.text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw std::runtime_error(input.name + " is empty: a " + what + " is JSON text (`kelvane render --help` describes it)");
  return input;
}

}  // namespace kelvane::cli
