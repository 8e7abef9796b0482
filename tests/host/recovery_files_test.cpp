#include "host/files/recovery_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

  fs::path folder_;
};

// The newest file of a run that ended is set aside; an older one goes; one whose program still
// runs (its lock held) is left alone; this run's own file is new and its own.
TEST_F(Recovery, SetsTheNewestEndedSessionAsideAndLeavesRunningOnesAlone) {
  leftOver("session-101.json", "older", std::chrono::seconds(60));
  leftOver("session-102.json", "newest ended", std::chrono::seconds(10));
  leftOver("session-103.json", "still running", std::chrono::seconds(1000));
  std::ofstream(folder_ / "session-103.lock");
  const int held = ::open((folder_ / "session-103.lock").c_str(), O_RDWR);  // the other program's lock
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  {
    RecoveryFiles recovery(folder_);
    EXPECT_EQ(recovery.error(), "");
    ASSERT_TRUE(recovery.lastSession());
    EXPECT_EQ(contents(*recovery.lastSession()), "newest ended");
    EXPECT_FALSE(fs::exists(folder_ / "session-101.json"));
    EXPECT_FALSE(fs::exists(folder_ / "session-102.json"));
    EXPECT_EQ(contents(folder_ / "session-103.json"), "still running");
    EXPECT_EQ(recovery.own(), folder_ / ("session-" + std::to_string(::getpid()) + ".json"));

    // This run holds its own lock while it lives.
    const int probe = ::open((folder_ / ("session-" + std::to_string(::getpid()) + ".lock")).c_str(), O_RDWR);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
  }
  ::close(held);
}

TEST_F(Recovery, WithoutAnEndedSessionTheEarlierSetAsideFileStays) {
  leftOver("last-session.json", "from before", std::chrono::seconds(100));
  RecoveryFiles recovery(folder_);
  ASSERT_TRUE(recovery.lastSession());
  EXPECT_EQ(contents(*recovery.lastSession()), "from before");
}

// Whether the last session ended with unsaved changes: the mark beside the newest ended file says
// it was saved; a mark of another file, or one left from an earlier setting aside, says nothing.
TEST_F(Recovery, TheSavedMarkMovesWithTheFileSetAside) {
  struct Case {
    const char* what;
    std::vector<const char*> marks;
    bool unsaved;
  };
  const Case cases[] = {
      {"no mark", {}, true},
      {"the newest marked", {"session-102.saved"}, false},
      {"only an older one marked", {"session-101.saved"}, true},
      {"a mark from the time before", {"last-session.saved"}, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    leftOver("session-101.json", "older", std::chrono::seconds(60));
    leftOver("session-102.json", "newest", std::chrono::seconds(10));
    for (const char* mark : c.marks) std::ofstream(folder_ / mark);
    RecoveryFiles recovery(folder_);
    EXPECT_EQ(recovery.lastSessionUnsaved(), c.unsaved) << c.what;
    EXPECT_EQ(fs::exists(folder_ / "last-session.saved"), !c.unsaved) << c.what;
    EXPECT_FALSE(fs::exists(folder_ / "session-101.saved")) << c.what;
    EXPECT_FALSE(fs::exists(folder_ / "session-102.saved")) << c.what;
  }
  // This run's own mark comes and goes with what it is told; nothing set aside, nothing unsaved.
  RecoveryFiles recovery(folder_);
  EXPECT_FALSE(recovery.lastSessionUnsaved());
  const fs::path mark = fs::path(recovery.own()).replace_extension(".saved");
  EXPECT_EQ(recovery.markOwnSaved(true), "");
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(recovery.markOwnSaved(false), "");
  EXPECT_FALSE(fs::exists(mark));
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
