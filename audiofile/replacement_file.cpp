/*
 * Supports writing a file out of sight and then moving it over its target in one step.
 * openUnfinishedFile gives a descriptor, nameless where the file system allows it,
 * keepPermissionsOf copies the old file's mode, and putInPlace gives the file a name if it has
 * none and renames it.
 */
#include "audiofile/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kelvane::cli {
namespace {

mode_t currentUmask() {
  // umask can be read only by setting it, so the old value is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string partialNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target(path);
  // The process id separates running programs, the counter calls within one.
  return (target.parent_path() / ("." + target.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++)))
      .string();
}

int openUnfinishedFile(const std::string& folder, const std::string& hiddenName, TemporaryName& name) {
  const int nameless = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  // Other errors, such as a denied folder, go back to the caller with errno set.
  if (nameless >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return nameless;
  // A file system without nameless files.
  std::string named = hiddenName + "-XXXXXX";
  // mkostemp creates the file with mode 0600; the fchmod below gives it the mode an ordinary open
  // would have.
  const int fd = ::mkostemp(named.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  name = TemporaryName(named);
  ::fchmod(fd, 0666 & ~currentUmask());
  return fd;
}

void keepPermissionsOf(const OutputTarget& target, int fd) {
  if (!target.existing) return;
  // Ownership comes before the mode because changing it can clear set-id bits.
  if (::geteuid() == 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, target.existing->st_uid, target.existing->st_gid);
  }
  ::fchmod(fd, target.existing->st_mode & 07777);
}

void putInPlace(const OutputTarget& target, int fd, TemporaryName& name) {
  if (name.path().empty()) {
    // A name beside the target for the instant before the rename.
    TemporaryName visible(partialNameBeside(target.path));
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // linkat does not replace an existing file, hence a temporary name first and a rename after.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, visible.path().c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd, "", AT_FDCWD, visible.path().c_str(), AT_EMPTY_PATH) != 0)
      throw std::runtime_error("cannot put " + target.name + " in place: " + std::strerror(errno));
    name = std::move(visible);
  }
  if (::rename(name.path().c_str(), target.path.c_str()) != 0)
    throw std::runtime_error("cannot put " + target.name + " in place: " + std::strerror(errno));
  name.keep();
}

}  // namespace kelvane::cli
