#pragma once
// Where the live song is kept while the program runs, so that nothing is lost when it ends, how
// ever it ends: in the user's data folder ($XDG_DATA_HOME/kelvane, by default
// ~/.local/share/kelvane), one file per running program, "session-PID.json", each held by a lock
// on "session-PID.lock" for as long as its program lives (the system lets go of it even when the
// program is killed; a program that ends removes its lock file, and a start removes any other
// lock file no program holds).
//
// At start-up every file that no running program holds is set aside before this run writes
// anything, each under the time it was last written: "last-session-2026-12-17T13-57-04Z.json"
// (UTC; "-2", "-3", ... when two ended within the same second). None is deleted unseen: only
// files set aside by an earlier start are pruned, those older than `kKeepDays` and those beyond
// the newest `kKeepCount`. Beside a session's file, "NAME.saved" says that the song in it was
// saved (or is as it was opened): it moves with the file, so the next run knows which sessions
// ended with changes that were never saved.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::files {

// $XDG_DATA_HOME/kelvane when that is an absolute path, else $HOME/.local/share/kelvane.
std::filesystem::path recoveryFolder();

// Far beyond a day's use: a hundred windows closed a day would still keep a day's songs.
inline constexpr int kKeepDays = 30;
inline constexpr std::size_t kKeepCount = 100;

// A song an ended run left behind, set aside.
struct EndedSession {
  std::filesystem::path path;
  std::filesystem::file_time_type ended;  // when its song was last written
  bool unsaved = false;                   // it held changes that were never saved
  bool setAsideNow = false;               // by this start (not offered by an earlier one)
};

class RecoveryFiles {
 public:
  // Makes the folder, sets the ended runs' files aside and takes a file of this run's own.
  // On failure `error()` says why and there is no file of its own (the program runs on without).
  explicit RecoveryFiles(std::filesystem::path folder);
  // Removes this run's lock file: the song's file stays for the next start to set aside.
  ~RecoveryFiles();
  RecoveryFiles(const RecoveryFiles&) = delete;
  RecoveryFiles& operator=(const RecoveryFiles&) = delete;

  // This run's recovery file; empty when none could be had.
  const std::filesystem::path& own() const { return own_; }
  // Marks this run's recovery file as holding a saved song, or one with unsaved changes. Errors
  // are the caller's to say; the file itself is written elsewhere.
  std::string markOwnSaved(bool saved) const;
  // Every ended session's song that is kept, newest first, as found at start-up.
  const std::vector<EndedSession>& lastSessions() const { return lastSessions_; }
  // The newest of them, when there is one.
  std::optional<std::filesystem::path> lastSession() const;
  // This start set an ended run's file aside that held changes that were never saved.
  bool lastSessionUnsaved() const;
  const std::string& error() const { return error_; }

 private:
  void setEndedSessionsAside();
  void pruneOldSessions();

  std::filesystem::path folder_;
  std::filesystem::path own_;
  std::filesystem::path ownLock_;
  int lockFd_ = -1;
  std::vector<EndedSession> lastSessions_;
  std::string error_;
};

}  // namespace kelvane::files
