/*
 * Sees that temporary files vanish however the program ends. A nameless file needs no care once
 * open; a named one is held by a TemporaryName, whose destructor removes it, and is also listed in
 * a fixed table for the signal handler. That handler works only once removeOnSignals() has been
 * called.
 */
#include "audiofile/temporary_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kelvane::cli {

namespace {

// Fixed storage the signal handler can read without allocating: a slot is in use while `used`.
struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
constexpr int kSlots = 32;
Slot slots[kSlots];

// Uses only calls allowed in a signal handler. With the default action restored, the raised signal
// ends the program as that signal would, so a parent sees the true cause.
extern "C" void removeAndDie(int signal) {
  for (Slot& slot : slots)
    if (slot.used.load()) ::unlink(slot.path);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

TemporaryName::TemporaryName(const std::string& path) : path_(path) {
  if (path.size() >= PATH_MAX) throw std::runtime_error("the path " + path + " is too long");
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used.load()) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    // Marked as used only after the path is copied, so the handler cannot meet half a name.
    slots[i].used.store(true);
    slot_ = i;
    return;
  }
  throw std::logic_error("too many temporary files at once");
}

TemporaryName::~TemporaryName() {
  if (slot_ < 0) return;
  ::unlink(path_.c_str());
  // The slot is freed after the unlink; a signal between the two merely tries to remove the file
  // again.
  keep();
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept : slot_(other.slot_), path_(std::move(other.path_)) {
  other.slot_ = -1;
}

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept {
  if (this != &other) {
    if (slot_ >= 0) {
      ::unlink(path_.c_str());
      keep();
    }
    slot_ = other.slot_;
    path_ = std::move(other.path_);
    other.slot_ = -1;
  }
  return *this;
}

// Gives up the duty to remove the file, which stays on disk; the destructor then does nothing.
void TemporaryName::keep() {
  if (slot_ < 0) return;
  slots[slot_].used.store(false);
  slot_ = -1;
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

int openNamelessFile(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three errors mean that nameless files are not supported here. Others, such as a missing
  // folder, would defeat a named file too and are returned.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/.kelvane-temporary-XXXXXX";
  // No signal can end the program between making the name and removing it.
  sigset_t all, before;
  // This name is in no slot, so the handler could not remove it.
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  // Saved because the calls that follow may change errno, which the caller reads when -1 is
  // returned.
  const int error = errno;
  if (made >= 0) ::unlink(name.c_str());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return made;
}

void removeOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal, &action, nullptr);
}

}  // namespace kelvane::cli
