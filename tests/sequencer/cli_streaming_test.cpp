// A long `kelvane render` streams whatever its input, run as a real process: a note list whose
// notes come in no order of time holds as much memory for an hour as for ten seconds.
#include <sys/resource.h>
#include <sys/wait.h>

#include <random>

#include "cli_process.h"

namespace kelvane::sequencer {
namespace {

class RenderStreaming : public testing::ProgramRun {
 protected:
  // The peak resident memory of `kelvane ARGS`, MiB; fails the test if the render fails.
  double peakMiB(const std::string& args) {
    const pid_t pid = start(args);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << args << " failed: " << read(file("stderr.txt"));
      return 0;
    }
    return static_cast<double>(usage.ru_maxrss) / 1024;
  }
};

TEST_F(RenderStreaming, ANoteListOutOfTimeOrderHoldsNoMoreForAnHourThanForTenSeconds) {
  // The same 100 notes in a shuffled order, spread over 10 s and over 4000 s. Held until the last
  // note was built, the longer mix alone would take 730 MiB.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> when(0, 1);
  const char* voices[] = {"BD", "SD", "OH", "CH", "CY", "CP", "LT", "CB"};
  std::string shortList = "[", longList = "[";
  for (int i = 0; i < 100; ++i) {
    const double at = when(random);
    const std::string voice = voices[i % 8];
    const std::string comma = i ? "," : "";
    shortList += comma + R"({"voice":")" + voice + R"(","time":)" + std::to_string(at * 9) + "}";
    longList += comma + R"({"voice":")" + voice + R"(","time":)" + std::to_string(at * 3999) + "}";
  }
  file("short.json", shortList + "]");
  file("long.json", longList + "]");
  const double shortPeak = peakMiB("render --events short.json --seconds 10 --threads 2 --seed 1 -o /dev/null");
  const double longPeak = peakMiB("render --events long.json --seconds 4000 --threads 2 --seed 1 -o /dev/null");
  // About 15 MiB each here; the margin is for a sanitizer's own bookkeeping.
  EXPECT_LT(longPeak, shortPeak * 1.25 + 32) << "10 s: " << shortPeak << " MiB, 4000 s: " << longPeak << " MiB";
}

}  // namespace
}  // namespace kelvane::sequencer
