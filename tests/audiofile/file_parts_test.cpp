// Parts of the command line's file handling that a whole run cannot reach cheaply: a capture's
// header turning RF64 in place past 4 GiB, and a temporary name removed when a signal ends the
// program (the fallback for file systems without nameless files).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "audiofile/temporary_files.h"
#include "audiofile/wav_header.h"

namespace kelvane::cli {
namespace {

std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
std::uint64_t u64At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}
std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

TEST(WavHeader, AGrowingFileTurnsRf64InPlacePastFourGibibytes) {
  const WavLayout growing{.sampleRate = 48000, .bits = 32, .roomForRf64 = true};
  const std::uint64_t last = maxRiffFrames(32);
  const auto small = wavHeader(growing, 1000), atLimit = wavHeader(growing, last), past = wavHeader(growing, last + 1);
  ASSERT_EQ(small.size(), past.size()) << "rewritten over the same bytes";
  EXPECT_EQ(textAt(small, 0), "RIFF");
  EXPECT_EQ(textAt(small, 12), "JUNK");
  EXPECT_EQ(textAt(atLimit, 0), "RIFF");
  EXPECT_EQ(u32At(atLimit, 4), atLimit.size() - 8 + last * 4) << "the largest RIFF length, not wrapped";
  EXPECT_EQ(textAt(past, 0), "RF64");
  EXPECT_EQ(u32At(past, 4), 0xFFFFFFFFu);
  EXPECT_EQ(textAt(past, 12), "ds64");
  const std::uint64_t dataBytes = (last + 1) * 4;
  EXPECT_EQ(u64At(past, 20), past.size() - 8 + dataBytes);  // RIFF size
  EXPECT_EQ(u64At(past, 28), dataBytes);
  EXPECT_EQ(u64At(past, 36), last + 1);
  EXPECT_EQ(textAt(past, past.size() - 8), "data");
  EXPECT_EQ(u32At(past, past.size() - 4), 0xFFFFFFFFu);

  // A stream whose end is not known says "to the end" in every length.
  const auto stream = wavHeader({.sampleRate = 48000, .bits = 32, .unknownLength = true}, 0);
  EXPECT_EQ(textAt(stream, 0), "RIFF");
  EXPECT_EQ(u32At(stream, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32At(stream, stream.size() - 4), 0xFFFFFFFFu);
}

TEST(TemporaryName, ASignalRemovesItAndStillEndsTheProgram) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvane-temporary-name-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    const std::string path = (folder / ("partial-" + std::to_string(signal))).string();
    const pid_t child = ::fork();
    if (child == 0) {
      std::ofstream(path) << "half a file";
      TemporaryName name(path);
      removeOnSignals();
      ::raise(signal);
      ::_exit(0);  // not reached: the signal ends the program
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    EXPECT_FALSE(std::filesystem::exists(path)) << signal;
  }
  // Kept (put in place under another name): not removed.
  const std::string kept = (folder / "kept").string();
  std::ofstream(kept) << "whole";
  TemporaryName(kept).keep();
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvane::cli
