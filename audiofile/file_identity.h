#pragma once
// Which file a path or an open descriptor is, by device and inode: two names (a symlink, "./x",
// a hard link) for one file are the same file.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kelvane::cli {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file an open descriptor reads or writes; nothing for what is not a regular file (a pipe,
// a terminal: those are never the same file as an output in any way that matters).
std::optional<FileIdentity> regularFileIdentity(int fd);
// The regular file `path` names, through symlinks; nothing when there is none.
std::optional<FileIdentity> regularFileIdentity(const std::string& path);

}  // namespace kelvane::cli
