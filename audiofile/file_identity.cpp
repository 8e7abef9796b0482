/*
 * Reads device and inode through fstat or stat; both overloads give nothing when that call fails
 * or finds something other than a regular file, a test they share in ofStat.
 */
#include "audiofile/file_identity.h"

#include <sys/stat.h>

namespace kelvane::cli {

namespace {
std::optional<FileIdentity> ofStat(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}
}  // namespace

std::optional<FileIdentity> regularFileIdentity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return ofStat(st);
}

std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ofStat(st);
}

}  // namespace kelvane::cli
