/*
 * Turns the arguments of `kelvane render` into either a MIDI file or a filled RenderJob, which
 * runRenderJob then carries out. CLI11 checks each option by itself; combinations that make no
 * sense are thrown as exceptions before any input is read. The input is then parsed and checked
 * against the rate and length, and the output format is settled last, so that mistakes surface
 * before rendering starts. Errors meet in the catch clauses at the end of runRenderCommand, where
 * the exception's type decides whether the input's name is put in front. Messages go to standard
 * error, which leaves standard output free to carry the file itself.
 */
#include "cli/render_command.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "sequencer/ignored_input_warnings.h"
#include "cli/tempo_warning.h"
#include "cli/input_file.h"
#include "cli/midi_output.h"
#include "cli/option_number.h"
#include "audiofile/output_format.h"
#include "cli/render_job.h"
#include "audiofile/song_length.h"
#include "cli/stem_files.h"
#include "audiofile/temporary_files.h"
#include "audiofile/wav_header.h"
#include "midi/standard_midi_file.h"
#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"
#include "sequencer/step_scheduler.h"

namespace kelvane::cli {

namespace {

using namespace sequencer;

// A raw string: line breaks and indentation count as typed, and a closing parenthesis directly
// followed by a double quote would end it early. Defaults told here are written again in the code
// below, such as 2 s for a note list and two bars under "AB", so a change to one needs the same
// change to the other.
constexpr const char* kDescription = R"(Renders a song, a note list or the demonstration song to a sound file (mono),
faster than real time.

What to render (one of):
  --song FILE    a song in JSON; `kelvane song --demo > song.json` writes one to start from
  --events FILE  a note list in JSON
  --demo         the demonstration song (a beat in pattern A at 120 bpm)
FILE may be "-" for standard input; it may hold at most 64 MiB.

A SONG is a JSON object with any of the fields below. A field left out keeps its default; a
field given replaces its default whole: a "kit" that lists only BD has no other instrument, a
"patterns" list replaces both patterns, an "alt" object replaces every switch.
  "bpm"        beats per minute, a number above 0 (default 120; the panel's knob goes from 30
               to 300, and a tempo outside that is rendered with a warning). A step is a
               sixteenth note, 15 / bpm seconds; a bar is 16 steps.
  "accent"     0 to 1 (default 0.5): the gain of every note of an accented step is multiplied
               by 1 + accent.
  "swing"      50 to 75 (default 50, straight): where the second sixteenth of each eighth
               starts, in percent of the eighth; steps 2, 4, ... 16 sound (swing - 50) % of two
               steps late.
  "variation"  "A" (default), "AB" or "B": pattern A only; A and B in turn, a bar each, A
               first; or B only. Any other text plays as "A".
  "patterns"   a list of two patterns, A then B (default: both empty). A pattern is an object
               of all twelve tracks AC BD SD LT MT HT RS CP CB CY OH CH, each a list of 16
               true/false steps; a pattern that plays needs every one of the twelve rows. A
               step set in AC accents every note of that step. A third pattern never plays.
  "kit"        instrument code -> its knobs, each 0 to 1 (default: every instrument at level
               0.8 with the other knobs at 0.5). Every instrument that plays needs an entry
               with a level; knobs left out of an entry are 0.5.
                 level   loudness (the sound scales with its square)   every instrument
                 tone    tone colour, dark to bright                   BD SD CY
                 decay   length of the sound                           BD CY OH
                 snappy  how much of the snare's noise                 SD
                 tuning  pitch, low to high                            LT MT HT and their congas
               A knob the instrument does not use changes nothing.
  "alt"        instrument code -> true to play its alternate voice, with the instrument's own
               kit entry: LT low conga (LC), MT mid conga (MC), HT high conga (HC), RS claves
               (CL), CP maracas (MA). Absent or false: the instrument itself.
Instruments: BD bass drum, SD snare drum, LT MT HT low, mid and high tom, RS rim shot, CP hand
clap, CB cowbell, CY cymbal, OH open hi-hat, CH closed hi-hat. A closed hat cuts off (chokes)
the open hat built before it: on the same step, only the closed hat is heard.

A NOTE LIST is a JSON list of notes:
  [{"voice": "BD", "time": 0}, {"voice": "OH", "time": 0.25, "p": {"decay": 0.8}, "gain": 1.5}]
  "voice"  an instrument code, or an alternate voice LC MC HC CL MA
  "time"   when it starts: seconds from the beginning of the render, 0 or more
  "p"      any of the knobs above, each 0 to 1 (left out: level 1, not a kit's 0.8; others 0.5)
  "gain"   multiplies the note's loudness, as an accent does (default 1)
A CH chokes the OH listed last before it, whatever their times. Notes that start at or after
the end of the render add nothing and are not built (an OH among them still takes the choke of
a CH listed after it). Knob values outside 0 to 1 are used as given, as far as a voice can be
built with them: a value beyond that is refused, with its limit.

Keys that mean nothing here, unknown voice codes, "alt" switches of instruments without an
alternate voice, another variation and a third pattern are ignored as described, with one
warning line for each kind on standard error.

LENGTH: a song renders one cycle of its variation (one bar; two under "AB") unless --bars or
--seconds says otherwise. Its steps stop at the end; --tail S renders S seconds more so that
the last notes ring out. A note list renders 2 s unless --seconds says otherwise.

OUTPUT: the format follows the extension of -o (wav, flac, ogg, mp3, aiff and the others that
--format lists) unless --format names one; "-" (standard output), a name without an extension
and anything that is not a regular file get WAV. WAV is 32-bit float unless --bits 16 or 24;
FLAC is 24-bit unless --bits 16. Samples are written as the engine makes them, without
limiting, unless --normalize DB scales the whole render so that its peak is DB dBFS. The last
line on standard error gives the peak and the samples beyond full scale (clipped in integer
formats such as 16- and 24-bit). A regular file is replaced only when the render succeeds,
keeping its permissions. Standard output, devices and FIFOs (also behind a symlink) are written
as the render goes in WAV (its header holds the length from the start), f32, FLAC (past its
first 64 KiB its header's length reads "unknown"), Ogg and raw; other formats (mp3, aiff, caf,
w64, ...) must go back to their header, so they are made whole in $TMPDIR (else /tmp) first, as
is a render that --normalize scales. A WAV file past 4 GiB is RF64. A read-only file, a folder,
a file the command reads, a stem's own file and a --rate the format cannot take are refused,
and a render whose samples are not finite numbers (a sum that overflows) writes no file. Names
from the input are shown with control characters as \xNN and cut after 64 characters.

MIDI: -o FILE.mid (or .midi, or --format mid) writes the song's notes as a Standard MIDI File
instead of sound, for the same --bars or --seconds: type 1, 1200 ticks a quarter note, a tempo
track ("KELVANE", the song's tempo, 4/4) and the drums on channel 10, each note the General MIDI
drum of the voice that sounds (LT 43, LC 64, ...), velocity 127 on an accented step and 100
otherwise, lasting until the next step, swing and all. A note list has no steps and cannot be
written as MIDI; --rate, --bits, --normalize, --seed, --threads, --tail and --stems mean nothing
there and are refused.

STEMS: --stems DIR writes one file per instrument that sounds, named by its code (BD.wav,
SD.wav, ...; an alternate voice goes in its instrument's file), in the format of -o (WAV
without -o). Each stem is the whole render made again, with the same random seed, and only
that instrument reaching the output, so the stems add up to the mix. Both hi-hats are built in
every one of those renders, so the closed hat chokes the open hat just as in the mix: OH holds
the open hat as the choke cuts it off, CH the closed hat.

Without --seed, noise and the phases of the metallic voices differ on every run. The render
uses every core unless --threads says how many; with --seed the file is the same for any number.

Examples:
  kelvane render --demo -o demo.wav
  kelvane render --song song.json --bars 8 --tail 1 --normalize -1 -o song.flac
  kelvane render --song song.json --bars 4 --stems stems -o mix.wav
  kelvane render --song song.json --bars 8 -o song.mid
  kelvane render --events notes.json --seconds 3 --rate 44100 --bits 16 -o notes.wav)";

void warn(const std::string& line) { std::fprintf(stderr, "kelvane render: warning: %s\n", line.c_str()); }

// Returns the exit status, so that a handler can print and leave in one statement.
int fail(const std::string& line) {
  std::fprintf(stderr, "kelvane render: error: %s\n", line.c_str());
  return 1;
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

// The song's notes for --bars or --seconds (one cycle of its variation otherwise) into a MIDI file.
int writeMidi(const Song& song, std::optional<int> bars, std::optional<double> seconds, const std::string& path,
              const std::vector<InputIdentity>& inputs, const IgnoredInputs& ignored, bool fromFile) {
  // The MIDI path leaves runRenderCommand before that function prints its own warnings, so they
  // are printed here, and once.
  for (const std::string& line : ignoredInputWarnings(ignored)) warn(line);
  // The demonstration song's tempo is not the user's choice, so it gets no warning.
  if (fromFile)
    if (const auto tempo = tempoWarning(song.bpm)) warn(*tempo);
  // --seconds and --bars exclude each other, so testing seconds first hides nothing. With neither,
  // "AB" gives 2 bars and any other variation text gives 1.
  const midi::MidiFile file = midi::standardMidiFile(
      song, seconds ? midi::MidiLength::ofSeconds(*seconds)
                    : midi::MidiLength::ofBars(bars.value_or(song.variation == "AB" ? 2 : 1)));
  removeOnSignals();
  // The inputs' identities go along because a file the command reads is refused as its output.
  const std::string name = writeMidiOutput(path, file.bytes, inputs);
  // %.10g prints a tempo of 120 as "120" and 122.5 as "122.5", without trailing zeros.
  std::fprintf(stderr, "kelvane render: wrote %s (MIDI, %ld steps, %zu notes at %.10g bpm)\n", name.c_str(), file.steps,
               file.notes, song.bpm);
  return 0;
}

}  // namespace

// Declares the options, parses, refuses bad combinations, reads the input, and then either writes
// MIDI or fills and runs the job. Returns 0 on success, 1 for an error caught here, and CLI11's
// own exit code when parsing ends the run.
int runRenderCommand(int argc, char** argv) {
  CLI::App app(kDescription, "kelvane render");
  app.get_formatter()->column_width(24);
  // Optionals keep "not given" apart from a given value: `--tail 0` is present and counts as
  // given, and each missing length gets a default that depends on the input.
  std::optional<std::string> eventsPath, songPath, outputPath, stemsPath;
  bool demo = false;
  std::optional<double> seconds, tail, normalizeDb;
  std::optional<int> bars, bits;
  std::optional<std::string> format;
  std::optional<std::uint64_t> seed;
  // 0 stands for "not given"; the check on --threads starts at 1, so it cannot be typed.
  unsigned threads = 0;
  // The default sits in the variable itself, so whether --rate was typed can be told only from
  // app.count.
  int rate = 48000;
  auto* events = app.add_option("--events", eventsPath, "note list (JSON) to render")->type_name("FILE");
  auto* song = app.add_option("--song", songPath, "song (JSON) to render")->type_name("FILE");
  auto* demoFlag = app.add_flag("--demo", demo, "render the demonstration song");
  // An exclusion in CLI11 works in both directions, so these two lines cover all three pairs. That
  // at least one source is given is tested after parsing.
  events->excludes(song)->excludes(demoFlag);
  song->excludes(demoFlag);
  // Converted to an integer first, because std::to_string on a double would add six decimals to
  // the message.
  const std::string longest = std::to_string(static_cast<long>(MAX_STREAM_SECONDS));
  // The `false` leaves the minimum out: 0 is refused, while 0.001 is accepted.
  auto* secondsOption = app.add_option("--seconds", seconds, "length in seconds (a note list: 2)")
                            ->type_name("S")
                            ->check(realOption({0, MAX_STREAM_SECONDS, false,
                                                "a number of seconds above 0, at most " + longest + " (24 hours)"}));
  // The upper limit also keeps the value well inside the int that CLI11 converts it to.
  auto* barsOption = app.add_option("--bars", bars, "length in bars of the song (one cycle of its variation)")
                         ->type_name("N")
                         ->check(wholeOption({1, 1000000, "a whole number of bars from 1 to 1000000"}));
  // Both set the length of a song; the code below looks at seconds first and relies on never
  // having both.
  secondsOption->excludes(barsOption);
  // Here the minimum is included, so that `--tail 0` may be written out.
  app.add_option("--tail", tail, "seconds rendered after a song's last step, to ring out (0)")
      ->type_name("S")
      ->check(realOption({0, MAX_STREAM_SECONDS, true, "0 or more seconds, at most " + longest}));
  app.add_option("-o,--output", outputPath, "file to write, in the format its extension names; - for standard output")
      ->type_name("FILE");
  app.add_option("--stems", stemsPath, "folder for one file per instrument that sounds")->type_name("DIR");
  app.add_option("--format", format,
                 "file format, when not the extension's: wav, flac, ogg, mp3, aiff, f32 (raw float32), ...")
      ->type_name("NAME");
  app.add_option("--bits", bits, "sample size: 16 or 24 (integer) or 32 (float); the format's own otherwise")
      ->type_name("16|24|32")
      ->check(CLI::Validator(
          [](const std::string& text) {
            std::string why;
            // The range is wider than the three sizes on purpose: readWhole judges the notation,
            // and a value such as 20 gets through to the test below. Something like 2000 is
            // already refused here, with the same three sizes named.
            const auto value = readWhole(text, {0, 1000, "16, 24 or 32"}, &why);
            // For 16, 24 or 32 `why` is still empty, which CLI11 reads as acceptance. When
            // readWhole has refused the text, its reason is kept.
            if (value && *value != 16 && *value != 24 && *value != 32) why = "must be 16, 24 or 32 (got " + text + ")";
            return why;
          },
          ""));
  app.add_option("--rate", rate, "sample rate the engine renders at, 3000 to 768000 Hz (48000)")
      ->type_name("HZ")
      ->check(wholeOption({3000, 768000, "a whole number of hertz from 3000 to 768000"}));
  app.add_option("--normalize", normalizeDb, "scale the render so its peak is DB dBFS, -200 to 0 (e.g. -1)")
      ->type_name("DB")
      ->check(realOption({-200, 0, true, "a level in dB from -200 to 0"}));
  // The range spans the whole type, so it turns no value away; 18446744073709551616, one more than
  // the maximum, is refused by readWhole as too large a number.
  app.add_option("--seed", seed, "seed for noise and phases, for a render that is the same every time")
      ->type_name("N")
      ->check(wholeOption({0, UINT64_MAX, "a whole number from 0 to 18446744073709551615"}));
  // Starting at 1 keeps 0 free as the mark for "not given".
  app.add_option("--threads", threads, "threads that render at once, 1 to 1024; one per core when not given")
      ->type_name("N")
      ->check(wholeOption({1, 1024, "a whole number of threads from 1 to 1024"}));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help arrives here too: CLI11 throws it as a ParseError, and exit prints the help and
    // returns 0 for it.
    return app.exit(error);
  }

  try {
    // An empty name (`-o ""`) is a mistake, not a missing option: said before anything is read.
    struct PathOption {
      const char* name;
      // A reference to the option's variable, good only while this function's locals live; the
      // list is used up within the loop.
      const std::optional<std::string>& value;
      const char* give;
    };
    // The first empty name in this order is the one reported: with both `--song ""` and `-o ""`,
    // that is --song.
    for (const PathOption& option : {PathOption{"--song", songPath, "a file, or - for standard input"},
                                     PathOption{"--events", eventsPath, "a file, or - for standard input"},
                                     PathOption{"-o", outputPath, "a file, or - for standard output"},
                                     PathOption{"--stems", stemsPath, "a folder"}})
      if (option.value && option.value->empty())
        throw std::runtime_error(std::string(option.name) + ": the name is empty; give " + option.give);
    // --song and --demo cannot both be set after parsing, so a song without demo means songPath
    // holds a value.
    const bool isSong = songPath || demo;
    // Past this line a run that is not a song has eventsPath set, which the unchecked *eventsPath
    // further down needs.
    if (!eventsPath && !isSong) throw std::runtime_error("say what to render: --song FILE, --events FILE or --demo");
    if (!outputPath && !stemsPath)
      throw std::runtime_error("say where to write it: -o FILE (- for standard output), --stems DIR, or both");
    // Tests whether the options were given, not their values, so a note list with `--tail 0` is
    // refused as well. If both were given, --bars is the one named.
    if (!isSong && (bars || tail))
      throw std::runtime_error(std::string(bars ? "--bars" : "--tail") +
                               " needs a song: a note list has no bars and no steps; give its length with --seconds");

    // A null pointer tells isMidiOutput that no --format was given.
    const bool midi = outputPath && isMidiOutput(*outputPath, format ? &*format : nullptr);
    // With --stems alone there is no output name to judge by; "-" has no extension, so the format
    // has to decide.
    if (!outputPath && format && isMidiOutput("-", &*format))
      throw std::runtime_error("--stems writes sound files, one per instrument; a MIDI file holds them all: write it "
                               "with -o FILE.mid");
    if (midi) {
      // Counted on the command line and not read from the variables, because rate and threads hold
      // a value either way: `--rate 48000` is refused although it equals the default.
      for (const char* option : {"--rate", "--bits", "--normalize", "--seed", "--threads", "--tail", "--stems"})
        if (app.count(option) > 0)
          throw std::runtime_error(std::string(option) +
                                   " means nothing for a MIDI file, which holds the song's notes and no sound: leave "
                                   "it out, or write a sound file");
      if (!isSong)
        throw std::runtime_error("a note list cannot be written as a MIDI file: its notes have times in seconds, no "
                                 "tempo and no steps; give a song (--song FILE or --demo), or write a sound file");
    }

    RenderJob job;
    // Collects what was read, so that the output can be compared with it; it has to be filled by
    // `read` before it is copied into the job.
    std::vector<InputIdentity> inputs;
    // Returns the text and, as a side effect, notes the source under a label for messages, such as
    // "the song read from standard input". A source without an identity is not noted.
    auto read = [&inputs](const std::string& path, const std::string& what) {
      InputFile input = readInputFile(path, what);
      if (input.identity)
        inputs.push_back({*input.identity, "the " + what + (path == "-" ? " read from standard input" : " " + input.name)});
      return input.text;
    };
    job.sampleRate = rate;
    job.seed = seed;
    job.threads = threads;
    job.normalizeDb = normalizeDb;
    // Filled by whichever parser runs. The demonstration song is not parsed, so it stays empty and
    // gives no warnings.
    IgnoredInputs ignored;
    if (isSong) {
      job.song = demo ? demoSong() : parseSong(read(*songPath, "song"), &ignored);
      // Leaves before the checks below, which need a sample rate and a length in frames; a MIDI
      // file has neither.
      if (midi) return writeMidi(*job.song, bars, seconds, *outputPath, inputs, ignored, songPath.has_value());
      try {
        checkRenderTempo(job.song->bpm, rate);
        checkSongNotes(*job.song, rate);
      } catch (const RenderError& error) {
        // The change of type is what leads the message to the handler that puts the song's name in
        // front.
        throw SongError(error.what());  // named with its file below
      }
      // By the help's 15 / bpm seconds a step, 120 bpm makes a step 0.125 s and a bar 2 s, so an
      // "AB" song without --bars or --seconds lasts 4 s.
      const SongLength length = seconds ? songLengthOfSeconds(*seconds)
                                        : songLengthOfBars(*job.song, bars.value_or(job.song->variation == "AB" ? 2 : 1));
      // The tail lengthens the render but not stepsBefore: those 4 s with `--tail 1` become 5 s,
      // with no step starting in the last one. Each option has its own limit but the sum does not:
      // 86400 s and a tail of 86400 s make 172800 s, which is why frameCount is given
      // MAX_STREAM_SECONDS * rate as well.
      job.seconds = length.seconds + tail.value_or(0);
      job.stepsBefore = length.stepsBefore;
    } else {
      job.notes = parseEvents(read(*eventsPath, "note list"), &ignored);
      // Set before checkNoteList, which takes the length too: notes that start at or after the end
      // of the render are not built.
      job.seconds = seconds.value_or(2);
      try {
        checkNoteList(job.notes, job.seconds, rate);
      } catch (const RenderError& error) {
        // As with a song, the type picks the handler; FormatError is the one that falls back to
        // the note list's name.
        throw FormatError(error.what());  // named with its file below
      }
    }
    // Held back until the input has passed its checks, so that a refused song or note list gives
    // its error alone.
    for (const std::string& line : ignoredInputWarnings(ignored)) warn(line);
    if (job.song && songPath)
      if (const auto tempo = tempoWarning(job.song->bpm)) warn(*tempo);

    // Checked before a file is opened, so a bad length or format leaves nothing behind.
    const std::size_t frames = frameCount(job.seconds, static_cast<std::size_t>(MAX_STREAM_SECONDS * rate), rate);
    job.frames = frames;
    if (outputPath) {
      // The format comes from the name's extension unless --format names one, and is worked out
      // together with the bits and the rate, since not every format takes each of them.
      job.mix = OutputSettings{*outputPath, outputFormatFor(*outputPath, format, bits, rate), rate, frames, inputs};
      // Stems follow the mix: `-o mix.flac` makes them FLAC too.
      job.stemFormat = job.mix->format;
    } else {
      // Without -o there is no extension to go by, so --format decides, or else WAV.
      job.stemFormat = outputFormatNamed(format.value_or("wav"), bits, rate);
    }
    job.inputs = inputs;
    // stemFormat equals the mix's format whenever there is a mix, so this one call covers both
    // kinds of output.
    refuseTooLongFor(job.stemFormat, frames);
    if (stemsPath) {
      // Only with both options can the mix land on a stem's own file, as in `-o stems/BD.wav
      // --stems stems`.
      if (outputPath) refuseStemAsOutput(*outputPath, *stemsPath, job.stemFormat);
      job.stems = *stemsPath;
    }
    // Reached with everything settled; a failure in the job comes back as an exception and ends in
    // the handlers below, so 0 is returned only after it has finished.
    runRenderJob(job);
    return 0;
  } catch (const FormatError& error) {
    // The two specific handlers must stand before the one for std::exception, which would
    // otherwise take their errors and drop the input's name.
    return fail(inputName(songPath ? *songPath : eventsPath.value_or("")) + ": " + error.what());
  } catch (const SongError& error) {
    // The demonstration song has no path, so it is named in words.
    return fail((demo ? std::string("the demonstration song") : inputName(songPath.value_or(""))) + ": " + error.what());
  } catch (const std::exception& error) {
    // Mistakes in the options end here; their messages name the option themselves and need no file
    // in front.
    return fail(error.what());
  }
}

}  // namespace kelvane::cli
