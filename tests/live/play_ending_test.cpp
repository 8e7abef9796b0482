// `kelvane play` run as a real process on the null output (no sound server to reach): after STOP
// it ends once the sound has died away, and its capture holds that ring-out, however long the
// stopped notes' silent oscillators would keep running.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Open hats choked by closed hats on every beat: each choked open hat keeps its six oscillators
// until their stop time, seconds after it fell silent.
std::string chokedHatSong() {
  const char* tracks[] = {"AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"};
  std::string song = R"({"bpm": 120, "patterns": [{)";
  for (int t = 0; t < 12; ++t) {
    const std::string track = tracks[t];
    song += std::string(t ? ", " : "") + "\"" + track + "\": [";
    for (int i = 0; i < 16; ++i) {
      const bool on = (track == "OH" && i % 4 == 0) || (track == "CH" && i % 4 == 2);
      song += std::string(i ? ", " : "") + (on ? "true" : "false");
    }
    song += "]";
  }
  return song + "}, {}]}";
}

std::vector<float> readCapture(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_read_float(f, samples.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  return samples;
}

TEST(PlayEnding, AStoppedRunEndsWhenTheSoundHasDiedAway) {
  const fs::path dir = fs::temp_directory_path() / ("kelvane-play-ending-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string song = (dir / "choked.json").string(), capture = (dir / "capture.wav").string();
  std::ofstream(song) << chokedHatSong();

  const auto launched = std::chrono::steady_clock::now();
  const std::string command = "PULSE_SERVER=unix:/nonexistent/kelvane-no-server JACK_NO_START_SERVER=1 " +
                              std::string(KELVANE_PLAY_PROGRAM) + " play --song " + song + " --seconds 2 --capture " +
                              capture + " >/dev/null 2>" + (dir / "stderr.txt").string();
  const int status = std::system(command.c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(dir / "stderr.txt").rdbuf();

  int rate = 0;
  const auto samples = readCapture(capture, rate);
  ASSERT_GT(rate, 0);
  std::size_t lastAudible = 0;
  for (std::size_t n = 0; n < samples.size(); ++n)
    if (std::abs(samples[n]) >= 1e-6f) lastAudible = n + 1;
  const double length = static_cast<double>(samples.size()) / rate, soundEnds = static_cast<double>(lastAudible) / rate;
  std::printf("played 2 s: the sound ends at %.3f s, the capture at %.3f s, the program after %.3f s\n", soundEnds,
              length, wall);
  // What rang out after STOP is captured, followed by the tenth of a second of quiet that ended it.
  EXPECT_GT(soundEnds, 2.0);
  EXPECT_GE(length - soundEnds, 0.1);
  EXPECT_LT(length - soundEnds, 1.0);
  // A run that waited for the choked hats' oscillators took ten seconds more; six leave room for a
  // sanitizer build starting up on a busy machine.
  EXPECT_LT(wall, soundEnds + 6.0);
  fs::remove_all(dir);
}

}  // namespace
