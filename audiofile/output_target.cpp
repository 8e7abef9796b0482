/*
 * Decides what kind of output a path is and refuses unsuitable ones by throwing.
 * resolveOutputTarget follows symlinks first, so that every later check concerns the file at their
 * end while messages keep the path as given. A missing file needs only an existing folder; a
 * regular file is compared with the inputs, then checked for write permission, then for a lock,
 * and its stat is kept in the target.
 */
#include "audiofile/output_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kelvane::cli {

namespace {

std::string reason(int error) { return std::strerror(error); }

std::string modeText(mode_t mode) {
  // Room for four octal digits: the mask keeps the permission, set-id and sticky bits and drops
  // the file type, so a read-only file shows as "0444".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string endOfLinks(const std::string& path) {
  std::filesystem::path at(path);
  for (int links = 0;; ++links) {
    struct stat st {};
    // A failed lstat also ends the walk, which is how a link to a file not yet created resolves.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at.string();
    if (links == 40) throw std::runtime_error("cannot write " + path + ": " + reason(ELOOP));
    std::error_code error;
    const std::filesystem::path body = std::filesystem::read_symlink(at, error);
    if (error) throw std::runtime_error("cannot write " + path + ": " + error.message());
    // A relative link counts from the folder holding the link: /a/out.wav pointing to b/x.wav
    // leads to /a/b/x.wav.
    at = body.is_absolute() ? body : at.parent_path() / body;
  }
}

namespace {

void refuseInput(const std::optional<FileIdentity>& output, const std::string& name,
                 const std::vector<InputIdentity>& inputs) {
  if (!output) return;
  for (const InputIdentity& input : inputs)
    if (input.file == *output)
      throw std::runtime_error("cannot write " + name + ": it is " + input.description +
                               " that this command reads; give the output another name");
}

// A capture in progress holds a lock on its file; a render that replaced the file would leave the
// capture writing into nothing.
void refuseLocked(const std::string& path, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting, and O_NOCTTY from gaining a controlling terminal. A
  // file that cannot be opened for reading is not refused here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // A shared lock is denied only while someone holds an exclusive one; if granted, it ends with
  // the close below.
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (locked)
    throw std::runtime_error("cannot write " + name +
                             ": another program is writing it (a `kelvane play --capture` still running?); "
                             "give another name or wait until it ends");
}

}  // namespace

bool writableByUs(const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  // The owner's bits alone decide for the owner: mode 0466 is not writable by them, though it is
  // by others.
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (st.st_gid == ::getegid()) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

OutputTarget resolveOutputTarget(const std::string& path, const std::vector<InputIdentity>& inputs) {
  OutputTarget target;
  if (path == "-") {
    target.kind = OutputKind::StandardOutput;
    target.name = "standard output";
    // Catches a shell redirect onto an input; for a pipe or terminal there is no identity and
    // nothing to compare.
    refuseInput(regularFileIdentity(STDOUT_FILENO), target.name, inputs);
    return target;
  }
  target.name = path;
  target.path = endOfLinks(path);
  struct stat st {};
  if (::stat(target.path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw std::runtime_error("cannot write " + path + ": " + reason(errno));
    // A new file: its folder must be there (the error names the path asked for).
    const std::filesystem::path folder = std::filesystem::path(target.path).parent_path();
    struct stat folderStat {};
    // A bare file name has an empty parent path, which means the current folder.
    if (::stat(folder.empty() ? "." : folder.c_str(), &folderStat) != 0)
      throw std::runtime_error("cannot write " + path + ": " + reason(errno));
    if (!S_ISDIR(folderStat.st_mode)) throw std::runtime_error("cannot write " + path + ": " + reason(ENOTDIR));
    return target;
  }
  if (S_ISDIR(st.st_mode))
    throw std::runtime_error("cannot write " + path + ": it is a folder; give a file name, e.g. " +
                             (std::filesystem::path(path) / "out.wav").string());
  // Devices and FIFOs skip the input, permission and lock checks below.
  if (!S_ISREG(st.st_mode)) {
    target.kind = OutputKind::Other;
    return target;
  }
  refuseInput(FileIdentity{st.st_dev, st.st_ino}, path, inputs);
  if (!writableByUs(st))
    throw std::runtime_error("cannot write " + path + ": the file is read-only (mode " + modeText(st.st_mode) +
                             "); make it writable (chmod u+w) or give another name");
  refuseLocked(target.path, path);
  target.existing = st;
  return target;
}

}  // namespace kelvane::cli
