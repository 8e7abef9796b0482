// Export MIDI's checks and its failures: a length or name it cannot take is said before anything
// is written, a song the scheduler refuses or a folder that is gone writes nothing, and an earlier
// file stays as it was.
#include "host/files/midi_export.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sequencer/errors.h"

namespace kelvane::files {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MidiExport, ProblemsAreSaidAndFailuresLeaveTheEarlierFile) {
  const fs::path folder = fs::temp_directory_path() / ("kelvane-midi-export-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto job = [&](const char* name, ExportLength::Unit unit, double amount) {
    return MidiExport{.song = sequencer::demoSong(), .length = {.unit = unit, .amount = amount, .tail = 0},
                      .path = folder / name};
  };
  using Unit = ExportLength::Unit;
  const struct {
    MidiExport job;
    const char* said;  // empty: fine
  } cases[] = {
      {job("a.mid", Unit::Bars, 4), ""},
      {job("a.MIDI", Unit::Seconds, 0.5), ""},
      {job("a.wav", Unit::Bars, 4), "must end in .mid or .midi"},
      {job("a", Unit::Bars, 4), "must end in .mid or .midi"},
      {job("a.mid", Unit::Bars, 2.5), "a whole number of bars, 1 to 10000"},
      {job("a.mid", Unit::Bars, 10001), "a whole number of bars, 1 to 10000"},
      {job("a.mid", Unit::Seconds, 0), "more than 0 and at most 3600 seconds"},
  };
  for (const auto& [checked, said] : cases) {
    const std::string problem = midiExportProblem(checked);
    if (*said == '\0') EXPECT_EQ(problem, "") << checked.path;
    else EXPECT_NE(problem.find(said), std::string::npos) << checked.path << ": " << problem;
  }

  const fs::path earlier = folder / "earlier.mid";
  std::ofstream(earlier) << "earlier";
  MidiExport broken = job("earlier.mid", Unit::Bars, 1);
  broken.song.patterns[0].erase("SD");  // the demonstration song plays its snare: the step fails
  EXPECT_THROW(writeMidiExport(broken), sequencer::SongError);
  MidiExport nowhere = job("earlier.mid", Unit::Bars, 1);
  nowhere.path = folder / "gone" / "song.mid";
  EXPECT_THROW(writeMidiExport(nowhere), std::runtime_error);
  EXPECT_EQ(contents(earlier), "earlier");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A success replaces it whole and says what it wrote.
  EXPECT_EQ(writeMidiExport(job("earlier.mid", Unit::Bars, 2)),
            "wrote " + earlier.string() + " (MIDI, 32 steps, 32 notes at 120 bpm)");
  EXPECT_EQ(contents(earlier).substr(0, 4), "MThd");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvane::files
