#pragma once
// Where the live song is kept while the program runs, so that nothing is lost when it ends, how
// ever it ends: in the user's data folder ($XDG_DATA_HOME/kelvane, by default
// ~/.local/share/kelvane), one file per running program, "session-PID.json", each held by a lock
// on "session-PID.lock" for as long as its program lives (the system lets go of it even when the
// program is killed). At start-up the newest file that no running program holds is set aside as
// "last-session.json" before this run writes anything, and the other files left over are removed.
// Beside a session's file, "session-PID.saved" says that the song in it was saved (or is as it was
// opened): it moves with the file, so the next run knows whether the last session ended with
// changes that were never saved.
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::files {

// $XDG_DATA_HOME/kelvane when that is an absolute path, else $HOME/.local/share/kelvane.
std::filesystem::path recoveryFolder();

class RecoveryFiles {
 public:
  // Makes the folder, sets the previous run's file aside and takes a file of this run's own.
  // On failure `error()` says why and there is no file of its own (the program runs on without).
  explicit RecoveryFiles(std::filesystem::path folder);
  ~RecoveryFiles();
  RecoveryFiles(const RecoveryFiles&) = delete;
  RecoveryFiles& operator=(const RecoveryFiles&) = delete;

  // This run's recovery file; empty when none could be had.
  const std::filesystem::path& own() const { return own_; }
  // Marks this run's recovery file as holding a saved song, or one with unsaved changes. Errors
  // are the caller's to say; the file itself is written elsewhere.
  std::string markOwnSaved(bool saved) const;
  // The previous run's file, set aside at start-up, when there is one.
  std::optional<std::filesystem::path> lastSession() const;
  // This start set a previous run's file aside, and it held changes that were never saved.
  bool lastSessionUnsaved() const { return lastSessionUnsaved_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path own_;
  std::filesystem::path ownLock_;
  int lockFd_ = -1;
  bool lastSessionUnsaved_ = false;
  std::string error_;
};

}  // namespace kelvane::files
