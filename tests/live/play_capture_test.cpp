// `kelvane play --capture` run as a real process on the null output: the capture reads whole
// however the program ends (SIGHUP ends it like Ctrl-C; a kill leaves the header of the last
// second), a second capture into the same file is refused while the first runs, and what reaches
// the output, and so the capture, is made safe however loud the song.
#include "cli_process.h"

namespace {

using PlayCapture = kelvane::testing::ProgramRun;

// No sound server: the null output, at real-time pace.
const std::string kNoDevice = "PULSE_SERVER=unix:/nonexistent/kelvane-no-server JACK_NO_START_SERVER=1";

TEST_F(PlayCapture, ReadsWholeHoweverTheProgramEnds) {
  struct Case {
    int signal;
    bool finishes;  // rings out and finishes the file, exit 0
  };
  for (const Case c : {Case{SIGHUP, true}, Case{SIGKILL, false}, Case{SIGQUIT, false}}) {
    const std::string capture = "capture-" + std::to_string(c.signal) + ".wav";
    const pid_t pid = start("play --capture " + capture + " > /dev/null", kNoDevice);
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    ::kill(pid, c.signal);
    const int status = finish(pid);
    if (c.finishes) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.signal << ": " << errors;
      EXPECT_NE(errors.find("captured"), std::string::npos) << c.signal << ": " << errors;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << c.signal;
    }
    const Sound sound = readSound(file(capture));
    ASSERT_TRUE(sound.opened) << c.signal << ": " << sf_strerror(nullptr);
    const double seconds = static_cast<double>(sound.samples.size()) / sound.info.samplerate;
    // A killed capture's header is at most about a second behind what was played.
    EXPECT_GT(seconds, 1.0) << c.signal;
    EXPECT_GT(peak(sound.samples), 0.05f) << c.signal;
    const auto bytes = std::filesystem::file_size(file(capture));
    EXPECT_LE(sound.samples.size() * 4, bytes) << "the header never claims more than the file holds";
  }
}

TEST_F(PlayCapture, ASecondCaptureIntoTheSameFileIsRefusedWhileTheFirstRuns) {
  const pid_t first = start("play --capture shared.wav > /dev/null", kNoDevice);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_NE(shell(kNoDevice + " " + program() + " play --seconds 1 --capture shared.wav > /dev/null"), 0);
  EXPECT_NE(errors.find("cannot write shared.wav: another program is writing it"), std::string::npos) << errors;
  // A render onto it is refused too: it would leave the capture writing into nothing.
  const std::string notes = file("notes.json", R"([{"voice": "CL", "time": 0}])");
  EXPECT_NE(run("render --events notes.json -o shared.wav"), 0);
  EXPECT_NE(errors.find("another program is writing it"), std::string::npos) << errors;
  ::kill(first, SIGINT);
  const int status = finish(first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
  const Sound sound = readSound(file("shared.wav"));
  EXPECT_GT(sound.samples.size(), 48000u);
}

TEST_F(PlayCapture, WhatGoesToTheOutputIsMadeSafe) {
  // Accented bass and snare drums so loud that their paths add up past the largest float.
  std::string rows;
  for (const char* track : {"AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"}) {
    const bool on = std::string("AC BD SD").find(track) != std::string::npos;
    rows += std::string(rows.empty() ? "" : ", ") + "\"" + track + "\": [";
    for (int step = 0; step < 16; ++step) rows += std::string(step ? "," : "") + (on && step % 4 == 0 ? "true" : "false");
    rows += "]";
  }
  file("loud.json", R"({"accent": 1, "kit": {"BD": {"level": 1.8e19}, "SD": {"level": 1.8e19}}, "patterns": [{)" + rows +
                        "}, {}]}");
  ASSERT_EQ(shell(kNoDevice + " " + program() + " play --song loud.json --seconds 1.2 --capture loud.wav > /dev/null"), 0)
      << errors;
  const Sound sound = readSound(file("loud.wav"));
  ASSERT_GT(sound.samples.size(), 48000u);
  std::size_t notFinite = 0;
  for (float s : sound.samples) notFinite += !std::isfinite(s);
  EXPECT_EQ(notFinite, 0u);
  EXPECT_LE(peak(sound.samples), 1.0f);
  EXPECT_EQ(peak(sound.samples), 1.0f) << "the loud steps are limited to full scale";
  EXPECT_EQ(linesWith("too loud for the output"), 1) << errors;
  EXPECT_EQ(linesWith("not finite numbers went out as silence"), 1) << errors;
}

TEST_F(PlayCapture, GoesToStandardOutputAFifoOrAFileButNeverOverTheSong) {
  ASSERT_EQ(shell(kNoDevice + " " + program() + " play --seconds 0.5 --capture - | cat > piped.wav"), 0) << errors;
  const Sound piped = readSound(file("piped.wav"));
  EXPECT_GT(piped.samples.size(), 24000u) << "a stream's header says \"to the end\"";
  const std::string song = file("song.json", "{}");
  EXPECT_NE(shell(kNoDevice + " " + program() + " play --song song.json --seconds 0.5 --capture song.json"), 0);
  EXPECT_NE(errors.find("cannot write song.json: it is the song song.json that this command reads"), std::string::npos)
      << errors;
  EXPECT_EQ(read(song), "{}");
  // A device that is full, as a disk may get: the run stops and says why.
  EXPECT_NE(shell(kNoDevice + " " + program() + " play --seconds 3 --capture /dev/full > /dev/null"), 0);
  EXPECT_NE(errors.find("cannot write /dev/full: No space left on device"), std::string::npos) << errors;
}

}  // namespace
