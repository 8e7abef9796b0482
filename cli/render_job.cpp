/*
 * Renders a song or note list once in full, then once per played instrument when stems are wanted,
 * and writes the results. The full pass runs even without a mix file, because it finds the
 * instruments that had notes and the peak from which a normalising gain is worked out. Its samples
 * go straight to the mix writer, or are staged until that gain is known; stems are scaled by the
 * same gain. Writers are committed only after all passes are done, and the summary comes last.
 */
#include "cli/render_job.h"

#include <unistd.h>

#include "audiofile/sample_levels.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "instruments/random_source.h"
#include "audiofile/fd_writer.h"
#include "audiofile/level_report.h"
#include "audiofile/non_finite_samples.h"
#include "audiofile/staged_samples.h"
#include "cli/stem_files.h"
#include "cli/wide_pipe.h"
#include "audiofile/temporary_files.h"

namespace kelvane::cli {

namespace {

using namespace sequencer;

// Shows how far a long render has come, on a terminal only, a few times a second.
class Progress {
 public:
  // Whether to draw is settled once, here. The 10 s minimum also keeps total_ from being zero
  // where advance() divides by it.
  Progress(std::string what, double seconds, int sampleRate)
      : what_(std::move(what)), total_(seconds), rate_(sampleRate), shown_(isatty(STDERR_FILENO) && seconds >= 10) {}
  ~Progress() {
    if (shown_ && drawn_) std::fprintf(stderr, "\r%70s\r", "");
  }
  // Frames are counted before the early returns, so calls that draw nothing still move the figure
  // on. At 48000 Hz, 480000 frames of a 40 s render show as 10.0 s and 25%.
  void advance(std::size_t frames) {
    done_ += frames;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    drawn_ = true;
    const double seconds = static_cast<double>(done_) / rate_;
    std::fprintf(stderr, "\rrendering %s: %.1f of %.1f s (%d%%)", what_.c_str(), seconds, total_,
                 static_cast<int>(100 * seconds / total_));
    std::fflush(stderr);
  }

 private:
  std::string what_;
  double total_;
  double rate_;
  bool shown_;
  bool drawn_ = false;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point last_;
};

void render(const RenderJob& job, const StreamSettings& settings, const SampleSink& sink) {
  if (job.song) renderSongTo(*job.song, job.seconds, sink, settings);
  else renderTo(job.notes, job.seconds, sink, settings);
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

void say(const std::string& line) { std::fprintf(stderr, "kelvane render: %s\n", line.c_str()); }

// Removes a folder this run made if the run fails before anything was put in it.
class MadeFolder {
 public:
  // create_directories returns false without an error when the folder is already there, so made_
  // marks only a folder this run created and the destructor leaves an existing one alone. Parent
  // folders made along the way are not recorded and stay.
  explicit MadeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    made_ = std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot make the stems folder " + folder.string() + ": " + error.message());
    if (!std::filesystem::is_directory(folder))
      throw std::runtime_error("cannot write stems into " + folder.string() + ": it is not a folder");
    if (made_) folder_ = folder;
  }
  ~MadeFolder() {
    std::error_code ignored;
    if (!kept_ && made_) std::filesystem::remove(folder_, ignored);  // only while empty
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  bool made_ = false;
  bool kept_ = false;
};

}  // namespace

void runRenderJob(const RenderJob& job) {
  // Whatever stops the render, no file of its own making is left behind.
  removeOnSignals();
  // Stems are the render again, instrument by instrument: every render must draw the same noise
  // and phases, so without --seed one is chosen for all of them.
  std::optional<std::uint64_t> seed = job.seed;
  // random_device gives 32 bits a draw, so two draws fill the 64-bit seed. A mix without stems
  // leaves the seed unset.
  if (job.stems && !seed) seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) | std::random_device{}();

  // Only an empty folder can be removed, so this is declared before the writers and is therefore
  // destroyed after them.
  std::optional<MadeFolder> stemsFolder;
  if (job.stems) stemsFolder.emplace(*job.stems);

  // A note list was checked when it was read.
  StreamSettings settings{.sampleRate = static_cast<double>(job.sampleRate),
                          .stepsBefore = job.stepsBefore,
                          .notesChecked = true,
                          .threads = job.threads,
                          .seed = seed};
  std::set<std::string, std::less<>> played;
  settings.onNote = [&played](std::string_view instrument) {
    if (!instrument.empty() && !played.contains(instrument)) played.emplace(instrument);
  };

  // The mix: straight into its file, or kept whole first when it is to be normalised.
  std::unique_ptr<SampleWriter> mix = job.mix ? std::make_unique<SampleWriter>(*job.mix) : nullptr;
  if (mix && job.mix->path == "-") widenPipe(STDOUT_FILENO);
  std::optional<StagedSamples> staged;
  if (mix && job.normalizeDb) staged.emplace();
  float mixPeak = 0;
  {
    Progress progress("the mix", job.seconds, job.sampleRate);
    std::uint64_t rendered = 0;
    render(job, settings, [&](const float* samples, std::size_t frames) {
      const SampleLevels levels = levelsOf(samples, frames);
      // rendered still holds the frames before this block, so adding an index within the block
      // gives a position in the whole render. Counting the block first would shift that position.
      if (!levels.allFinite) refuseNonFinite(samples, frames, rendered, job.sampleRate);
      rendered += frames;
      mixPeak = std::max(mixPeak, levels.peak);
      if (staged) staged->write(samples, frames);
      else if (mix) mix->write(samples, frames, levels);
      progress.advance(frames);
    });
  }
  float gain = 1;
  if (job.normalizeDb) {
    // Silence has no peak to divide by, so gain then stays 1. Otherwise, a target of -20 dBFS with
    // a peak of 0.5 gives 0.1 / 0.5 = 0.2, which is also the gain for the stems and keeps their
    // balance with the mix.
    if (mixPeak > 0) {
      gain = static_cast<float>(std::pow(10.0, *job.normalizeDb / 20) / mixPeak);
      say("normalised: gain " + decibels(gain) + " dB brings the peak from " + decibels(mixPeak) + " to " +
          decibels(mixPeak * gain) + " dBFS");
    } else {
      say("the render is silent: there is nothing to normalise");
    }
  }
  if (staged) staged->replay(ScaledWriter(*mix, gain));

  // One stem per instrument that had notes and made a sound, in the instruments' order.
  std::vector<std::unique_ptr<SampleWriter>> stems;
  if (job.stems) {
    for (const std::string_view code : INSTRUMENTS) {
      if (!played.contains(code)) continue;
      // The copy keeps the seed and all other settings of the full pass. onNote is cleared because
      // played is already complete.
      StreamSettings solo = settings;
      solo.soloInstrument = std::string(code);
      solo.onNote = {};
      const std::string path = stemFile(*job.stems, code, job.stemFormat).string();
      auto stem = std::make_unique<SampleWriter>(
          OutputSettings{path, job.stemFormat, job.sampleRate, job.frames, job.inputs});
      ScaledWriter scaled(*stem, gain);
      Progress progress(std::string(code), job.seconds, job.sampleRate);
      render(job, solo, [&](const float* samples, std::size_t frames) {
        scaled(samples, frames);
        progress.advance(frames);
      });
      // A stem with no sound is not kept: its writer is destroyed uncommitted at the end of this
      // turn of the loop.
      if (stem->peak() > 0) stems.push_back(std::move(stem));
    }
  }

  // Everything rendered: now the files go in place.
  for (auto& stem : stems) stem->commit();
  // Comes after the stem commits, so if the first one fails a newly made folder can still go. If a
  // later one fails, the folder is no longer empty and its removal fails harmlessly.
  if (stemsFolder) stemsFolder->keep();
  if (mix) mix->commit();

  const std::string length = seconds(job.seconds) + " s";
  if (job.stems) {
    if (stems.empty()) {
      say("no instrument sounds in this render: no stems written");
    } else {
      std::string peaks, beyond;
      std::uint64_t beyondAll = 0;
      for (const auto& stem : stems) {
        const std::string code = std::filesystem::path(stem->settings().path).stem().string();
        peaks += (peaks.empty() ? "" : ", ") + code + " " + decibels(stem->peak());
        if (stem->beyondFullScale() > 0)
          beyond += (beyond.empty() ? "" : ", ") + std::to_string(stem->beyondFullScale()) + " in " + code;
        beyondAll += stem->beyondFullScale();
      }
      const std::string clipping =
          beyondAll == 0 ? "no samples clipped"
                         : "samples " + std::string(job.stemFormat.clips ? "clipped to" : "above") + " full scale: " + beyond;
      say("wrote " + std::to_string(stems.size()) + " stems to " + job.stems->string() + " (" + job.stemFormat.description +
          ", " + std::to_string(job.sampleRate) + " Hz, " + length + "): peaks " + peaks + " dBFS; " + clipping);
    }
  }
  if (mix) {
    say("wrote " + mix->targetName() + " (" + job.mix->format.description + ", " + std::to_string(job.sampleRate) +
        " Hz, " + length + "): " + levelReport(mix->peak(), mix->beyondFullScale(), job.mix->format.clips));
  }
}

}  // namespace kelvane::cli
