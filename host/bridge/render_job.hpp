#pragma once
// One render a page asked for, as copied when its message was read, and the rendering of it on the
// calling thread (a render worker's).
#include "host/bridge/render_budget.hpp"
#include "sequencer/grouped_render.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvane::bridge {

struct RenderJob {
  enum class Input { Notes, Song };
  Input input = Input::Notes;
  std::string json;                // the page's JSON text of its note list or its song
  std::optional<double> duration;  // seconds; NaN when the page gave something that is not a number
  std::vector<double> metalHz;     // the program's metal list as it stood when the request was read
  unsigned threads = 0;            // as StreamSettings::threads
  std::optional<std::uint64_t> seed;  // as StreamSettings::seed
  // Pays for the samples once their number is known, before anything is planned or built; none
  // when nothing is counted.
  RenderBudget* budget = nullptr;
};

// Raised out of renderJob when its stop token asked it to stop, at any stage: reading the input,
// planning, building or rendering the notes.
using RenderCancelled = sequencer::RenderCancelled;

// The samples (OFFLINE_RATE, mono, as the engine makes them) of the job, at most
// OfflineAudioContext::kMaxLength of them. Throws the render's error (the engine's, the
// scheduler's, or sequencer::RenderError for a duration, a note list that is not a list, samples
// the budget has no room for or memory that cannot be had), or RenderCancelled. `charge` is given
// the budget's share for the samples, to be kept as long as they are. Reads no state shared with
// other threads but the budget.
std::vector<float> renderJob(const RenderJob& job, std::stop_token stop, RenderBudget::Share* charge = nullptr);

}  // namespace kelvane::bridge
