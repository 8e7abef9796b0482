// `kelvane play --capture` run as a real process on the null output: the capture reads whole
// however the program ends (SIGHUP ends it like Ctrl-C; a kill leaves the header of the last
// second), a second capture into the same file is refused while the first runs, and what reaches
// the output, and so the capture, is made safe however loud the song.
#include "cli_process.h"

#include "onsets.h"
#include "render_kept_up.h"

namespace {

using PlayCapture = kelvane::testing::ProgramRun;

// No sound server: the null output, at real-time pace.
const std::string kNoDevice = "PULSE_SERVER=unix:/nonexistent/kelvane-no-server JACK_NO_START_SERVER=1";

// Waits until the capture at `path` says it holds more than `seconds` of sound (its header is
// brought up to date every second while it plays). The deadline only ends a hung run.
bool waitForCapture(const std::string& path, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    SF_INFO info{};
    if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
      sf_close(f);
      if (static_cast<double>(info.frames) > seconds * info.samplerate) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The render thread's own account of a run (the program's last lines on standard error). Underruns
// may come from a busy machine and are not judged here.
void expectRenderKeptUp(const std::string& errors) {
  const kelvane::live_test::RenderAccount account = kelvane::live_test::readRenderAccount(errors);
  ASSERT_TRUE(account.found) << errors;
  EXPECT_EQ(kelvane::live_test::renderFault(account.quanta, account.overBudget, account.waits), "") << account.line;
}

TEST_F(PlayCapture, ReadsWholeHoweverTheProgramEnds) {
  struct Case {
    int signal;
    bool finishes;  // rings out and finishes the file, exit 0
  };
  for (const Case c : {Case{SIGHUP, true}, Case{SIGKILL, false}, Case{SIGQUIT, false}}) {
    const std::string capture = "capture-" + std::to_string(c.signal) + ".wav";
    const pid_t pid = start("play --capture " + capture + " > /dev/null", kNoDevice);
    const bool played = waitForCapture(file(capture), 1.1);
    ::kill(pid, c.signal);
    const int status = finish(pid);
    ASSERT_TRUE(played) << c.signal << ": the capture never reached 1.1 s: " << errors;
    if (c.finishes) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.signal << ": " << errors;
      EXPECT_NE(errors.find("captured"), std::string::npos) << c.signal << ": " << errors;
      expectRenderKeptUp(errors);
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
  const bool played = waitForCapture(file("shared.wav"), 1.0);
  if (!played) ::kill(first, SIGKILL);
  ASSERT_TRUE(played) << "the first capture never reached a second";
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
  expectRenderKeptUp(errors);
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

TEST_F(PlayCapture, FollowsTheExtensionAsARenderDoesAndRefusesWhatCannotGrowBeforePlaying) {
  for (const std::string format : {"flac", "ogg"}) {
    ASSERT_EQ(shell(kNoDevice + " " + program() + " play --seconds 0.5 --capture take." + format + " > /dev/null"), 0)
        << errors;
    SF_INFO info{};
    SNDFILE* f = sf_open(file("take." + format).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << format << ": " << sf_strerror(nullptr);
    std::vector<float> block(4096);
    sf_count_t frames = 0;
    for (sf_count_t n; (n = sf_read_float(f, block.data(), 4096)) > 0;) frames += n;
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, format == "flac" ? SF_FORMAT_FLAC : SF_FORMAT_OGG) << format;
    EXPECT_GT(frames, 24000) << format;
    EXPECT_EQ(info.frames, frames) << format << ": a capture that ends gets its length";
  }
  struct Case {
    std::string name;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"take.aiff", "cannot capture into take.aiff as AIFF, 32-bit float: its header must hold the length"},
      {"take.mp3", "cannot capture into take.mp3 as MPEG-1/2"},
      {"take.xyz", "--capture take.xyz: no sound-file format has the extension \".xyz\"; end the name in .wav, .flac or .ogg"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(shell(kNoDevice + " " + program() + " play --seconds 0.5 --capture " + c.name + " > /dev/null"), 0);
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.name << ": " << errors;
    EXPECT_EQ(errors.find("playing"), std::string::npos) << c.name << ": refused only after it played";
    EXPECT_FALSE(std::filesystem::exists(file(c.name))) << c.name;
  }
}

// A swung song, live and rendered: a rim shot on every step at 120 bpm and swing 66, so steps 2, 4,
// ... 16 come (0.66 - 0.5) x two steps = 40 ms after their straight place. Every onset of the
// live capture and of `kelvane render` lies on that swung grid within 1 ms.
TEST_F(PlayCapture, ASwungSongPutsEveryNoteOnTheSwungGridLiveAndRendered) {
  std::string rows;
  for (const char* track : {"AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"}) {
    const std::string flag = std::string(track) == "RS" ? "true" : "false";
    std::string row;
    for (int i = 0; i < 16; ++i) row += (i ? "," : "") + flag;
    rows += std::string(rows.empty() ? "" : ",") + "\"" + track + "\": [" + row + "]";
  }
  file("swung.json", R"({"bpm": 120, "swing": 66, "patterns": [{)" + rows + "}]}");
  ASSERT_EQ(run("render --song swung.json --bars 2 -o rendered.wav"), 0) << errors;
  const pid_t pid = start("play --song swung.json --capture live.wav > /dev/null", kNoDevice);
  const bool played = waitForCapture(file("live.wav"), 2.5);
  ::kill(pid, SIGHUP);
  finish(pid);
  ASSERT_TRUE(played) << "the capture never reached 2.5 s: " << errors;

  for (const char* name : {"rendered.wav", "live.wav"}) {
    const Sound sound = readSound(file(name));
    ASSERT_TRUE(sound.opened) << name;
    std::vector<float> left;
    for (std::size_t i = 0; i < sound.samples.size(); i += static_cast<std::size_t>(sound.info.channels))
      left.push_back(sound.samples[i]);
    const double rate = sound.info.samplerate;
    const auto onsets = kelvane::live_test::findOnsets(left, 0.05f, static_cast<std::size_t>(0.02 * rate));
    ASSERT_GE(onsets.size(), 20u) << name;
    double worst = 0;
    for (std::size_t n = 0; n < onsets.size(); ++n) {
      const double ms = static_cast<double>(onsets[n] - onsets[0]) / rate * 1000;
      const double expected = static_cast<double>(n) * 125 + (n % 2 == 1 ? 40 : 0);
      worst = std::max(worst, std::abs(ms - expected));
      EXPECT_NEAR(ms, expected, 1.0) << name << ", note " << n + 1;
    }
    std::printf("%s: %zu onsets, the farthest %.3f ms from the swung grid\n", name, onsets.size(), worst);
  }
}

}  // namespace
