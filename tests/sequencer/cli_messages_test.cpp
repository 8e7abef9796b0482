// What `kelvane render` says about input it cannot use, run as a real process: every message
// names the place (note, field, file) and what is accepted, before anything is rendered, and never
// a file of the program's own making; and input is bounded, in size and in memory per note.
#include <sys/resource.h>

#include "cli_process.h"

namespace kelvane::sequencer {
namespace {

using InputMessages = testing::ProgramRun;

// Every case goes through the whole program, from command line to standard error, so the texts
// below pin the exact wording a user reads. A reworded message or a changed limit has to be
// changed here too.
TEST_F(InputMessages, EveryMistakeNamesItsPlaceAndWhatIsAccepted) {
  // With two arguments file() writes the text and hands back its path; with one, as in
  // file("out.wav"), it only names a path. So building the case list already puts the inputs on
  // disk.
  auto notes = [&](const std::string& name, const std::string& json) { return "--events " + file(name, json); };
  auto song = [&](const std::string& name, const std::string& json) { return "--song " + file(name, json); };
  // Left open after the patterns array: each case appends its last key and the closing brace. BD
  // sounds on the first of the 16 steps together with AC, so an unusable kit or accent value has a
  // note to act on.
  const std::string demoWith = R"({"patterns": [{"AC": [true,false,false,false,false,false,false,false,false,false,false,false,false,false,false,false],
    "BD": [true,false,false,false,false,false,false,false,false,false,false,false,false,false,false,false]}, {}], )";
  std::filesystem::create_directories(file("folder"));
  // 65 << 20 is 68157440 bytes, one MiB past the 67108864 accepted. Growing the file from its
  // single "[" adds zero bytes without the test having to write them.
  std::filesystem::resize_file(file("huge.json", "["), 65 << 20);
  struct Case {
    std::string args;
    // A fragment searched for anywhere in standard error, so it may leave out the folder before a
    // file name and the text that follows.
    std::string says;
  };
  const std::vector<Case> cases = {
      {notes("decay.json", R"([{"voice": "OH", "time": 0, "p": {"decay": 600}}])"),
       "decay.json: notes[0] (OH at 0 s): p.decay 600 is beyond what voice OH can be built with: p.decay may be at most 512 "
       "(the knobs go from 0 to 1; values outside are used as given)"},
      {notes("tuning.json", R"([{"voice": "CL", "time": 0}, {"voice": "LT", "time": 0.5, "p": {"tuning": 1e4}}])"),
       "notes[1] (LT at 0.5 s): p.tuning 10000 is beyond what voice LT can be built with: p.tuning may be at most 303.798"},
      {notes("tone.json", R"([{"voice": "BD", "time": 0, "p": {"tone": 1000}}])"), "p.tone may be at most 29.7586"},
      {notes("cymbal.json", R"([{"voice": "CY", "time": 0, "p": {"tone": -1e200}}])"), "p.tone may be at least -9.45229e+37"},
      {notes("gain.json", R"([{"voice": "BD", "time": 0, "gain": 1e300}])"),
       "gain 1e+300 is beyond what voice BD can be built with: gain may be at most 8.50706e+38 (a note's loudness is "
       "multiplied by its gain"},
      {song("kit.json", demoWith + R"("kit": {"BD": {"level": 0.8, "decay": 900}}})"),
       "kit.json: song.kit.BD.decay 900 is beyond what voice BD can be built with: song.kit.BD.decay may be at most 512"},
      {song("accent.json", demoWith + R"("accent": 1e300})"), "accent.json: song.accent 1e+300 is beyond what voice BD"},
      {notes("early.json", R"([{"voice": "BD", "time": -1e300}])"),
       "notes[0] (BD at -1e+300 s): time -1e+300 is before the start; a note's time is seconds from the start, 0 or more"},
      {song("tempo.json", R"({"bpm": -1e300})"), "tempo.json: the song's bpm must be a positive number (got -1e+300)"},
      {notes("overflow.json", "[{\"voice\": \"BD\",\n \"time\": 0, \"gain\": 1e400}]"),
       "overflow.json: the note list is not valid JSON: line 2, column 21: the number 1e400 is too large"},
      {"--events " + file("folder"), "cannot read " + file("folder") + ": it is a folder; give the note list file itself"},
      {"--song " + file("empty.json", "\n"), "empty.json is empty: a song is JSON text"},
      {"--events " + file("missing.json"), "cannot read " + file("missing.json") + ": No such file or directory"},
      {"--events /proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
      {"--events /dev/zero", "/dev/zero goes on past 67108864 bytes: the largest note list read is 64 MiB (67108864 bytes)"},
      {"--events " + file("huge.json"), "huge.json holds 68157440 bytes: the largest note list read is 64 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run("render " + c.args + " -o out.wav"), 0) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << "\nsaid: " << errors;
    // The bound covers the whole of standard error, paths included, so a message that echoed its
    // input or repeated itself for each note would not fit.
    EXPECT_LT(errors.size(), 400u) << c.args << ": " << errors;
    EXPECT_FALSE(std::filesystem::exists(file("out.wav"))) << c.args;
    EXPECT_EQ(errors.find("partial"), std::string::npos) << errors;
    // This tag opens the JSON library's own exception texts; finding it would mean that one was
    // passed on unworded.
    EXPECT_EQ(errors.find("json.exception"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Error:"), std::string::npos) << "the engine's words: " << errors;
  }
  // The same for play, before the sound device is opened.
  EXPECT_NE(run("play --song " + file("tempo.json") + " --seconds 1"), 0);
  // play words the tempo rule differently from render, so the same tempo.json, written by the case
  // list above, is matched against another text.
  EXPECT_NE(errors.find("the tempo must be a positive number of beats per minute (got -1e+300)"), std::string::npos) << errors;
  EXPECT_NE(run("play --song " + file("kit.json") + " --seconds 1"), 0);
  EXPECT_NE(errors.find("song.kit.BD.decay 900 is beyond what voice BD can be built with"), std::string::npos) << errors;
}

TEST_F(InputMessages, NamesFromTheInputAreShownEscapedAndCut) {
  // Names are cut after 64 bytes, and the message counts the rest: 100000 - 64 = 99936.
  const std::string longKey(100000, 'k');
  struct Case {
    std::string what;  // --song or --events
    std::string json;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--song", R"({"kit": {"BD\u001b]0;title\u0007": {}}})", "song.kit.BD\\x1B]0;title\\x07"},
      {"--song", R"({"A\u0000B": 1})", "song.A\\x00B (kelvane render --help"},
      {"--song", R"({"variation": "\u001b[2J\u009b2J"})", R"(song.variation "\x1B[2J\xC2\x9B2J" is not)"},
      {"--song", R"({"kit": {"BD": {"level": "\u001bc"}}})", "song.kit.BD.level: expected a number, got \"\\x1Bc\""},
      {"--song", R"({"bpm": "\u009b2J"})", "song.bpm: expected a number, got \"\\xC2\\x9B2J\""},
      {"--song", R"({"alt": {"\u001bc": 1}})", "song.alt.\\x1Bc: expected true or false"},
      {"--song", "{\"" + longKey + "\": 1}", "song." + std::string(64, 'k') + "...[99936 more bytes]"},
      {"--events", R"([{"voice": "\u001b[2J\\", "time": 0}])", R"(notes[0].voice "\x1B[2J\x5C")"},
      {"--events", R"([{"voice": "\u001b[2J", "time": -1}])", "notes[0] (\\x1B[2J at -1 s): time -1 is before the start"},
  };
  for (const Case& c : cases) {
    run("render " + c.what + " " + file("input.json", c.json) + " -o out.wav");
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.says << "\nsaid: " << errors;
    EXPECT_LT(errors.size(), 600u) << errors;
    // The cast matters where char is signed: a byte such as 0xC2 would otherwise compare as
    // negative and count as a control character. Newline is the one exception, as messages end
    // with it.
    for (const char byte : errors)
      ASSERT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << "a control character reached the terminal: " << errors;
  }
}

TEST_F(InputMessages, ManyNotesAfterTheEndCostNeitherTimeNorMemory) {
  // 200000 notes from 3 s on, after a 2 s render: none is built; the list is read without a JSON tree.
  std::string list = "[";
  // Each note takes 23 bytes plus a comma, so the list comes to about 4.8 MB, far below the 64 MiB
  // limit on input; size alone does not get it refused.
  for (int i = 0; i < 200000; ++i) list += std::string(i ? "," : "") + R"({"voice":"BD","time":3})";
  file("late.json", list + "]");
  const pid_t pid = start("render --events late.json -o out.wav");
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would give the largest of all the
  // children waited for so far. It also reaps the process, so finish() must not be called on this
  // pid.
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read(file("stderr.txt"));
  // Linux gives ru_maxrss in KiB, hence the division by 1024.
  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
  // About 45 MiB here, 260 MiB under AddressSanitizer; building the notes took 700 MiB (and far more
  // under the sanitizer).
  EXPECT_LT(peakMiB, 500);
  // 2 s at 48000 Hz in one channel: the late notes neither lengthen the render nor stop it from
  // being written.
  EXPECT_EQ(readSound(file("out.wav")).samples.size(), 96000u);
}

}  // namespace
}  // namespace kelvane::sequencer
