#pragma once
// Files that are either wholly old or wholly new: the new bytes go into a temporary file beside
// the target, are flushed to the disk, and only then renamed over it. A failure at any point
// (a missing folder, a full disk, a target that is a folder) leaves the target as it was and no
// temporary file behind. Blocking: call it off the main loop.
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::files {

// Empty on success, else what failed and the system's reason ("cannot write /x/song.json: No space left on device").
std::string replaceFile(const std::filesystem::path& target, std::string_view bytes) noexcept;

// The file's bytes; empty `error` on success. Refuses what is not a regular file and anything
// longer than `limit` bytes, so a device or a huge file is never read whole.
struct ReadFile {
  std::string bytes;
  std::string error;
};
ReadFile readWholeFile(const std::filesystem::path& path, std::size_t limit) noexcept;

}  // namespace kelvane::files
