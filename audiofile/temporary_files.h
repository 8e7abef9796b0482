#pragma once
// Names of files this run made and will remove unless it puts them in place: removed on every way
// out, signals included. Whatever catches SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE for the
// render removes them, then dies of the signal as it would have (removeOnSignals).
//
// Files made without a name (O_TMPFILE) need none of this: the system drops them with their last
// descriptor, even after SIGKILL. A name is registered only where one cannot be avoided.
#include <string>

namespace kelvane::cli {

class TemporaryName {
 public:
  TemporaryName() = default;
  // Registers `path` for removal; at most a few names at a time (throws when full).
  explicit TemporaryName(const std::string& path);
  ~TemporaryName();  // removes the file, unless kept
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&& other) noexcept;

  // The file has been put in place under another name (or the name now belongs to the target):
  // nothing to remove.
  void keep();
  const std::string& path() const { return path_; }

 private:
  int slot_ = -1;
  std::string path_;
};

// The folder for temporary files: $TMPDIR when it is set and not empty, else /tmp.
std::string temporaryFolder();

// A new file in `folder` for this run alone, read and written, without a name (or, on a file
// system that has no nameless files, with one removed at once), so the system drops it with its
// last descriptor however the program ends. Returns the descriptor, or -1 with errno set.
int openNamelessFile(const std::string& folder);

// Installs the handlers: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove every registered name,
// then end the process by the same signal.
void removeOnSignals();

}  // namespace kelvane::cli
