/*
 * Renders a song to samples, stages them while measuring their level, then replays them through a
 * gain into the sound file. `renderExport` comes first and returns the object that carries the
 * writer, the staged samples and the peak; `writeExport` takes that object and commits the writer.
 * Both add to the caller's `done` without resetting it, so a full run counts each frame twice.
 * Both also look at the stop token block by block and leave by throwing.
 */
#include "host/files/audio_export.hpp"

#include "audiofile/level_report.h"
#include "audiofile/non_finite_samples.h"
#include "audiofile/output_format.h"
#include "audiofile/sample_levels.h"
#include "audiofile/song_length.h"
#include "sequencer/note_check.h"
#include "sequencer/offline_render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace kelvane::files {
namespace {

constexpr int kRate = 48000;  // `kelvane render`'s own
constexpr double kLongestTail = 60;

// Needs a job that exportProblem has passed, since the bar count is cast to int. The tail
// lengthens `seconds` alone and leaves `stepsBefore` as it was: 4 s with a 2 s tail renders 6 s.
cli::SongLength lengthOf(const AudioExport& job) {
  cli::SongLength length = job.length.unit == ExportLength::Unit::Bars
                               ? cli::songLengthOfBars(job.song, static_cast<int>(job.length.amount))
                               : cli::songLengthOfSeconds(job.length.amount);
  length.seconds += job.length.tail;
  return length;
}

// `Take.WAV` gives `wav`, and a name without an extension gives an empty string, which matches
// none of the formats. The lambda takes unsigned char because tolower is undefined for negative
// char values.
std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension;
}

void stopIfAsked(const std::stop_token& stop) {
  if (stop.stop_requested()) throw ExportCancelled("the export was cancelled");
}

}  // namespace

std::string exportProblem(const AudioExport& job) {
  const std::string extension = extensionOf(job.path);
  if (std::ranges::find(kExportExtensions, extension) == std::end(kExportExtensions))
    return "the file's name must end in .wav, .flac or .ogg, which says its format";
  // The range is tested as "not inside", so a NaN, which fails every comparison, is refused too.
  // 2.5 bars is refused because its floor is 2.
  if (job.length.unit == ExportLength::Unit::Bars &&
      !(job.length.amount >= 1 && job.length.amount <= 10000 && std::floor(job.length.amount) == job.length.amount))
    return "the length must be a whole number of bars, 1 to 10000";
  if (job.length.unit == ExportLength::Unit::Seconds && !(job.length.amount > 0 && job.length.amount <= 3600))
    return "the length must be more than 0 and at most 3600 seconds";
  if (!(job.length.tail >= 0 && job.length.tail <= kLongestTail)) return "the tail must be 0 to 60 seconds";
  if (job.normalizeDb && !(*job.normalizeDb >= -200 && *job.normalizeDb <= 0))
    return "the peak to normalise to must be -200 to 0 dBFS";
  return {};
}

std::size_t exportFrames(const AudioExport& job) {
  return sequencer::frameCount(lengthOf(job).seconds, static_cast<std::size_t>(sequencer::MAX_STREAM_SECONDS * kRate),
                               kRate);
}

std::unique_ptr<RenderedExport> renderExport(const AudioExport& job, std::stop_token stop,
                                             std::atomic<std::size_t>& done) {
  if (const std::string problem = exportProblem(job); !problem.empty()) throw std::runtime_error(problem);
  const cli::SongLength length = lengthOf(job);
  sequencer::checkRenderTempo(job.song.bpm, kRate);
  sequencer::checkSongNotes(job.song, kRate);
  const std::size_t frames = exportFrames(job);  // the length is checked before the file is begun
  const std::string path = job.path.string();
  auto rendered = std::make_unique<RenderedExport>();
  rendered->seconds_ = length.seconds;
  rendered->writer_ = std::make_unique<cli::SampleWriter>(
      cli::OutputSettings{path, cli::outputFormatFor(path, std::nullopt, std::nullopt, kRate), kRate, frames});
  rendered->samples_ = std::make_unique<cli::StagedSamples>();
  sequencer::StreamSettings settings;
  settings.sampleRate = kRate;
  settings.stepsBefore = length.stepsBefore;
  // True only because checkSongNotes has passed this song at this rate above; that call must stay
  // ahead of the render.
  settings.notesChecked = true;
  settings.threads = job.threads;
  settings.metalHz = job.metalHz;
  settings.seed = job.seed;
  std::uint64_t made = 0;
  sequencer::renderSongTo(
      job.song, length.seconds,
      [&](const float* samples, std::size_t count) {
        // The exception leaves through renderSongTo, and `rendered` is destroyed on the way out
        // together with its writer and staged samples.
        stopIfAsked(stop);
        const cli::SampleLevels levels = cli::levelsOf(samples, count);
        // `made` still excludes this block here, so it is the block's offset in the render: with
        // 4096 made, sample 10 of the block is frame 4106. It must be raised only afterwards.
        if (!levels.allFinite) cli::refuseNonFinite(samples, count, made, kRate);
        made += count;
        rendered->peak_ = std::max(rendered->peak_, levels.peak);
        rendered->beyond_ += levels.beyondFull;
        rendered->samples_->write(samples, count);
        done += count;
      },
      settings);
  // Catches a stop that was set after the last block was handed over.
  stopIfAsked(stop);
  return rendered;
}

std::string writeExport(RenderedExport& rendered, std::optional<double> normalizeDb, std::stop_token stop,
                        std::atomic<std::size_t>& done) {
  std::string report;
  float gain = 1;
  if (normalizeDb) {
    // A silent render has a peak of 0, and dividing by it would make the gain infinite, so the
    // gain stays 1.
    if (rendered.peak_ > 0) {
      // The target in dBFS becomes a linear level and is divided by the peak: -1 dBFS is about
      // 0.891, so a peak of 0.5 gives a gain of 1.78 and a peak of 2 gives 0.446.
      gain = static_cast<float>(std::pow(10.0, *normalizeDb / 20) / rendered.peak_);
      report = "normalised: gain " + cli::decibels(gain) + " dB brings the peak from " + cli::decibels(rendered.peak_) +
               " to " + cli::decibels(rendered.peak_ * gain) + " dBFS\n";
    } else {
      report = "the render is silent: there is nothing to normalise\n";
    }
  }
  cli::SampleWriter& writer = *rendered.writer_;
  cli::ScaledWriter scaled(writer, gain);
  rendered.samples_->replay([&](const float* samples, std::size_t count) {
    stopIfAsked(stop);
    scaled(samples, count);
    done += count;
  });
  // The last point at which a stop still counts; the commit puts the file in place.
  stopIfAsked(stop);
  writer.commit();
  char length[32];
  std::snprintf(length, sizeof length, "%.3f s", rendered.seconds_);
  const cli::OutputFormat& format = writer.settings().format;
  // The levels come from the writer, not from `rendered`, whose peak was measured before the gain.
  return report + "wrote " + writer.targetName() + " (" + format.description + ", " + std::to_string(kRate) + " Hz, " +
         length + "): " + cli::levelReport(writer.peak(), writer.beyondFullScale(), format.clips);
}

}  // namespace kelvane::files
