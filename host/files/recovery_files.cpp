#include "host/files/recovery_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvane::files {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLastSession = "last-session.json";

bool isSessionFile(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("session-") && name.ends_with(".json");
}

fs::path lockOf(const fs::path& session) { return fs::path(session).replace_extension(".lock"); }
fs::path savedMarkOf(const fs::path& session) { return fs::path(session).replace_extension(".saved"); }

// Whether a running program holds the session's lock. A lock file that is gone or can be locked
// belongs to a program that ended.
bool heldByARunningProgram(const fs::path& session) {
  const int fd = ::open(lockOf(session).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of the lock, if it was taken here
  return held;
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

  // The previous run's file: the newest one no running program holds.
  std::vector<fs::path> ended;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error))
    if (entry.is_regular_file() && isSessionFile(entry.path()) && !heldByARunningProgram(entry.path()))
      ended.push_back(entry.path());
  if (!ended.empty()) {
    auto newest = ended.begin();
    for (auto it = ended.begin(); it != ended.end(); ++it)
      if (fs::last_write_time(*it, error) > fs::last_write_time(*newest, error)) newest = it;
    // Another program starting now may have taken it first; then it is that one's to set aside.
    fs::rename(*newest, folder_ / kLastSession, error);
    if (!error) {
      std::error_code noMark;
      fs::rename(savedMarkOf(*newest), savedMarkOf(folder_ / kLastSession), noMark);
      if (noMark) fs::remove(savedMarkOf(folder_ / kLastSession), noMark);
      lastSessionUnsaved_ = !fs::exists(savedMarkOf(folder_ / kLastSession), noMark);
    }
    for (const fs::path& session : ended) {
      if (session != *newest) fs::remove(session, error);
      fs::remove(lockOf(session), error);
      fs::remove(savedMarkOf(session), error);
    }
  }

  own_ = folder_ / ("session-" + std::to_string(::getpid()) + ".json");
  ownLock_ = lockOf(own_);
  lockFd_ = ::open(ownLock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    error_ = "cannot lock " + ownLock_.string() + ": " + std::strerror(errno);
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    own_.clear();
  }
}

RecoveryFiles::~RecoveryFiles() {
  if (lockFd_ >= 0) ::close(lockFd_);  // the file stays: the next run sets it aside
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
  std::error_code error;
  const fs::path last = folder_ / kLastSession;
  if (fs::is_regular_file(last, error)) return last;
  return std::nullopt;
}

}  // namespace kelvane::files
