#include "host/files/recovery_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kelvane::files {
namespace {

namespace fs = std::filesystem;

// Kept by versions that set only one session aside; taken in as any other set aside earlier.
constexpr const char* kOneLastSession = "last-session.json";

bool isSessionFile(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("session-") && name.ends_with(".json");
}

bool isSetAside(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("last-session") && name.ends_with(".json");
}

fs::path lockOf(const fs::path& session) { return fs::path(session).replace_extension(".lock"); }
fs::path savedMarkOf(const fs::path& session) { return fs::path(session).replace_extension(".saved"); }

// Runs `ended` while holding the lock file's lock, when no running program holds it (a lock
// file that is gone belongs to a program that ended too). Returns whether the program ended.
// Removing the lock file inside `ended` is safe: its owner checks, once locked, that the file it
// locked is still the one by that name.
template <typename Then>
bool whenEnded(const fs::path& lock, Then ended) {
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ended();
    return true;
  }
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) ended();
  ::close(fd);  // lets go of the lock, if it was taken here
  return !held;
}

// "2026-12-17T13-57-04Z": sorts as it reads, and has no character a file name may not.
std::string fileTime(fs::file_time_type time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(time)));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &utc);
  return text;
}

// Moves `from` to a free "last-session-TIME[-N].json" with its saved mark; empty when another
// program starting now took it first (then it is that one's to set aside).
fs::path setAside(const fs::path& folder, const fs::path& from, fs::file_time_type ended) {
  const std::string stem = "last-session-" + fileTime(ended);
  for (int n = 1; n < 1000; ++n) {
    const fs::path to = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".json");
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      std::error_code noMark;
      fs::rename(savedMarkOf(from), savedMarkOf(to), noMark);
      if (noMark) fs::remove(savedMarkOf(to), noMark);  // a mark left from before says nothing of this file
      return to;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

fs::path recoveryFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute())
    return fs::path(data) / "kelvane";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".local" / "share" / "kelvane";
}

RecoveryFiles::RecoveryFiles(fs::path folder) : folder_(std::move(folder)) {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    error_ = "cannot make " + folder_.string() + ": " + error.message();
    return;
  }
  setEndedSessionsAside();
  pruneOldSessions();

  own_ = folder_ / ("session-" + std::to_string(::getpid()) + ".json");
  ownLock_ = lockOf(own_);
  // Another start may remove the lock file between its opening and its locking here (it took the
  // file for one of a program that ended): then the lock is taken again on a new file.
  for (int attempt = 0; attempt < 10; ++attempt) {
    lockFd_ = ::open(ownLock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) break;
    struct stat locked{}, named{};
    if (::fstat(lockFd_, &locked) == 0 && ::stat(ownLock_.c_str(), &named) == 0 && locked.st_ino == named.st_ino &&
        locked.st_dev == named.st_dev)
      return;
    ::close(lockFd_);
    lockFd_ = -1;
  }
  error_ = "cannot lock " + ownLock_.string() + ": " + std::strerror(errno);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  own_.clear();
}

void RecoveryFiles::setEndedSessionsAside() {
  std::error_code error;
  std::vector<fs::path> ended, setAsideBefore, locks;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    if (!entry.is_regular_file(error)) continue;
    const fs::path& path = entry.path();
    if (isSessionFile(path)) ended.push_back(path);
    else if (isSetAside(path)) setAsideBefore.push_back(path);
    else if (path.filename().string().starts_with("session-") && path.extension() == ".lock") locks.push_back(path);
  }

  for (const fs::path& session : ended) {
    whenEnded(lockOf(session), [&] {
      const fs::file_time_type time = fs::last_write_time(session, error);
      if (error) return;
      std::error_code noMark;
      const bool unsaved = !fs::exists(savedMarkOf(session), noMark);
      if (fs::path to = setAside(folder_, session, time); !to.empty())
        lastSessions_.push_back({.path = to, .ended = time, .unsaved = unsaved, .setAsideNow = true});
      fs::remove(lockOf(session), noMark);
    });
  }
  // A lock with no song beside it: a run that changed nothing and was killed.
  for (const fs::path& lock : locks) {
    std::error_code gone;
    if (!fs::exists(fs::path(lock).replace_extension(".json"), gone))
      whenEnded(lock, [&] { fs::remove(lock, gone); });
  }

  for (const fs::path& path : setAsideBefore) {
    fs::path kept = path;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) continue;
    std::error_code noMark;
    const bool unsaved = !fs::exists(savedMarkOf(path), noMark);
    if (path.filename() == kOneLastSession) kept = setAside(folder_, path, time);
    if (!kept.empty()) lastSessions_.push_back({.path = kept, .ended = time, .unsaved = unsaved, .setAsideNow = false});
  }
  std::sort(lastSessions_.begin(), lastSessions_.end(), [](const EndedSession& a, const EndedSession& b) {
    return a.ended != b.ended ? a.ended > b.ended : a.path > b.path;
  });
}

void RecoveryFiles::pruneOldSessions() {
  const fs::file_time_type oldest = fs::file_time_type::clock::now() - std::chrono::days(kKeepDays);
  std::size_t kept = 0;
  std::erase_if(lastSessions_, [&](const EndedSession& session) {
    if (session.setAsideNow || (++kept <= kKeepCount && session.ended >= oldest)) return false;
    std::error_code error;
    fs::remove(session.path, error);
    fs::remove(savedMarkOf(session.path), error);
    return true;
  });
}

RecoveryFiles::~RecoveryFiles() {
  if (lockFd_ < 0) return;
  // Removed while still held, so no start can take it for an ended run's and find it gone.
  std::error_code error;
  fs::remove(ownLock_, error);
  ::close(lockFd_);
}

std::string RecoveryFiles::markOwnSaved(bool saved) const {
  if (own_.empty()) return {};
  const fs::path mark = savedMarkOf(own_);
  if (!saved) {
    std::error_code error;
    fs::remove(mark, error);
    return error ? "cannot remove " + mark.string() + ": " + error.message() : std::string();
  }
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot make " + mark.string() + ": " + std::strerror(errno);
  ::close(fd);
  return {};
}

std::optional<fs::path> RecoveryFiles::lastSession() const {
  if (lastSessions_.empty()) return std::nullopt;
  return lastSessions_.front().path;
}

bool RecoveryFiles::lastSessionUnsaved() const {
  return std::any_of(lastSessions_.begin(), lastSessions_.end(),
                     [](const EndedSession& s) { return s.setAsideNow && s.unsaved; });
}

}  // namespace kelvane::files
