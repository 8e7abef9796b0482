/*
 * Replaces a file as a whole and reads a regular file up to a size limit, returning failures as
 * text instead of throwing them. A replacement keeps a fixed order: temporary file, permissions,
 * bytes, fsync, close, rename, then an fsync of the folder. `Temporary` owns the descriptor and
 * the name throughout, so an early return cleans up through its destructor.
 */
#include "host/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvane::files {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class Temporary {
 public:
  Temporary(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    const int result = ::close(fd_);
    // Cleared even when the close fails, so the destructor does not close the same number again;
    // another thread may have been given it by then.
    fd_ = -1;
    return result;
  }
  // Call only once the rename has succeeded: it stops the destructor from unlinking the path.
  void placed() { placed_ = true; }

 private:
  std::string path_;
  int fd_;
  bool placed_ = false;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than it was given: if it takes 4096 of 10000, the next turn
    // offers the remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string replaceFile(const std::filesystem::path& target, std::string_view bytes) noexcept {
  try {
    const std::string name = target.string();
    // A bare `song.json` has an empty parent, so the current folder is used. The temporary must
    // share the target's folder because rename cannot cross file systems.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable copy that ends in a
    // null.
    std::vector<char> templ(pattern.begin(), pattern.end());
    templ.push_back('\0');
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write " + name + ": " + reason(errno);
    Temporary temporary(templ.data(), fd);
    // A file the user made keeps its permissions; a new one gets the usual ones (mkstemp's are 0600).
    struct stat existing {};
    const mode_t mode = ::stat(name.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~[] {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      return mask;
    }());
    ::fchmod(temporary.fd(), mode);
    // Flushed before the rename, or a crash could leave the target's name on a file whose bytes
    // never reached the disk.
    if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0)
      return "cannot write " + name + ": " + reason(errno);
    // Some file systems report a failed write only at close, and after the rename the old file
    // would already be gone.
    if (temporary.close() != 0) return "cannot write " + name + ": " + reason(errno);
    if (::rename(temporary.path().c_str(), name.c_str()) != 0) return "cannot write " + name + ": " + reason(errno);
    temporary.placed();
    // The rename itself lasts once the folder is on the disk.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  } catch (const std::exception& error) {
    return "cannot write " + target.string() + ": " + error.what();
  }
}

ReadFile readWholeFile(const std::filesystem::path& path, std::size_t limit) noexcept {
  try {
    const std::string name = path.string();
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG check then
    // refuses it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {{}, "cannot read " + name + ": " + reason(errno)};
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {{}, "cannot read " + name + ": " + reason(errno)};
    if (!S_ISREG(info.st_mode)) return {{}, "cannot read " + name + ": it is not a regular file"};
    if (static_cast<std::uint64_t>(info.st_size) > limit)
      return {{}, "cannot read " + name + ": it is larger (" + std::to_string(info.st_size) + " bytes) than a song can be"};
    std::string bytes;
    char block[16384];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {{}, "cannot read " + name + ": " + reason(errno)};
      }
      if (n == 0) break;
      bytes.append(block, static_cast<std::size_t>(n));
      // The file may grow after fstat, so the limit is applied again here; at most one block,
      // 16384 bytes, is held beyond it.
      if (bytes.size() > limit) return {{}, "cannot read " + name + ": it is larger than a song can be"};
    }
    return {std::move(bytes), {}};
  } catch (const std::exception& error) {
    return {{}, "cannot read " + path.string() + ": " + error.what()};
  }
}

}  // namespace kelvane::files
