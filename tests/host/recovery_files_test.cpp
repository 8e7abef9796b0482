#include "host/files/recovery_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace kelvane::files {
namespace {

namespace fs = std::filesystem;

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kelvane-recovery-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A file left by a run that ended `age` ago.
  void leftOver(const std::string& name, const std::string& text, std::chrono::seconds age) {
    std::ofstream(folder_ / name) << text;
    fs::last_write_time(folder_ / name, fs::file_time_type::clock::now() - age);
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> contentsOf(const std::vector<EndedSession>& sessions) {
    std::vector<std::string> texts;
    for (const EndedSession& session : sessions) texts.push_back(contents(session.path));
    return texts;
  }
  bool locked(const fs::path& lock) {
    const int probe = ::open(lock.c_str(), O_RDWR);
    const bool held = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    if (probe >= 0) ::close(probe);
    return held;
  }
  std::string ownLock() const { return (folder_ / ("session-" + std::to_string(::getpid()) + ".lock")).string(); }

  fs::path folder_;
};

// Every file of a run that ended is set aside under its time, newest first, none deleted; one
// whose program still runs (its lock held) is left alone; this run's own file is new and its own.
TEST_F(Recovery, SetsEveryEndedSessionAsideNewestFirstAndLeavesRunningOnesAlone) {
  leftOver("session-101.json", "older", std::chrono::seconds(60));
  leftOver("session-102.json", "newest ended", std::chrono::seconds(10));
  leftOver("session-104.json", "same second", std::chrono::seconds(60));
  leftOver("session-103.json", "still running", std::chrono::seconds(1000));
  std::ofstream(folder_ / "session-103.lock");
  const int held = ::open((folder_ / "session-103.lock").c_str(), O_RDWR);  // the other program's lock
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  {
    RecoveryFiles recovery(folder_);
    EXPECT_EQ(recovery.error(), "");
    ASSERT_EQ(recovery.lastSessions().size(), 3u);
    EXPECT_EQ(contents(*recovery.lastSession()), "newest ended");
    const std::vector<std::string> older = {contentsOf(recovery.lastSessions())[1],
                                            contentsOf(recovery.lastSessions())[2]};
    EXPECT_TRUE((older == std::vector<std::string>{"older", "same second"} ||
                 older == std::vector<std::string>{"same second", "older"}));
    for (const EndedSession& session : recovery.lastSessions()) {
      EXPECT_TRUE(session.setAsideNow);
      EXPECT_EQ(session.path.parent_path(), folder_);
      EXPECT_TRUE(std::regex_match(session.path.filename().string(),
                                   std::regex(R"(last-session-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(-2)?\.json)")))
          << session.path;
    }
    EXPECT_NE(recovery.lastSessions()[1].path, recovery.lastSessions()[2].path);
    for (const char* gone : {"session-101.json", "session-102.json", "session-104.json", "last-session.json"})
      EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
    EXPECT_EQ(contents(folder_ / "session-103.json"), "still running");
    EXPECT_EQ(recovery.own(), folder_ / ("session-" + std::to_string(::getpid()) + ".json"));
    EXPECT_TRUE(locked(ownLock()));  // this run holds its own lock while it lives
  }
  ::close(held);

  // The next start deletes none of them: all three are still offered, with the file of the
  // program that ended meanwhile.
  RecoveryFiles next(folder_);
  ASSERT_EQ(next.lastSessions().size(), 4u);
  EXPECT_EQ(contents(next.lastSessions()[0].path), "newest ended");
  EXPECT_FALSE(next.lastSessions()[0].setAsideNow);
  EXPECT_EQ(contents(next.lastSessions()[3].path), "still running");
  EXPECT_TRUE(next.lastSessions()[3].setAsideNow);
}

// Only files set aside by an earlier start are pruned: past the age limit or the count limit. A
// session that ended long ago but is set aside now is kept, so it is offered at least once.
TEST_F(Recovery, WithoutAnEndedSessionTheEarlierSetAsideFileStays) {
  leftOver("last-session.json", "from before", std::chrono::seconds(100));
  RecoveryFiles recovery(folder_);
  ASSERT_TRUE(recovery.lastSession());
  EXPECT_EQ(contents(*recovery.lastSession()), "from before");
  EXPECT_EQ(recovery.lastSessions().size(), 1u);
}

TEST_F(Recovery, PrunesOnlyEarlierSetAsideFilesPastTheAgeOrCountLimit) {
  using std::chrono::hours;
  const auto day = hours(24);
  leftOver("last-session-2000-01-01T00-00-00Z.json", "old, offered before", kKeepDays * day + hours(1));
  std::ofstream(folder_ / "last-session-2000-01-01T00-00-00Z.saved");
  leftOver("last-session-2000-01-02T00-00-00Z.json", "within the age", kKeepDays * day - hours(1));
  leftOver("last-session.json", "one set aside by an older version", hours(2));
  leftOver("session-101.json", "old, ended unseen", 2 * kKeepDays * day);
  RecoveryFiles recovery(folder_);
  std::vector<std::string> kept = contentsOf(recovery.lastSessions());
  EXPECT_EQ(kept, (std::vector<std::string>{"one set aside by an older version", "within the age",
                                            "old, ended unseen"}));
  EXPECT_FALSE(fs::exists(folder_ / "last-session-2000-01-01T00-00-00Z.saved"));
  EXPECT_FALSE(fs::exists(folder_ / "last-session.json"));  // renamed under its time
  EXPECT_FALSE(recovery.lastSessions()[0].setAsideNow);

  fs::remove_all(folder_);
  fs::create_directories(folder_);
  for (std::size_t i = 0; i <= kKeepCount; ++i)
    leftOver("last-session-2026-01-01T00-00-00Z-" + std::to_string(i + 2) + ".json", std::to_string(i), hours(i + 1));
  leftOver("session-101.json", "ended now", hours(1000));
  RecoveryFiles counted(folder_);
  kept = contentsOf(counted.lastSessions());
  ASSERT_EQ(kept.size(), kKeepCount + 1);
  EXPECT_EQ(kept.front(), "0");
  EXPECT_EQ(kept[kKeepCount - 1], std::to_string(kKeepCount - 1));
  EXPECT_EQ(kept.back(), "ended now");  // the oldest set aside earlier went, not this one
}

// Whether a session ended with unsaved changes: the mark beside its file says it was saved; a
// mark left from an earlier setting aside says nothing.
TEST_F(Recovery, TheSavedMarkMovesWithEachFileSetAside) {
  struct Case {
    const char* what;
    std::vector<const char*> marks;
    bool newestUnsaved, olderUnsaved;
  };
  const Case cases[] = {
      {"no mark", {}, true, true},
      {"the newest marked", {"session-102.saved"}, false, true},
      {"only an older one marked", {"session-101.saved"}, true, false},
      {"both marked", {"session-101.saved", "session-102.saved"}, false, false},
      {"a mark from the time before", {"last-session.saved"}, true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    leftOver("session-101.json", "older", std::chrono::seconds(60));
    leftOver("session-102.json", "newest", std::chrono::seconds(10));
    for (const char* mark : c.marks) std::ofstream(folder_ / mark);
    RecoveryFiles recovery(folder_);
    ASSERT_EQ(recovery.lastSessions().size(), 2u) << c.what;
    const EndedSession& newest = recovery.lastSessions()[0];
    const EndedSession& older = recovery.lastSessions()[1];
    EXPECT_EQ(newest.unsaved, c.newestUnsaved) << c.what;
    EXPECT_EQ(older.unsaved, c.olderUnsaved) << c.what;
    EXPECT_EQ(recovery.lastSessionUnsaved(), c.newestUnsaved || c.olderUnsaved) << c.what;
    EXPECT_EQ(fs::exists(fs::path(newest.path).replace_extension(".saved")), !c.newestUnsaved) << c.what;
    EXPECT_EQ(fs::exists(fs::path(older.path).replace_extension(".saved")), !c.olderUnsaved) << c.what;
    EXPECT_FALSE(fs::exists(folder_ / "session-101.saved")) << c.what;
    EXPECT_FALSE(fs::exists(folder_ / "session-102.saved")) << c.what;
  }
  // Sessions set aside by an earlier start are not offered again.
  RecoveryFiles next(folder_);
  EXPECT_FALSE(next.lastSessionUnsaved());
  // This run's own mark comes and goes with what it is told.
  const fs::path mark = fs::path(next.own()).replace_extension(".saved");
  EXPECT_EQ(next.markOwnSaved(true), "");
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(next.markOwnSaved(false), "");
  EXPECT_FALSE(fs::exists(mark));
}

// Lock files do not pile up: a run removes its own as it ends, and a start removes those of runs
// that were killed before they wrote anything; a held one stays.
TEST_F(Recovery, LockFilesOfEndedRunsAreRemoved) {
  std::ofstream(folder_ / "session-201.lock");  // killed before any change
  std::ofstream(folder_ / "session-202.lock");
  const int held = ::open((folder_ / "session-202.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  {
    RecoveryFiles recovery(folder_);
    EXPECT_FALSE(fs::exists(folder_ / "session-201.lock"));
    EXPECT_TRUE(fs::exists(folder_ / "session-202.lock"));
    EXPECT_TRUE(locked(ownLock()));
  }
  EXPECT_FALSE(fs::exists(ownLock()));
  EXPECT_TRUE(fs::exists(folder_ / "session-202.lock"));
  ::close(held);
}

TEST_F(Recovery, AFolderThatCannotBeMadeLeavesNoFileAndSaysWhy) {
  std::ofstream(folder_ / "a-file");
  RecoveryFiles recovery(folder_ / "a-file" / "kelvane");
  EXPECT_TRUE(recovery.own().empty());
  EXPECT_NE(recovery.error().find("cannot make"), std::string::npos) << recovery.error();
  EXPECT_FALSE(recovery.lastSession());
}

TEST(RecoveryFolder, FollowsXdgDataHomeElseHome) {
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string data = savedData ? savedData : "", home = savedHome ? savedHome : "";
  ::setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(recoveryFolder(), fs::path("/data/here/kelvane"));
  ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(recoveryFolder(), fs::path("/home/someone/.local/share/kelvane"));
  if (savedData) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace kelvane::files
