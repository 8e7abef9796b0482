#include "host/files/audio_export.hpp"

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/primitives.h"
#include "cli/output_format.h"
#include "cli/sample_writer.h"
#include "cli/song_length.h"
#include "sequencer/offline_render.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kelvane::files {
namespace {

constexpr int kRate = 48000;  // `kelvane render`'s own

cli::SongLength lengthOf(const AudioExport& job) {
  return job.length.unit == ExportLength::Unit::Bars
             ? cli::songLengthOfBars(job.song, static_cast<int>(job.length.amount))
             : cli::songLengthOfSeconds(job.length.amount);
}

std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension;
}

}  // namespace

std::string exportProblem(const AudioExport& job) {
  const std::string extension = extensionOf(job.path);
  if (std::ranges::find(kExportExtensions, extension) == std::end(kExportExtensions))
    return "the file's name must end in .wav, .flac or .ogg, which says its format";
  if (job.length.unit == ExportLength::Unit::Bars &&
      !(job.length.amount >= 1 && job.length.amount <= 10000 && std::floor(job.length.amount) == job.length.amount))
    return "the length must be a whole number of bars, 1 to 10000";
  if (job.length.unit == ExportLength::Unit::Seconds && !(job.length.amount > 0 && job.length.amount <= 3600))
    return "the length must be more than 0 and at most 3600 seconds";
  return {};
}

std::size_t exportFrames(const AudioExport& job) {
  return sequencer::frameCount(lengthOf(job).seconds, static_cast<std::size_t>(sequencer::MAX_STREAM_SECONDS * kRate),
                               kRate);
}

void exportAudio(const AudioExport& job, std::stop_token stop, std::atomic<std::size_t>& done) {
  if (const std::string problem = exportProblem(job); !problem.empty()) throw std::runtime_error(problem);
  const cli::SongLength length = lengthOf(job);
  sequencer::checkRenderTempo(job.song.bpm, kRate);
  exportFrames(job);  // the length is checked before the file is begun
  const std::string path = job.path.string();
  cli::SampleWriter writer({path, cli::outputFormatFor(path, std::nullopt, std::nullopt, kRate), kRate});
  sequencer::StreamSettings settings;
  settings.sampleRate = kRate;
  settings.stepsBefore = length.stepsBefore;
  settings.threads = job.threads;
  settings.metalHz = job.metalHz;
  sequencer::renderSongTo(
      job.song, length.seconds,
      [&](const float* samples, std::size_t frames) {
        if (stop.stop_requested()) throw ExportCancelled("the export was cancelled");
        writer.write(samples, frames);
        done += frames;
      },
      settings);
  if (stop.stop_requested()) throw ExportCancelled("the export was cancelled");
  writer.commit();
}

}  // namespace kelvane::files
