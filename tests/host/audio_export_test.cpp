/*
 * Renders a deliberately loud song to audio files and checks the report, the stops and the bytes
 * written. A job goes through renderExport, which yields a render that can be asked for its peak,
 * and then through writeExport, which takes an optional level to normalise to. Both take a stop
 * token and a progress counter. The last test runs the command line program on the same song and
 * compares the two files.
 */
#include "host/files/audio_export.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/files/song_file.hpp"

namespace kelvane::files {
namespace {

namespace fs = std::filesystem;

// Toms on accented steps at full level: well beyond full scale, the same every time.
sequencer::Song loudSong() {
  // Step 0 of the first pattern gets the accent track and three toms together, with the accent and
  // the toms' levels at 1, so that their sum goes past full scale.
  sequencer::Song song = sequencer::defaultSong();
  song.accent = 1;
  for (const char* track : {"AC", "LT", "MT", "HT"}) song.patterns[0].at(track)[0] = true;
  for (const char* code : {"LT", "MT", "HT"}) song.kit.at(code).level = 1;
  return song;
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds only the process id, so tests in one process reuse the folder one after
    // another. SetUp clears it first for that reason.
    folder_ = fs::temp_directory_path() / ("kelvane-export-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  AudioExport job(const char* name) const {
    return {.song = loudSong(), .length = {.unit = ExportLength::Unit::Bars, .amount = 1, .tail = 0.5},
            .path = folder_ / name};
  }
  fs::path folder_;
};

// Only a format that holds integers asks before writing; what is written is reported in the
// command line's words, normalised when asked; the tail lengthens the render.
TEST_F(Export, OnlyAnIntegerFormatWouldClipAndTheReportSaysWhatWasWritten) {
  std::stop_source running;
  std::atomic<std::size_t> done{0};
  auto flac = renderExport(job("loud.flac"), running.get_token(), done);
  EXPECT_GT(flac->peak(), 1.5f);
  EXPECT_TRUE(flac->wouldClip());
  EXPECT_EQ(done.load(), exportFrames(job("loud.flac")));
  // Sixteen steps of 15/120 s make a bar of 2 s. With the 0.5 s tail that is 2.5 s, or 120000
  // frames at 48000 Hz, which matches the "2.500 s" in the report.
  EXPECT_EQ(exportFrames(job("loud.flac")), static_cast<std::size_t>((16 * 15.0 / 120 + 0.5) * 48000));
  // A peak above 1.5 is more than 3.5 dB over full scale, so reaching -1 dBFS takes a gain below
  // -4.5 dB. That is why the report must show a minus sign.
  const std::string report = writeExport(*flac, -1.0, running.get_token(), done);
  EXPECT_NE(report.find("normalised: gain -"), std::string::npos) << report;
  EXPECT_NE(report.find("wrote " + (folder_ / "loud.flac").string() + " (FLAC, 24-bit, 48000 Hz, 2.500 s): peak -1.0 "
                        "dBFS, no samples clipped"),
            std::string::npos)
      << report;
  EXPECT_TRUE(fs::exists(folder_ / "loud.flac"));

  auto wav = renderExport(job("loud.wav"), running.get_token(), done);
  EXPECT_GT(wav->beyondFullScale(), 0u);
  EXPECT_FALSE(wav->wouldClip());  // 32-bit float keeps them
}

TEST_F(Export, AStopOrAFaultLeavesNoFile) {
  std::stop_source stopped;
  stopped.request_stop();
  std::atomic<std::size_t> done{0};
  EXPECT_THROW(renderExport(job("stopped.flac"), stopped.get_token(), done), ExportCancelled);
  // A second source that is not stopped lets the render finish, so that the stop is met by the
  // write alone.
  std::stop_source running;
  auto rendered = renderExport(job("later.flac"), running.get_token(), done);
  EXPECT_THROW(writeExport(*rendered, std::nullopt, stopped.get_token(), done), ExportCancelled);
  rendered.reset();
  // exportProblem judges a job without rendering it, so these jobs create no files and the folder
  // is still empty at the end.
  AudioExport wrong = job("song.mp3");
  EXPECT_NE(exportProblem(wrong).find(".wav, .flac or .ogg"), std::string::npos);
  wrong = job("song.wav");
  wrong.length.tail = 61;
  EXPECT_NE(exportProblem(wrong).find("tail"), std::string::npos);
  wrong.length.tail = 0;
  wrong.normalizeDb = 3;
  EXPECT_NE(exportProblem(wrong).find("-200 to 0"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(folder_));
}

// Export Audio and `kelvane render` of the same song file, with the same seed, write the same
// bytes: one renderer and one file writer.
TEST_F(Export, WritesTheSameBytesAsTheCommandLine) {
  sequencer::Song song = loudSong();
  // With "AB" and a bass drum step only the second pattern is given here, the three-bar case
  // depends on both patterns being played.
  song.variation = "AB";
  song.patterns[1].at("BD")[4] = true;
  const fs::path songPath = folder_ / "song.json";
  std::ofstream(songPath) << songFileText(song, 0.8);
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    ExportLength length;
    std::string options;
  } cases[] = {
      {{.unit = ExportLength::Unit::Bars, .amount = 3, .tail = 0.75}, "--bars 3 --tail 0.75"},
      {{.unit = ExportLength::Unit::Seconds, .amount = 1.3, .tail = 0}, "--seconds 1.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::stop_source running;
    std::atomic<std::size_t> done{0};
    // The seed has to equal the --seed given to the command below, or the two renders could
    // differ.
    AudioExport exported{.song = song, .length = c.length, .path = folder_ / "exported.wav", .seed = 7};
    writeExport(*renderExport(exported, running.get_token(), done), std::nullopt, running.get_token(), done);
    const std::string command = std::string("'") + KELVANE_CLI + "' render --song '" + songPath.string() + "' " +
                                c.options + " --seed 7 -o '" + (folder_ / "rendered.wav").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string fromExport = bytes(folder_ / "exported.wav"), fromRender = bytes(folder_ / "rendered.wav");
    // Keeps two empty or cut-off files from passing as equal. The shorter case, 1.3 s, has 62400
    // frames, which at four bytes or more each come to at least 249600 bytes, above the 192000
    // asked for.
    EXPECT_GT(fromExport.size(), 48000u * 4);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of the whole
    // contents of both files.
    EXPECT_TRUE(fromExport == fromRender) << fromExport.size() << " bytes exported, " << fromRender.size() << " rendered";
  }
}

}  // namespace
}  // namespace kelvane::files
