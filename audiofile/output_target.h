#pragma once
// Where an output goes, worked out before anything is rendered: standard output, a regular file
// (existing or new, reached through any symlinks), or anything else (a device, a FIFO), which is
// written in place and never replaced. Refuses what must not be written: a folder, a read-only
// file, a file being captured into by another program, and a file that is one of the inputs.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "audiofile/file_identity.h"

namespace kelvane::cli {

// A file the command reads, by identity, with how to name it in a message ("the song s.json").
struct InputIdentity {
  FileIdentity file;
  std::string description;
};

enum class OutputKind { StandardOutput, RegularFile, Other };

struct OutputTarget {
  OutputKind kind = OutputKind::RegularFile;
  std::string name;  // as people call it: the path given, or "standard output"
  std::string path;  // where the file is: the end of a chain of symlinks; empty for standard output
  std::optional<struct stat> existing;  // a regular file that is there already
};

// Throws std::runtime_error naming `path` and saying what to do instead.
OutputTarget resolveOutputTarget(const std::string& path, const std::vector<InputIdentity>& inputs);

// The end of a chain of symlinks (which need not exist yet). Throws std::runtime_error naming
// `path` after 40 links (ELOOP, as the system) or when a link cannot be read.
std::string endOfLinks(const std::string& path);

// Whether the ordinary permission rules let this process write `st`'s file; for root, whether any
// write permission is set at all (root could write anyway, but a file made read-only stays so).
bool writableByUs(const struct stat& st);

}  // namespace kelvane::cli
