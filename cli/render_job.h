#pragma once
// One `kelvane render`: the mix and any stems rendered, normalised when asked, written, and
// reported on standard error. Every file is put in place only once every render has succeeded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "audiofile/output_format.h"
#include "audiofile/output_target.h"
#include "audiofile/sample_writer.h"
#include "sequencer/offline_render.h"

namespace kelvane::cli {

struct RenderJob {
  std::optional<sequencer::Song> song;          // a song, or else
  std::vector<sequencer::RenderEvent> notes;    // a note list
  double seconds = 2;                           // the whole render
  std::uint64_t frames = 0;                     // its length in frames, at sampleRate
  std::optional<double> stepsBefore;            // a song's steps start before this, s
  int sampleRate = 48000;
  std::optional<std::uint64_t> seed;
  unsigned threads = 0;                         // 0: one per core
  std::optional<double> normalizeDb;            // the peak to scale to, dBFS
  std::optional<OutputSettings> mix;            // -o
  std::optional<std::filesystem::path> stems;   // --stems DIR, in `stemFormat`
  OutputFormat stemFormat;
  std::vector<InputIdentity> inputs;            // files read, never written over
};

// Throws std::runtime_error (or the render's own errors); nothing is put in place then.
void runRenderJob(const RenderJob& job);

}  // namespace kelvane::cli
