/*
 * Decides whether an output is a MIDI file and writes its finished bytes to the target.
 * resolveOutputTarget runs first and sorts the target into one of three kinds: standard output and
 * other existing targets are written directly, while a regular file is written under a temporary
 * identity and put in place at the end. Failures to open a target are thrown as std::runtime_error
 * with the system's reason.
 */
#include "cli/midi_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "audiofile/fd_writer.h"
#include "audiofile/replacement_file.h"
#include "audiofile/temporary_files.h"

namespace kelvane::cli {
namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the unsigned char.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string reason(int error = errno) { return std::strerror(error); }

void writeAll(int fd, const std::string& name, const std::string& bytes) {
  FdWriter out(fd, name, false);
  out.write(bytes.data(), bytes.size());
  // Flushes without closing: replaceRegularFile still needs the descriptor for putInPlace.
  out.flush();
}

void replaceRegularFile(const OutputTarget& target, const std::string& bytes) {
  const std::filesystem::path folder = std::filesystem::path(target.path).parent_path();
  TemporaryName named;
  // A bare name such as "song.mid" has an empty parent path, so "." stands for the current folder.
  const int fd = openUnfinishedFile(folder.empty() ? "." : folder.string(), partialNameBeside(target.path), named);
  if (fd < 0) throw std::runtime_error("cannot write " + target.name + ": " + reason());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  keepPermissionsOf(target, fd);
  writeAll(fd, target.name, bytes);
  // Comes last, so that a write that throws never reaches the step that replaces the earlier file.
  putInPlace(target, fd, named);
}

}  // namespace

bool isMidiOutput(const std::string& path, const std::string* format) {
  // A given format overrides the extension: "wav" with song.mid is not MIDI, while "MID" with any
  // path is.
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
