// `kelvane render` and `kelvane song` run as real processes: what is rendered, how long, and what
// the program says about input that is wrong or ignored.
#include <nlohmann/json.hpp>

#include "instruments/random_source.h"
#include "cli_process.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"

namespace kelvane::sequencer {
namespace {

using RenderCommand = testing::ProgramRun;

// Voices made only of oscillators or the metal bank, at time 0: the same every time.
const char* const kDeterministicNotes = R"([{"voice": "LT", "time": 0}, {"voice": "MC", "time": 0, "p": {"tuning": 0.8}},
  {"voice": "RS", "time": 0}, {"voice": "CL", "time": 0, "gain": 0.5}, {"voice": "CB", "time": 0},
  {"voice": "OH", "time": 0, "p": {"decay": 1}}, {"voice": "CY", "time": 0, "p": {"tone": 0.3}}])";

// Checks repeatability between two processes, then between the program and render() in this one.
// No seed is passed, so the list may hold only voices without noise. The C++ notes below repeat
// kDeterministicNotes by hand: a change to one needs the same change in the other.
TEST_F(RenderCommand, RendersANoteListToRawFloatsDeterministically) {
  const std::string notes = file("notes.json", kDeterministicNotes);
  ASSERT_EQ(run("render --events " + notes + " --seconds 1.5 --format f32 -o " + file("a.f32")), 0) << errors;
  ASSERT_EQ(run("render --events " + notes + " --seconds 1.5 --format f32 -o " + file("b.f32")), 0) << errors;
  const auto a = readF32(file("a.f32"));
  // 1.5 s at 48000 frames per second. Raw f32 has no header, so the file's size alone gives the
  // frame count.
  ASSERT_EQ(a.size(), 72000u);
  EXPECT_EQ(readF32(file("b.f32")), a);
  // The same notes rendered in this process give the same samples.
  const auto expected =
      render({{.voice = "LT", .time = 0}, {.voice = "MC", .time = 0, .p = {.tuning = 0.8}}, {.voice = "RS", .time = 0},
              {.voice = "CL", .time = 0, .gain = 0.5}, {.voice = "CB", .time = 0}, {.voice = "OH", .time = 0, .p = {.decay = 1}},
              {.voice = "CY", .time = 0, .p = {.tone = 0.3}}},
             1.5)
          .get();
  // Exact equality is possible because f32 stores the engine's floats without converting them.
  EXPECT_EQ(a, expected);
}

// Renders each source twice with seed 9 and once with seed 10: equal seeds must give equal
// samples, and the different seed must change them, which shows that the seed really reaches the
// noise.
TEST_F(RenderCommand, SongsAndTheDemoAreReproducibleWithASeed) {
  Song groove = defaultSong();
  // At 140 bpm a bar lasts 16 * 15 / 140, about 1.71 s, so the 2.5 s rendered below run past the
  // end of the first bar.
  groove.bpm = 140;
  for (int step : {0, 4, 8, 12}) groove.patterns[0]["BD"][step] = groove.patterns[0]["CH"][step] = true;
  for (int step : {2, 6, 10, 14}) groove.patterns[0]["OH"][step] = true;
  groove.patterns[0]["AC"][0] = groove.patterns[0]["SD"][4] = groove.patterns[0]["SD"][12] = true;
  const std::string song = file("song.json", songToJson(groove).dump());
  // --demo has to stay last: the check after the loop reads 1.f32 again and takes it for the
  // demo's render.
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
  const auto demo = renderSong(demoSong(), 2.5, {.seed = 9}).get();
  const auto fromFile = readF32(file("1.f32"));
  for (std::size_t n = 0; n < demo.size(); ++n) ASSERT_NEAR(fromFile[n], demo[n], 1e-6) << "frame " << n;
}

// Takes the printed song through a full round trip: parsed, printed again, and rendered beside
// --demo.
TEST_F(RenderCommand, TheDemonstrationTemplateReadsBackToTheSameSongAndRender) {
  ASSERT_EQ(shell(program() + " song --demo > " + file("template.json")), 0) << errors;
  const std::string text = read(file("template.json"));
  EXPECT_EQ(parseSong(text).patterns, demoSong().patterns);
  // Read and printed again, it is the same text: nothing in it is lost or ignored.
  ASSERT_EQ(shell(program() + " song --song " + file("template.json") + " > " + file("again.json")), 0);
  EXPECT_EQ(read(file("again.json")), text);
  // `errors` holds what the latest command said, here the second `song`. Empty means that it
  // warned about nothing in the program's own output.
  EXPECT_EQ(errors, "");
  ASSERT_EQ(run("render --song " + file("template.json") + " --seed 3 -o " + file("from-template.wav")), 0) << errors;
  ASSERT_EQ(run("render --demo --seed 3 -o " + file("demo.wav")), 0) << errors;
  // Compares whole files, headers included. This relies on the shared seed and on WAV headers that
  // carry nothing that changes between runs.
  EXPECT_EQ(read(file("from-template.wav")), read(file("demo.wav")));
}

// The redirection catches standard output alone, while the report goes to standard error. A
// message mixed in with the samples would lengthen the raw file beyond its 24000 floats.
TEST_F(RenderCommand, WritesToStandardOutput) {
  const std::string notes = file("notes.json", R"([{"voice": "HT", "time": 0}])");
  ASSERT_EQ(run("render --events " + notes + " --seconds 0.5 --format f32 -o - > " + file("raw.f32")), 0) << errors;
  EXPECT_EQ(readF32(file("raw.f32")).size(), 24000u);
  ASSERT_EQ(run("render --events " + notes + " --seconds 0.5 -o - > " + file("piped.wav")), 0) << errors;
  EXPECT_EQ(readSound(file("piped.wav")).samples.size(), 24000u);
}

// Checks the length in frames for each way of asking for it. A bar is 16 steps of 15 / bpm
// seconds, so 120 bpm gives 2 s, or 96000 frames.
TEST_F(RenderCommand, LengthIsOneCycleOfTheVariationUnlessBarsOrSecondsSayOtherwise) {
  const std::string notes = file("notes.json", R"([{"voice": "CL", "time": 0}])");
  nlohmann::json ab = songToJson(demoSong());
  ab["variation"] = "AB";
  nlohmann::json slow = songToJson(demoSong());
  slow["bpm"] = 96;
  const std::string abSong = file("ab.json", ab.dump()), slowSong = file("slow.json", slow.dump());
  struct Case {
    std::string args;
    std::size_t frames;
  };
  // The tail is added to whichever length was chosen: one bar with 0.5 s makes 2.5 s, or 120000
  // frames, and 1 s with 0.25 s makes 60000.
  const std::vector<Case> cases = {
      {"--demo", 96000},                               // one bar at 120 bpm
      {"--demo --bars 2", 192000},                     // exactly 4 s
      {"--song " + abSong, 192000},                    // A and B: two bars
      {"--song " + slowSong + " --bars 1", 120000},    // 2.5 s at 96 bpm
      {"--demo --bars 1 --tail 0.5", 120000},
      {"--demo --seconds 1.5", 72000},
      {"--demo --seconds 1 --tail 0.25", 60000},
      {"--events " + notes, 96000},                    // a note list's 2 s
      {"--events " + notes + " --seconds 0.5", 24000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run("render " + c.args + " -o " + file("out.wav")), 0) << c.args << ": " << errors;
    EXPECT_EQ(readSound(file("out.wav")).samples.size(), c.frames) << c.args;
  }
}

// A bar count turned into seconds and back into steps could lose the last step or gain one through
// rounding. The test looks for a hit at the start of each of the three bars and for silence after
// them.
TEST_F(RenderCommand, BarsScheduleTheirStepsAndNoMoreAtATempoWhoseStepsDoNotAddUpExactly) {
  // Claves on the first step of each bar; at 133 bpm a bar is 1.8045... s and step times round.
  Song song = defaultSong();
  song.bpm = 133;
  song.alt["RS"] = true;
  song.patterns[0]["RS"][0] = true;
  const std::string path = file("song.json", songToJson(song).dump());
  ASSERT_EQ(run("render --song " + path + " --bars 3 --tail 0.5 -o " + file("out.wav")), 0) << errors;
  const auto samples = readSound(file("out.wav")).samples;
  // A step is 15 / 133 s, about 0.1128 s, which has no exact binary value.
  const double bar = 16 * 15.0 / 133;
  for (int k = 0; k < 3; ++k) {
    // The second bar begins at 1.80451 * 48000 = 86616.5, cut to frame 86616. The 480 frames
    // searched are 10 ms, ample for the attack and for a start one frame off.
    const auto start = static_cast<std::size_t>(k * bar * 48000);
    EXPECT_GT(peak(samples, start, start + 480), 0.1f) << "bar " << k;
  }
  // Listening starts 10 ms before the third bar ends, so that a fourth bar whose start was rounded
  // early is caught too. By then the last hit must have died away completely, as the peak has to
  // be exactly 0.
  EXPECT_EQ(peak(samples, static_cast<std::size_t>((3 * bar - 0.01) * 48000)), 0) << "a fourth bar began in the tail";
}

// Each case pairs an input holding something ignored with the plain input it should amount to. The
// plain one must render without a warning, the odd one with a single warning line, and both must
// give the same samples.
TEST_F(RenderCommand, IgnoredInputWarnsOnceAndRendersAsTheRulesSay) {
  const nlohmann::json demo = songToJson(demoSong());
  // Each edit works on a fresh copy of the demo song, so no case sees another's changes.
  auto edited = [&](auto edit) {
    nlohmann::json song = demo;
    edit(song);
    return song.dump();
  };
  struct Case {
    std::string name;
    std::string input;    // with what is ignored
    std::string same;     // the input as the rules read it
    std::string warning;  // a part of the one warning line
    bool notes = false;
  };
  // The first case sets its keys in another order than the warning lists them: the message has
  // them sorted by path, all in one line. The second shows that voice codes are case-sensitive, as
  // "bd" is dropped along with "XX".
  const std::vector<Case> cases = {
      {"unknown keys", edited([](auto& s) { s["tempo"] = 90; s["shuffle"] = 1; s["kit"]["BD"]["lvl"] = 1; }), demo.dump(),
       "ignored unknown keys: song.kit.BD.lvl, song.shuffle, song.tempo"},
      {"unknown voice codes", R"([{"voice": "BD", "time": 0}, {"voice": "bd", "time": 0.1}, {"voice": "XX", "time": 0.2}])",
       R"([{"voice": "BD", "time": 0}])", R"(notes[1].voice "bd", notes[2].voice "XX")", true},
      {"alt for an instrument without an alternate voice", edited([](auto& s) { s["alt"]["BD"] = true; }), demo.dump(),
       "song.alt.BD"},
      {"another variation", edited([](auto& s) { s["variation"] = "BA"; }), demo.dump(),
       R"(song.variation "BA" is not "A", "AB" or "B": it plays as "A")"},
      {"a third pattern", edited([](auto& s) { s["patterns"].push_back(s["patterns"][0]); }), demo.dump(),
       "song.patterns holds 3 patterns"},
  };
  for (const Case& c : cases) {
    const std::string what = c.notes ? "--events " : "--song ";
    // The shared seed matters here: without it, noise would make the two renders differ even when
    // the input is read correctly.
    ASSERT_EQ(run("render " + what + file("same.json", c.same) + " --seed 4 --format f32 -o " + file("same.f32")), 0);
    EXPECT_EQ(linesWith("warning"), 0) << c.name << ": " << errors;
    ASSERT_EQ(run("render " + what + file("odd.json", c.input) + " --seed 4 --format f32 -o " + file("odd.f32")), 0)
        << c.name << ": " << errors;
    // linesWith counts lines and not occurrences, so a warning that names three keys still counts
    // once.
    EXPECT_EQ(linesWith("warning"), 1) << c.name << ": " << errors;
    EXPECT_EQ(linesWith(c.warning), 1) << c.name << ": " << errors;
    EXPECT_EQ(readF32(file("odd.f32")), readF32(file("same.f32"))) << c.name;
  }
}

// A tempo beyond the panel's knob renders as given, with one warning line, as `song` prints it.
TEST_F(RenderCommand, ATempoOutsideThePanelsRangeIsSaidAndRenderedAsGiven) {
  // Two tempos lie outside the range and two exactly on its limits, which count as inside and must
  // not warn.
  for (const double bpm : {400.0, 12.5, 30.0, 300.0}) {
    Song song = demoSong();
    song.bpm = bpm;
    const std::string path = file("tempo.json", songToJson(song).dump());
    const bool outside = bpm < 30 || bpm > 300;
    ASSERT_EQ(run("render --song " + path + " --format f32 -o " + file("out.f32")), 0) << errors;
    EXPECT_EQ(linesWith("warning"), outside ? 1 : 0) << bpm << ": " << errors;
    EXPECT_EQ(linesWith("outside the panel's 30 to 300"), outside ? 1 : 0) << bpm << ": " << errors;
    // One bar in frames: 400 bpm gives 0.6 s or 28800, and 12.5 bpm gives 19.2 s or 921600. Had
    // the tempo been clamped to 300 or 30, the lengths would be 38400 and 384000. One frame is
    // allowed for rounding.
    EXPECT_NEAR(static_cast<double>(readF32(file("out.f32")).size()), 16 * 15 / bpm * 48000, 1) << bpm;
    ASSERT_EQ(run("song --song " + path), 0) << errors;
    EXPECT_EQ(linesWith("kelvane song: warning: song.bpm"), outside ? 1 : 0) << bpm << ": " << errors;
  }
}

// Runs bad songs, note lists, paths and options. Each must exit with a failure, say its message on
// exactly one line and leave the existing output file as it was.
TEST_F(RenderCommand, FailuresNameThePlaceAndTheFixAndLeaveEarlierFilesAlone) {
  const std::string out = file("keep.wav", "earlier contents");
  const std::string good = file("good.json", R"([{"voice": "BD", "time": 0}])");
  // Writes a demo song with one thing spoiled under the given name and returns its path, so that
  // the message can be checked for the file's name as well.
  auto song = [&](const std::string& name, auto spoil) {
    Song s = demoSong();
    spoil(s);
    return file(name, songToJson(s).dump());
  };
  struct Case {
    std::string args;
    std::string says;
  };
  // The input files are written while this list is built, so they all exist before the first case
  // runs. The expected texts are fragments, matched anywhere in a line.
  const std::vector<Case> cases = {
      // Songs and note lists that cannot be rendered.
      {"--song " + song("nolevel.json", [](Song& s) { s.kit["BD"] = {.tone = 0.3}; }),
       "nolevel.json: kit entry BD has no level (BD sounds on step 1 of pattern A): give it \"level\""},
      {"--song " + song("nokit.json", [](Song& s) { s.kit.erase("SD"); }),
       "the kit has no entry for SD, which sounds on step 5 of pattern A"},
      {"--song " + song("norow.json", [](Song& s) { s.patterns[0].erase("CB"); }),
       "pattern A has no CB row: every pattern played needs all twelve rows"},
      {"--song " + song("onepattern.json", [](Song& s) { s.variation = "AB"; s.patterns.resize(1); }),
       "the song has no pattern B, which variation \"AB\" plays: \"patterns\" is a list of two"},
      {"--song " + file("slow.json", R"({"bpm": 0})"), "bpm must be a positive number"},
      {"--events " + file("early.json", R"([{"voice": "CL", "time": 0}, {"voice": "BD", "time": -1}])"),
       "notes[1] (BD at -1 s): time -1 is before the start; a note's time is seconds from the start, 0 or more"},
      {"--events " + file("shape.json", R"([{"voice": "BD", "time": "later"}])"),
       "shape.json: notes[0].time: expected a number"},
      {"--events " + file("syntax.json", "[{"), "not valid JSON"},
      // Files that cannot be read or written, with the system's reason.
      {"--events " + (dir_ / "missing.json").string(), "missing.json: No such file or directory"},
      {"--song " + dir_.string(), "it is a folder; give the song file itself"},
      {"--events " + good + " -o " + (dir_ / "no-such-folder" / "x.wav").string() + " --format wav",
       "no-such-folder/x.wav: No such file or directory"},
      {"--events " + good + " --format wav -o " + dir_.string(), "it is a folder; give a file name"},
      {"--events " + good + " -o " + file("out.xyz"), "cannot tell the format of " + file("out.xyz") + " from its extension"},
      // Options.
      {"--demo --seconds 0.00001", "gives no frame"},
      {"--demo --seconds 86400 --tail 1", "longer than the longest render"},
      {"--demo --bars 2 --seconds 1", "--seconds excludes --bars"},
      {"--events " + good + " --bars 2", "--bars needs a song"},
      {"--events " + good + " --tail 1", "--tail needs a song"},
      {"--events " + good + " --bits 12", "--bits"},
      {"--events " + good + " --format xyz", "no sound-file format is called \"xyz\""},
      {"--events " + good + " --format f32 --bits 16", "does not apply to f32"},
      {"--events " + good + " --format flac --bits 32", "flac cannot hold 32-bit samples; use --bits 16 or 24"},
      {"--events " + good + " --format ogg --bits 16", "--bits does not apply to ogg"},
      {"--events " + good + " --normalize 3", "--normalize: must be a level in dB from -200 to 0 (got 3)"},
      {"--events " + good + " --rate 100", "--rate"},
      {"--events " + good + " --demo", "excludes"},
      {"--seconds 1", "say what to render"},
  };
  for (const Case& c : cases) {
    // Cases about the output path bring their own -o; the others are pointed at keep.wav, where a
    // program that opened its output before checking its input would destroy the contents.
    const bool writesElsewhere = c.args.find(" -o ") != std::string::npos;
    // EXPECT lets the remaining cases run after one fails. A program killed by a signal also
    // passes this line, as shell() returns -1 for it, but the message check below would then
    // normally fail.
    EXPECT_NE(run("render " + c.args + (writesElsewhere ? "" : " -o " + out)), 0) << c.args;
    EXPECT_EQ(linesWith(c.says), 1) << c.args << "\nsaid: " << errors;
    EXPECT_EQ(read(out), "earlier contents") << c.args;
  }
  // The same good note list, now without any -o, so the missing destination is the only thing to
  // complain about.
  EXPECT_NE(run("render --events " + good), 0);
  EXPECT_EQ(linesWith("say where to write it: -o FILE"), 1) << errors;
  // A failed render with stems leaves neither the stems nor the folder made for them.
  EXPECT_NE(run("render --song " + file("nolevel.json") + " --stems " + file("stems") + " -o " + out), 0);
  // nolevel.json was written by the case list above; file() without contents only returns its
  // path.
  EXPECT_FALSE(std::filesystem::exists(file("stems")));
  // Nothing but the files made here is left in the folder: no partial outputs.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace kelvane::sequencer
