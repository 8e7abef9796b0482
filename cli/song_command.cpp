/*
 * Turns the command line into one Song and prints it on standard output as JSON. It starts from
 * the default or the demonstration song, which a JSON song file or an imported MIDI file then
 * replaces; the options exclude one another, so at most one source applies. The text is complete
 * before its first byte is written, so a failed read or parse prints no partial song. Warnings,
 * errors and the import summary go to standard error, which keeps a redirected song file plain
 * JSON.
 */
#include "cli/song_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "sequencer/ignored_input_warnings.h"
#include "cli/input_file.h"
#include "cli/song_template.h"
#include "cli/tempo_warning.h"
#include "sequencer/errors.h"
#include "sequencer/song_json.h"
#include "midi/midi_import.h"

namespace kelvane::cli {

namespace {

constexpr const char* kDescription = R"(Prints a song as JSON, every field written out, to edit and render:
  kelvane song --demo > song.json
  kelvane render --song song.json -o song.wav
Without an option it prints the empty song (the defaults: nothing set in either pattern). With
--song FILE it prints FILE as the program reads it: defaults filled in, and a warning on
standard error for each kind of input that is ignored. `kelvane render --help` says what each
field means.

With --from-midi FILE it makes a song of a Standard MIDI File's drums: the notes on channel 10
that fall on the sixteenth-note grid of its first two bars set the steps of pattern A (bar 1)
and B (bar 2, and the variation becomes AB), each note the instrument the General MIDI drum map
gives it (an alternate voice's note, such as 64 for the low conga, turns its instrument's switch
on); a velocity of 118 or more accents the step, and the file's first tempo is the song's.
Notes that fit no instrument, lie off the grid, come after the second bar or sit on another
channel are left out, with a warning that says how many. A file whose notes on steps 2, 4, ...
all come equally late, by up to half a step, gives the song that swing. The other fields keep
their defaults, so a song rendered to MIDI reads back as itself, its kit aside.
  kelvane song --from-midi beat.mid > beat.json)";

}  // namespace

int runSongCommand(int argc, char** argv) {
  CLI::App app(kDescription, "kelvane song");
  bool demo = false;
  std::string songPath, midiPath;
  auto* demoFlag = app.add_flag("--demo", demo, "the demonstration song");
  auto* songOption = app.add_option("--song", songPath, "a song file (JSON) to read; - for standard input")
                         ->type_name("FILE")
                         ->excludes(demoFlag);
  app.add_option("--from-midi", midiPath, "a MIDI file whose drums make the song; - for standard input")
      ->type_name("FILE")
      ->excludes(demoFlag)
      ->excludes(songOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help as well as for bad usage; exit() prints the matching text and
    // returns 0 for help, another status for a mistake.
    return app.exit(error);
  }
  try {
    sequencer::Song song = demo ? sequencer::demoSong() : sequencer::defaultSong();
    if (!songPath.empty()) {
      sequencer::IgnoredInputs ignored;
      try {
        // The warnings below are reached only when parseSong returns, so a refused file gives one
        // error and no warnings.
        song = sequencer::parseSong(readInputFile(songPath, "song").text, &ignored);
      } catch (const sequencer::FormatError& error) {
        // The parser is given only the text, so the name of its source is added here.
        throw std::runtime_error((songPath == "-" ? std::string("standard input") : songPath) + ": " + error.what());
      }
      for (const std::string& line : ignoredInputWarnings(ignored))
        std::fprintf(stderr, "kelvane song: warning: %s\n", line.c_str());
      if (const auto tempo = tempoWarning(song.bpm))
        std::fprintf(stderr, "kelvane song: warning: %s\n", tempo->c_str());
    }
    if (!midiPath.empty()) {
      const std::string name = midiPath == "-" ? std::string("standard input") : midiPath;
      std::string bytes;
      // A blank input is recognised by the words of the message, so this handler and the wording
      // in readInputFile must change together; any other failure goes on unchanged.
      try {
        bytes = readInputFile(midiPath, "MIDI file").text;
      } catch (const std::runtime_error& error) {
        // The reader's word for a blank input is about JSON; a MIDI file is no text at all.
        if (std::string(error.what()).find(" is empty: ") == std::string::npos) throw;
        throw std::runtime_error(name + " is empty or blank: this is not a MIDI file, which begins with \"MThd\"");
      }
      midi::MidiImport imported;
      try {
        imported = midi::songFromMidi(bytes);
      } catch (const midi::MidiFileError& error) {
        throw std::runtime_error(name + ": " + error.what());
      }
      // Skipped input is no failure: the song is still made from the rest.
      for (const std::string& line : imported.skipped)
        std::fprintf(stderr, "kelvane song: warning: %s: %s\n", name.c_str(), line.c_str());
      // Printed before the move below, which may leave `imported.song` empty. Ten digits keep a
      // tempo of 119.9999 from showing as 120, as plain %g would.
      std::fprintf(stderr, "kelvane song: %s: %zu notes on steps, variation %s, %.10g bpm\n", name.c_str(),
                   imported.notesRead, imported.song.variation.c_str(), imported.song.bpm);
      song = std::move(imported.song);
    }
    const std::string text = songTemplate(song);
    // fwrite may only fill the buffer; the flush makes a full disk show up here, while the exit
    // status can still say so.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      throw std::runtime_error("cannot write to standard output");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvane song: error: %s\n", error.what());
    return 1;
  }
}

}  // namespace kelvane::cli
