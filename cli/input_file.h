#pragma once
// Reading the text a command is given: a file, or standard input for "-".
#include <cstddef>
#include <optional>
#include <string>

#include "audiofile/file_identity.h"

namespace kelvane::cli {

// The largest song or note list read: 64 MiB, room for about two million notes. The limit keeps a
// mistaken input (`--events /dev/zero`) from reading until memory runs out.
inline constexpr std::size_t kMaxInputBytes = 64 << 20;

struct InputFile {
  std::string text;
  std::string name;                       // for messages: the path, or "standard input"
  std::optional<FileIdentity> identity;   // the regular file read, to keep outputs off it
};

// The whole of `path` ("-" for standard input); `what` names its kind in messages ("song",
// "note list"). Throws std::runtime_error naming the file, the system's reason or the limit:
// "cannot read song.json: No such file or directory", "notes.json is empty: ...".
InputFile readInputFile(const std::string& path, const std::string& what);

}  // namespace kelvane::cli
