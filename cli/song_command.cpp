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

namespace kelvane::cli {

namespace {

constexpr const char* kDescription = R"(Prints a song as JSON, every field written out, to edit and render:
  kelvane song --demo > song.json
  kelvane render --song song.json -o song.wav
Without an option it prints the empty song (the defaults: nothing set in either pattern). With
--song FILE it prints FILE as the program reads it: defaults filled in, and a warning on
standard error for each kind of input that is ignored. `kelvane render --help` says what each
field means.)";

}  // namespace

int runSongCommand(int argc, char** argv) {
  CLI::App app(kDescription, "kelvane song");
  bool demo = false;
  std::string songPath;
  auto* demoFlag = app.add_flag("--demo", demo, "the demonstration song");
  app.add_option("--song", songPath, "a song file (JSON) to read; - for standard input")
      ->type_name("FILE")
      ->excludes(demoFlag);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  try {
    sequencer::Song song = demo ? sequencer::demoSong() : sequencer::defaultSong();
    if (!songPath.empty()) {
      sequencer::IgnoredInputs ignored;
      try {
        song = sequencer::parseSong(readInputFile(songPath, "song").text, &ignored);
      } catch (const sequencer::FormatError& error) {
        throw std::runtime_error((songPath == "-" ? std::string("standard input") : songPath) + ": " + error.what());
      }
      for (const std::string& line : ignoredInputWarnings(ignored))
        std::fprintf(stderr, "kelvane song: warning: %s\n", line.c_str());
      if (const auto tempo = tempoWarning(song.bpm))
        std::fprintf(stderr, "kelvane song: warning: %s\n", tempo->c_str());
    }
    const std::string text = songTemplate(song);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      throw std::runtime_error("cannot write to standard output");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvane song: error: %s\n", error.what());
    return 1;
  }
}

}  // namespace kelvane::cli
