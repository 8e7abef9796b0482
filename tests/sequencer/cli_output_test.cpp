// What `kelvane render` writes, run as a real process: formats, WAV files other programs open
// without a warning, the closing report, normalising, stems and the sample rate.
#include <chrono>
#include <set>
#include <thread>

#include "cli_process.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"

namespace kelvane::sequencer {
namespace {

using RenderOutput = testing::ProgramRun;

// Plays one note through the program and through render() in this process, then compares them
// sample by sample. Neither side gets a seed, which works because CL sounds the same every time; a
// voice with noise would need the same seed on both sides.
TEST_F(RenderOutput, WritesWavFilesInEachSampleSize) {
  const std::string notes = file("notes.json", R"([{"voice": "CL", "time": 0.1}])");
  struct Case {
    const char* args;
    int subtype;
    double tolerance;
  };
  // The 2 is seconds: 2 * 48000 gives the 96000 frames the program renders for a note list when
  // --seconds is absent.
  const auto expected = render({{.voice = "CL", .time = 0.1}}, 2).get();
  // Float samples must match exactly. 1/32768 and 1/8388608 are one step of a signed 16-bit and
  // 24-bit sample, the room left for quantising.
  for (const Case c : {Case{"", SF_FORMAT_FLOAT, 0}, Case{"--bits 16", SF_FORMAT_PCM_16, 1.0 / 32768},
                       Case{"--bits 24", SF_FORMAT_PCM_24, 1.0 / 8388608}}) {
    ASSERT_EQ(run("render --events " + notes + " " + c.args + " -o " + file("out.wav")), 0) << errors;
    const Sound wav = readSound(file("out.wav"));
    EXPECT_EQ(wav.info.samplerate, 48000) << c.args;
    EXPECT_EQ(wav.info.channels, 1) << c.args;
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | c.subtype) << c.args;
    // Must stop the test on a mismatch, because the loop below indexes the file's samples by the
    // length of `expected`.
    ASSERT_EQ(wav.samples.size(), 96000u) << c.args;
    for (std::size_t n = 0; n < expected.size(); ++n)
      ASSERT_NEAR(wav.samples[n], expected[n], c.tolerance) << c.args << " frame " << n;
  }
}

// Compares each output with one float WAV of the same song and seed. The arguments are pasted into
// a shell line, so a case can carry its own redirection or background job.
TEST_F(RenderOutput, TheFormatFollowsTheExtensionUnlessFormatSaysOtherwise) {
  ASSERT_EQ(run("render --demo --seed 2 -o " + file("reference.wav")), 0) << errors;
  const auto reference = readSound(file("reference.wav")).samples;
  // The pipe has to exist before its case runs; otherwise the program would create an ordinary
  // pipe.flac and the extension would select FLAC.
  ASSERT_EQ(::mkfifo(file("pipe.flac").c_str(), 0600), 0);
  struct Case {
    std::string args;
    std::string readBack;  // the file to open afterwards
    int format;            // libsndfile's major format and subtype
    double tolerance;      // from the float render; negative: lossy, compare only the length
  };
  // In the pipe case the program runs in the background while cat drains the pipe, since opening a
  // pipe for writing waits for a reader. `wait $!` then hands back the program's exit status
  // instead of cat's.
  const std::vector<Case> cases = {
      {"-o " + file("a.flac"), "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2.0 / 8388608},
      {"--bits 16 -o " + file("b.FLAC"), "b.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768},
      {"-o " + file("c.ogg"), "c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
      {"-o " + file("d.aiff"), "d.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0},
      {"--format wav -o " + file("e.flac"), "e.flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
      {"--format flac -o " + file("f.wav"), "f.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2.0 / 8388608},
      {"-o " + file("no-extension"), "no-extension", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
      {"-o - > " + file("stdout.bin"), "stdout.bin", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
      // Not a regular file: WAV, whatever the name says.
      {"-o " + file("pipe.flac") + " & cat " + file("pipe.flac") + " > " + file("from-pipe.bin") + "; wait $!",
       "from-pipe.bin", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(shell(program() + " render --demo --seed 2 " + c.args), 0) << c.args << ": " << errors;
    const Sound sound = readSound(file(c.readBack));
    ASSERT_TRUE(sound.opened) << c.args;
    EXPECT_EQ(sound.info.format, c.format) << c.args;
    EXPECT_EQ(sound.info.samplerate, 48000) << c.args;
    ASSERT_EQ(sound.samples.size(), reference.size()) << c.args;
    // Vorbis does not give back the exact samples, so after the length check only the peak is
    // compared, within 0.1, and the sample loop is skipped.
    if (c.tolerance < 0) {
      EXPECT_NEAR(peak(sound.samples), peak(reference), 0.1) << c.args;
      continue;
    }
    for (std::size_t n = 0; n < reference.size(); ++n)
      ASSERT_NEAR(sound.samples[n], reference[n], c.tolerance) << c.args << " frame " << n;
  }
}

// Two runs with one seed must agree in every byte, header included, so a time stamp or other
// changing field written into the file fails the test.
TEST_F(RenderOutput, SeededWavFilesAreByteIdenticalAndPlain) {
  const std::string notes = file("notes.json", R"([{"voice": "SD", "time": 0}, {"voice": "OH", "time": 0.1}])");
  ASSERT_EQ(run("render --events " + notes + " --seed 11 -o " + file("first.wav")), 0) << errors;
  // Long enough for any time stamp in a header to move on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(run("render --events " + notes + " --seed 11 -o " + file("second.wav")), 0) << errors;
  const std::string first = read(file("first.wav"));
  EXPECT_EQ(read(file("second.wav")), first);
  // RIFF, an 18-byte fmt chunk of format 3 (float), fact, then the samples: nothing else.
  ASSERT_GT(first.size(), 58u);
  // The offsets add up as 12 bytes of RIFF and WAVE, 8 + 18 of fmt (to 38), 8 + 4 of fact (to 50)
  // and 8 of data header, so samples start at byte 58.
  EXPECT_EQ(first.substr(0, 4), "RIFF");
  EXPECT_EQ(first.substr(8, 8), "WAVEfmt ");
  // The explicit length keeps the zero bytes, which would otherwise end the string. 0x12 is 18 in
  // little-endian order.
  EXPECT_EQ(first.substr(16, 4), std::string("\x12\0\0\0", 4));
  EXPECT_EQ(first.substr(20, 2), std::string("\x03\0", 2));
  EXPECT_EQ(first.substr(38, 4), "fact");
  EXPECT_EQ(first.substr(50, 4), "data");
  EXPECT_EQ(first.size(), 58u + 96000 * 4);
}

TEST_F(RenderOutput, WavFilesOpenInSoxAndScipyWithoutAWarning) {
  ASSERT_EQ(std::system("command -v sox >/dev/null"), 0) << "needs sox (scripts/setup-debian.sh installs it)";
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'import scipy.io.wavfile' 2>/dev/null"), 0)
      << "needs python3-scipy (scripts/setup-debian.sh installs it)";
  // 24-bit with an odd number of frames: its data chunk needs a pad byte.
  for (const std::string args : {"", "--bits 16", "--bits 24 --seconds 0.10001"}) {
    ASSERT_EQ(run("render --demo " + args + " -o " + file("out.wav")), 0) << errors;
    const std::string wav = file("out.wav");
    // `sox --i` reads only the header, while `stat` decodes every sample. stat prints its figures
    // on standard error, so the next check looks for WARN instead of expecting silence.
    EXPECT_EQ(shell("sox --i " + wav + " >/dev/null && sox " + wav + " -n stat"), 0) << args << ": " << errors;
    EXPECT_EQ(errors.find("WARN"), std::string::npos) << args << ": " << errors;
    const Sound sound = readSound(wav);
    // -W error turns a Python warning into an exception, and so into a failing exit status. The
    // one-dimensional shape asserts a mono file with as many frames as libsndfile found.
    EXPECT_EQ(shell("/usr/bin/python3 -W error -c \"from scipy.io import wavfile; r, d = wavfile.read('" + wav +
                    "'); assert r == 48000 and d.shape == (" + std::to_string(sound.samples.size()) + ",), d.shape\""),
              0)
        << args << ": " << errors;
  }
}

// Counts the samples beyond full scale in a raw float render, then expects that number in the
// report for each format. The fixed seed keeps the count the same from run to run.
TEST_F(RenderOutput, TheLastLineGivesThePeakAndTheSamplesBeyondFullScale) {
  // A hand clap eight times too loud: far beyond full scale.
  const std::string loud = file("loud.json", R"([{"voice": "CP", "time": 0, "gain": 8}])");
  ASSERT_EQ(run("render --events " + loud + " --seed 1 --format f32 -o " + file("loud.f32")), 0) << errors;
  const auto samples = readF32(file("loud.f32"));
  std::size_t beyond = 0;
  // The comparison adds 0 or 1, and it is strict: a sample at exactly 1 or -1 is not counted.
  for (float s : samples) beyond += std::abs(s) > 1;
  ASSERT_GT(beyond, 0u);
  const std::string count = std::to_string(beyond) + " samples";
  struct Case {
    std::string output;
    std::string says;
  };
  // Float outputs can hold values past full scale, so their report says "above"; 16-bit WAV and
  // FLAC cannot, so theirs says "clipped".
  const std::vector<Case> cases = {
      {"-o " + file("a.wav"), count + " above full scale, kept as they are"},
      {"--bits 16 -o " + file("b.wav"), count + " clipped to full scale"},
      {"-o " + file("c.flac"), count + " clipped to full scale"},
      {"-o " + file("d.ogg"), count + " above full scale"},
      {"--format f32 -o - > " + file("e.f32"), count + " above full scale"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run("render --events " + loud + " --seed 1 " + c.output), 0) << errors;
    EXPECT_NE(lastLine().find("peak +"), std::string::npos) << c.output << ": " << lastLine();
    EXPECT_NE(lastLine().find(c.says), std::string::npos) << c.output << ": " << lastLine();
  }
  const std::string quiet = file("quiet.json", R"([{"voice": "CL", "time": 0}])");
  ASSERT_EQ(run("render --events " + quiet + " --bits 24 -o " + file("q.wav")), 0) << errors;
  EXPECT_NE(lastLine().find("no samples clipped"), std::string::npos) << lastLine();
}

TEST_F(RenderOutput, NormalizeScalesTheWholeRenderToThePeakAsked) {
  ASSERT_EQ(run("render --demo --bars 2 --normalize -1 -o " + file("loud.wav")), 0) << errors;
  // A level in dB becomes an amplitude by 10^(dB/20): -1 dB is about 0.891, and the -6 dB below
  // about 0.501.
  EXPECT_NEAR(peak(readSound(file("loud.wav")).samples), std::pow(10.0, -1.0 / 20), 1e-6);
  EXPECT_NE(lastLine().find("peak -1.0 dBFS"), std::string::npos) << lastLine();
  ASSERT_EQ(run("render --demo --normalize -6 --bits 16 -o " + file("quiet.wav")), 0) << errors;
  EXPECT_NEAR(peak(readSound(file("quiet.wav")).samples), std::pow(10.0, -6.0 / 20), 1.0 / 32768);
}

// Sums the stem files frame by frame and compares the result with the mix. Both come from a single
// run, so no seed is needed for their noise to agree. With --normalize the sum holds only if the
// stems get the same gain as the mix.
TEST_F(RenderOutput, StemsAddUpToTheMix) {
  // Open hats choked by closed hats, a cymbal, and maracas in the hand clap's place.
  Song song = demoSong();
  song.alt["CP"] = true;
  song.patterns[0]["OH"][2] = song.patterns[0]["CY"][5] = true;
  const std::string path = file("song.json", songToJson(song).dump());
  for (const std::string normalize : {"", "--normalize -2"}) {
    // Clears the previous pass's stems, so the name check and the sum see only files this run
    // wrote.
    std::filesystem::remove_all(file("stems"));
    ASSERT_EQ(run("render --song " + path + " --bars 2 --tail 0.5 " + normalize + " --stems " + file("stems") + " -o " +
                  file("mix.wav")),
              0)
        << errors;
    const auto mix = readSound(file("mix.wav")).samples;
    std::set<std::string> names;
    // Summed in double, so that adding seven float stems brings in next to no rounding error of
    // its own.
    std::vector<double> sum(mix.size());
    for (const auto& entry : std::filesystem::directory_iterator(file("stems"))) {
      names.insert(entry.path().filename().string());
      const auto stem = readSound(entry.path().string()).samples;
      ASSERT_EQ(stem.size(), mix.size()) << entry.path();
      for (std::size_t n = 0; n < mix.size(); ++n) sum[n] += stem[n];
    }
    // Compared as a set because a directory is listed in no fixed order. The maracas stem keeps
    // the name of its instrument, CP.
    EXPECT_EQ(names, (std::set<std::string>{"BD.wav", "SD.wav", "CP.wav", "CB.wav", "CY.wav", "OH.wav", "CH.wav"}));
    for (std::size_t n = 0; n < mix.size(); ++n) ASSERT_NEAR(sum[n], mix[n], 1e-6) << normalize << " frame " << n;
    EXPECT_NE(errors.find("wrote 7 stems to " + file("stems")), std::string::npos) << errors;
  }
  // Stems alone, in the format asked for.
  ASSERT_EQ(run("render --demo --stems " + file("flac-stems") + " --format flac"), 0) << errors;
  EXPECT_EQ(readSound(file("flac-stems/BD.flac")).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}

// Measures the tom's pitch from the file. Samples made at 48000 Hz but labelled 44100 would read
// about 87.3 Hz instead of 95, well outside the tolerance.
TEST_F(RenderOutput, RateIsTheRateTheEngineRendersAt) {
  // The low tom at tuning 0.5 settles at 95 Hz: at the file's rate if the engine rendered at it.
  const std::string notes = file("notes.json", R"([{"voice": "LT", "time": 0}])");
  ASSERT_EQ(run("render --events " + notes + " --seconds 0.7 --rate 44100 -o " + file("tom.wav")), 0) << errors;
  const Sound tom = readSound(file("tom.wav"));
  EXPECT_EQ(tom.info.samplerate, 44100);
  ASSERT_EQ(tom.samples.size(), 30870u);
  std::vector<double> rising;
  // Looks from 0.3 s to 0.6 s, once the pitch has settled, for upward zero crossings and places
  // each between two frames by linear interpolation: samples -0.1 and 0.3 put it a quarter of the
  // way along.
  for (std::size_t n = static_cast<std::size_t>(0.3 * 44100); n < static_cast<std::size_t>(0.6 * 44100); ++n)
    if (tom.samples[n - 1] < 0 && tom.samples[n] >= 0)
      rising.push_back(static_cast<double>(n - 1) + tom.samples[n - 1] / (tom.samples[n - 1] - tom.samples[n]));
  ASSERT_GT(rising.size(), 10u);
  // N crossings enclose N - 1 whole cycles, so the rate times N - 1 over their distance in frames
  // is the frequency. The window holds about 28 cycles.
  EXPECT_NEAR(44100 * static_cast<double>(rising.size() - 1) / (rising.back() - rising.front()), 95, 0.5);
}

}  // namespace
}  // namespace kelvane::sequencer
