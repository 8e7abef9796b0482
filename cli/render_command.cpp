#include "cli/render_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "audio/random_source.h"
#include "cli/sample_writer.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"

namespace kelvane::cli {

namespace {

using namespace sequencer;

std::string readInput(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  text << file.rdbuf();
  return text.str();
}

// Shows how far a long render has come, on a terminal only, a few times a second.
class Progress {
 public:
  explicit Progress(double seconds) : total_(seconds), shown_(isatty(STDERR_FILENO) && seconds >= 10) {}
  ~Progress() {
    if (shown_ && drawn_) std::fprintf(stderr, "\r%60s\r", "");
  }
  void advance(std::size_t frames) {
    done_ += frames;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    drawn_ = true;
    const double seconds = static_cast<double>(done_) / OFFLINE_RATE;
    std::fprintf(stderr, "\rrendering %.1f of %.1f s (%d%%)", seconds, total_, static_cast<int>(100 * seconds / total_));
    std::fflush(stderr);
  }

 private:
  double total_;
  bool shown_;
  bool drawn_ = false;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point last_;
};

constexpr const char* kDescription = R"(Renders notes or a song to a file, faster than real time, at 48000 Hz mono.

What to render (one of):
  --events FILE  a note list in JSON: [{"voice": "BD", "time": 0}, {"voice": "OH", "time": 0.25,
                 "p": {"decay": 0.8}, "gain": 1.5}, ...]. Voices: BD SD LT MT HT RS CP CB CY OH CH
                 and the alternate voices LC MC HC CL MA; "p" may set level, tone, decay, snappy and
                 tuning (level 1 and 0.5 otherwise); "gain" multiplies the loudness (1 otherwise).
                 Notes are built in list order. --seconds defaults to 2.
  --song FILE    a song in JSON with any of "patterns" (two objects of track codes AC BD ... CH,
                 each sixteen true/false steps), "variation" ("A", "AB" or "B"), "bpm", "accent",
                 "kit" (instrument code -> {"level", "tone", "decay", "snappy", "tuning"}) and
                 "alt" (instrument code -> true for its alternate voice). Fields not given keep
                 their defaults. Needs --seconds.
  --demo         the demonstration pattern at 120 bpm. Needs --seconds.
FILE may be "-" for standard input.

Samples are written as the engine makes them: no scaling or limiting. A 16- or 24-bit WAV
clips what lies beyond full scale and says how much it clipped.
Without --seed, noise and the phases of the metallic voices differ on every run.

Example:
  kelvane render --demo --seconds 8 -o demo.wav)";

}  // namespace

int runRenderCommand(int argc, char** argv) {
  CLI::App app(kDescription, "kelvane render");
  app.get_formatter()->column_width(22);
  std::string eventsPath, songPath, format = "wav";
  bool demo = false;
  std::optional<double> seconds;
  std::optional<std::uint64_t> seed;
  OutputSettings output;
  auto* events = app.add_option("--events", eventsPath, "note list (JSON) to render")->type_name("FILE");
  auto* song = app.add_option("--song", songPath, "song (JSON) to render")->type_name("FILE");
  auto* demoFlag = app.add_flag("--demo", demo, "render the demonstration song");
  events->excludes(song)->excludes(demoFlag);
  song->excludes(demoFlag);
  app.add_option("--seconds", seconds, "length of the render in seconds (2 for a note list)")->type_name("S");
  app.add_option("--format", format, "wav (default) or f32 (raw little-endian float32)")
      ->check(CLI::IsMember({"wav", "f32"}));
  app.add_option("--bits", output.bits, "WAV sample size: 16 or 24 (PCM) or 32 (float, default)")
      ->check(CLI::IsMember({16, 24, 32}));
  app.add_option("--seed", seed, "seed for noise and phases, for a reproducible render")->type_name("N");
  app.add_option("-o,--output", output.path, "file to write; - for standard output")->required()->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  try {
    const bool isSong = !songPath.empty() || demo;
    if (eventsPath.empty() && !isSong) throw std::runtime_error("say what to render: --events FILE, --song FILE or --demo");
    if (isSong && !seconds) throw std::runtime_error("a song needs --seconds: how long to render");
    output.format = format == "f32" ? SampleFormat::F32 : SampleFormat::Wav;
    const double duration = seconds.value_or(2);

    std::vector<RenderEvent> notes;
    Song theSong;
    if (!eventsPath.empty()) notes = parseEvents(readInput(eventsPath));
    else theSong = demo ? demoSong() : parseSong(readInput(songPath));
    // Checked before a file is opened, so a bad length leaves nothing behind.
    frameCount(duration, static_cast<std::size_t>(MAX_STREAM_SECONDS * OFFLINE_RATE));

    audio::setRandomSeed(seed);
    SampleWriter writer(output);
    Progress progress(duration);
    const SampleSink sink = [&](const float* samples, std::size_t frames) {
      writer.write(samples, frames);
      progress.advance(frames);
    };
    if (isSong) renderSongTo(theSong, duration, sink);
    else renderTo(notes, duration, sink);
    writer.commit();
    if (writer.clipped() > 0)
      std::fprintf(stderr, "kelvane render: note: %zu samples beyond full scale were clipped to fit %d-bit PCM\n",
                   writer.clipped(), output.bits);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvane render: error: %s\n", error.what());
    return 1;
  }
}

}  // namespace kelvane::cli
