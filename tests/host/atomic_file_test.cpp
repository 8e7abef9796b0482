/*
 * Checks that replacing a file is all or nothing, and that reading one back is bounded. Each test
 * works in a folder of its own, emptied before it and removed after it. After a write the tests
 * look at the target's text and at the number of entries in the folder, because a temporary left
 * behind would show up as one entry too many. The failures are real system errors, among them a
 * file size limit set in a forked child.
 */
#include "host/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvane::files {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate folders.
    folder_ = fs::temp_directory_path() / ("kelvane-atomic-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Counts the direct entries only: a subfolder is one, whatever it holds.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {})); }

  fs::path folder_;
};

TEST_F(AtomicFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
  const fs::path target = folder_ / "song.json";
  ASSERT_EQ(replaceFile(target, "first"), "");
  ASSERT_EQ(replaceFile(target, "second, longer"), "");
  EXPECT_EQ(contents(target), "second, longer");
  EXPECT_EQ(entries(), 1u);
}

// Places that cannot be written: the error names the target and the reason, the earlier file
// stays, and no temporary file is left beside it.
TEST_F(AtomicFile, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
  std::ofstream(folder_ / "a-file") << "not a folder";
  fs::create_directory(folder_ / "a-folder");
  std::ofstream(folder_ / "a-folder" / "inside") << "kept";
  struct Case {
    fs::path target;
    const char* reason;
  };
  // Each row fails for a different reason: no parent folder, a parent that is a file, and a target
  // that is itself a folder.
  const Case cases[] = {
      {folder_ / "missing" / "song.json", "No such file or directory"},
      {folder_ / "a-file" / "song.json", "Not a directory"},
      {folder_ / "a-folder", "Is a directory"},
  };
  for (const Case& c : cases) {
    const std::string error = replaceFile(c.target, "new");
    EXPECT_NE(error.find(c.target.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_EQ(contents(folder_ / "a-file"), "not a folder");
  EXPECT_EQ(contents(folder_ / "a-folder" / "inside"), "kept");
  EXPECT_EQ(entries(), 2u);
}

// A disk that fills part way, as a size limit on the files of a child process: the write fails
// with the system's reason, and the earlier file is whole.
TEST_F(AtomicFile, ADiskThatFillsPartWayLeavesTheEarlierFileWhole) {
  const fs::path target = folder_ / "song.json";
  ASSERT_EQ(replaceFile(target, "earlier"), "");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // the write return an error that replaceFile can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is less than the 10000 written below, so the file can only be written in part.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = replaceFile(target, std::string(10000, 'x'));
    ::_exit(error.find("File too large") != std::string::npos ? 0 : 1);
  }
  // The child reports through its exit status, since a failed expectation there would not reach
  // this process.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as a full disk does";
  EXPECT_EQ(contents(target), "earlier");
  EXPECT_EQ(entries(), 1u);
}

// The limit is inclusive: five bytes pass with a limit of 5 and fail with 4. /dev/zero has no end,
// so it has to be refused by its type rather than by counting bytes.
TEST_F(AtomicFile, ReadsRegularFilesWithinTheLimitOnly) {
  std::ofstream(folder_ / "small") << "12345";
  EXPECT_EQ(readWholeFile(folder_ / "small", 5).bytes, "12345");
  EXPECT_NE(readWholeFile(folder_ / "small", 4).error.find("larger"), std::string::npos);
  EXPECT_NE(readWholeFile(folder_, 100).error.find("not a regular file"), std::string::npos);
  EXPECT_NE(readWholeFile(folder_ / "none", 100).error.find("No such file"), std::string::npos);
  EXPECT_NE(readWholeFile("/dev/zero", 100).error.find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::files
