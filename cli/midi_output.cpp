#include "cli/midi_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "audiofile/fd_writer.h"
#include "audiofile/temporary_files.h"

namespace kelvane::cli {
namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string reason(int error = errno) { return std::strerror(error); }

// A hidden name beside the target for the moment before the rename.
std::string partialName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target(path);
  return (target.parent_path() / ("." + target.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++)))
      .string();
}

void writeAll(int fd, const std::string& name, const std::string& bytes) {
  FdWriter out(fd, name, false);
  out.write(bytes.data(), bytes.size());
  out.flush();
}

void replaceRegularFile(const OutputTarget& target, const std::string& bytes) {
  const std::filesystem::path folder = std::filesystem::path(target.path).parent_path();
  // Nameless where the file system allows: the system drops it with its descriptor, even on SIGKILL.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  TemporaryName named;
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw std::runtime_error("cannot write " + target.name + ": " + reason());
    std::string name = partialName(target.path) + "-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + target.name + ": " + reason());
    named = TemporaryName(name);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (target.existing) {
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd, target.existing->st_uid, target.existing->st_gid);
    }
    ::fchmod(fd, target.existing->st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  writeAll(fd, target.name, bytes);
  if (named.path().empty()) {
    TemporaryName visible(partialName(target.path));
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, visible.path().c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd, "", AT_FDCWD, visible.path().c_str(), AT_EMPTY_PATH) != 0)
      throw std::runtime_error("cannot put " + target.name + " in place: " + reason());
    named = std::move(visible);
  }
  if (::rename(named.path().c_str(), target.path.c_str()) != 0)
    throw std::runtime_error("cannot put " + target.name + " in place: " + reason());
  named.keep();
}

}  // namespace

bool isMidiOutput(const std::string& path, const std::string* format) {
  if (format) return lower(*format) == "mid" || lower(*format) == "midi";
  if (path == "-") return false;
  const std::string extension = lower(std::filesystem::path(path).extension().string());
  return extension == ".mid" || extension == ".midi";
}

std::string writeMidiOutput(const std::string& path, const std::string& bytes, const std::vector<InputIdentity>& inputs) {
  const OutputTarget target = resolveOutputTarget(path, inputs);
  switch (target.kind) {
    case OutputKind::StandardOutput:
      if (::isatty(STDOUT_FILENO))
        throw std::runtime_error("standard output is a terminal, which cannot show a MIDI file: send it to a file or "
                                 "a program (... -o - > song.mid)");
      writeAll(STDOUT_FILENO, target.name, bytes);
      break;
    case OutputKind::RegularFile:
      replaceRegularFile(target, bytes);
      break;
    case OutputKind::Other: {
      const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot write " + target.name + ": " + reason());
      FdWriter out(fd, target.name, true);
      out.write(bytes.data(), bytes.size());
      out.close();
      break;
    }
  }
  return target.name;
}

}  // namespace kelvane::cli
