// "kelvane render" run as a real process, its files read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/random_source.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"

namespace kelvane::sequencer {
namespace {

namespace fs = std::filesystem;

class RenderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvane-cli-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& contents = {}) {
    const fs::path path = dir_ / name;
    if (!contents.empty()) std::ofstream(path) << contents;
    return path.string();
  }

  // Runs the program with `args`; returns its exit status and keeps what it said on stderr.
  int run(const std::string& args) {
    const std::string command = std::string(KELVANE_CLI) + " " + args + " 2>" + file("stderr.txt");
    const int status = std::system(command.c_str());
    std::ifstream in(dir_ / "stderr.txt");
    errors = std::string(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::vector<float> readF32(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  struct Wav {
    SF_INFO info{};
    std::vector<float> samples;
  };
  static Wav readWav(const std::string& path) {
    Wav wav;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (!f) return wav;
    wav.samples.resize(static_cast<std::size_t>(wav.info.frames));
    sf_read_float(f, wav.samples.data(), wav.info.frames);
    sf_close(f);
    return wav;
  }

  fs::path dir_;
  std::string errors;
};

// Voices made only of oscillators or the metal bank, at time 0: the same every time.
const char* const kDeterministicNotes = R"([{"voice": "LT", "time": 0}, {"voice": "MC", "time": 0, "p": {"tuning": 0.8}},
  {"voice": "RS", "time": 0}, {"voice": "CL", "time": 0, "gain": 0.5}, {"voice": "CB", "time": 0},
  {"voice": "OH", "time": 0, "p": {"decay": 1}}, {"voice": "CY", "time": 0, "p": {"tone": 0.3}}])";

TEST_F(RenderCommand, RendersANoteListToRawFloatsDeterministically) {
  const std::string notes = file("notes.json", kDeterministicNotes);
  ASSERT_EQ(run("render --events " + notes + " --seconds 1.5 --format f32 -o " + file("a.f32")), 0) << errors;
  ASSERT_EQ(run("render --events " + notes + " --seconds 1.5 --format f32 -o " + file("b.f32")), 0) << errors;
  const auto a = readF32(file("a.f32"));
  ASSERT_EQ(a.size(), 72000u);
  EXPECT_EQ(readF32(file("b.f32")), a);
  // The same notes rendered in this process give the same samples.
  const auto expected =
      render({{.voice = "LT", .time = 0}, {.voice = "MC", .time = 0, .p = {.tuning = 0.8}}, {.voice = "RS", .time = 0},
              {.voice = "CL", .time = 0, .gain = 0.5}, {.voice = "CB", .time = 0}, {.voice = "OH", .time = 0, .p = {.decay = 1}},
              {.voice = "CY", .time = 0, .p = {.tone = 0.3}}},
             1.5)
          .get();
  EXPECT_EQ(a, expected);
}

TEST_F(RenderCommand, WritesWavFilesInEachSampleSize) {
  const std::string notes = file("notes.json", R"([{"voice": "CL", "time": 0.1}])");
  struct Case {
    const char* args;
    int subtype;
    double tolerance;
  };
  const auto expected = render({{.voice = "CL", .time = 0.1}}, 2).get();
  for (const Case c : {Case{"", SF_FORMAT_FLOAT, 0}, Case{"--bits 16", SF_FORMAT_PCM_16, 1.0 / 32768},
                       Case{"--bits 24", SF_FORMAT_PCM_24, 1.0 / 8388608}}) {
    const std::string out = file("out.wav");
    ASSERT_EQ(run("render --events " + notes + " " + c.args + " -o " + out), 0) << errors;
    const Wav wav = readWav(out);
    EXPECT_EQ(wav.info.samplerate, 48000) << c.args;
    EXPECT_EQ(wav.info.channels, 1) << c.args;
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | c.subtype) << c.args;
    ASSERT_EQ(wav.samples.size(), 96000u) << c.args;
    for (std::size_t n = 0; n < expected.size(); ++n)
      ASSERT_NEAR(wav.samples[n], expected[n], c.tolerance) << c.args << " frame " << n;
  }
}

TEST_F(RenderCommand, SongsAndTheDemoAreReproducibleWithASeed) {
  Song groove = defaultSong();
  groove.bpm = 140;
  for (int step : {0, 4, 8, 12}) groove.patterns[0]["BD"][step] = groove.patterns[0]["CH"][step] = true;
  for (int step : {2, 6, 10, 14}) groove.patterns[0]["OH"][step] = true;
  groove.patterns[0]["AC"][0] = groove.patterns[0]["SD"][4] = groove.patterns[0]["SD"][12] = true;
  const std::string song = file("song.json", songToJson(groove).dump());
  for (const std::string& what : {"--song " + song, std::string("--demo")}) {
    ASSERT_EQ(run("render " + what + " --seconds 2.5 --seed 9 --format f32 -o " + file("1.f32")), 0) << errors;
    ASSERT_EQ(run("render " + what + " --seconds 2.5 --seed 9 --format f32 -o " + file("2.f32")), 0) << errors;
    ASSERT_EQ(run("render " + what + " --seconds 2.5 --seed 10 --format f32 -o " + file("3.f32")), 0) << errors;
    const auto first = readF32(file("1.f32"));
    EXPECT_EQ(first.size(), 120000u);
    EXPECT_EQ(readF32(file("2.f32")), first) << what;
    EXPECT_NE(readF32(file("3.f32")), first) << what;
  }
  // The demo is the demonstration song, rendered in this process with the same seed.
  audio::setRandomSeed(9);
  const auto demo = renderSong(demoSong(), 2.5).get();
  audio::setRandomSeed(std::nullopt);
  const auto fromFile = readF32(file("1.f32"));
  for (std::size_t n = 0; n < demo.size(); ++n) ASSERT_NEAR(fromFile[n], demo[n], 1e-6) << "frame " << n;
}

TEST_F(RenderCommand, WritesToStandardOutput) {
  const std::string notes = file("notes.json", R"([{"voice": "HT", "time": 0}])");
  ASSERT_EQ(run("render --events " + notes + " --seconds 0.5 --format f32 -o - > " + file("raw.f32")), 0) << errors;
  EXPECT_EQ(readF32(file("raw.f32")).size(), 24000u);
  ASSERT_EQ(run("render --events " + notes + " --seconds 0.5 -o - > " + file("piped.wav")), 0) << errors;
  EXPECT_EQ(readWav(file("piped.wav")).samples.size(), 24000u);
}

TEST_F(RenderCommand, FailuresSayWhatIsWrongAndLeaveEarlierFilesAlone) {
  const std::string out = file("keep.wav", "earlier contents");
  const std::string good = file("good.json", R"([{"voice": "BD", "time": 0}])");
  Song noKit = defaultSong();
  noKit.kit.clear();
  noKit.patterns[0]["BD"][0] = true;
  struct Case {
    std::string args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"render --events " + file("bad.json", R"([{"voice": "BD", "time": -1}])"), "must not be negative"},
      {"render --events " + file("shape.json", R"([{"voice": "BD", "time": "later"}])"), "notes[0].time: expected a number"},
      {"render --events " + file("syntax.json", "[{"), "not valid JSON"},
      {"render --events " + (dir_ / "missing.json").string(), "cannot read"},
      {"render --song " + file("nokit.json", songToJson(noKit).dump()) + " --seconds 1", "no entry for BD"},
      {"render --song " + file("slow.json", R"({"bpm": 0})") + " --seconds 1", "bpm must be a positive number"},
      {"render --demo", "needs --seconds"},
      {"render --demo --seconds 0", "gives no frame"},
      {"render --demo --seconds 1e12", "longer than the longest render"},
      {"render --events " + good + " --bits 12", "--bits"},
      {"render --events " + good + " --format mp3", "--format"},
      {"render --events " + good + " --format f32 --bits 16", "WAV only"},
      {"render --events " + good + " --demo", "excludes"},
      {"render --seconds 1", "say what to render"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run(c.args + " -o " + out), 0) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << "\nsaid: " << errors;
    std::ifstream kept(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier contents") << c.args;
  }
  EXPECT_NE(run("render --events " + good), 0);
  EXPECT_NE(errors.find("--output is required"), std::string::npos) << errors;
  // Nothing but the files made here is left in the folder: no partial outputs.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_))
    entries += entry.path().filename().string().find(".partial") != std::string::npos;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace kelvane::sequencer
