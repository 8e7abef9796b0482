#pragma once
// Renders a stream of notes on several threads with the same samples whatever their number.
//
// The notes are cut into groups by their times alone (kGroupSeconds of note starts, at most
// kGroupNotes notes), in the order they come. Each group is built, in that order, into an offline
// context of its own that goes on with the random generator, noise buffer and metal list where
// the group before left them, so every note draws what it would draw in one context (on several
// threads the workers take turns to build, and each renders the group it built); a group's
// render skips the silence before its first start and stops when nothing in it sounds any more.
// The groups render side by side and are added into the mix one after the other in group order,
// so the sum, and every sample, is the same for one thread or many. The mix is handed on as soon
// as no group still to come can reach it; at most four groups per thread are built ahead, so the
// memory a render holds does not grow with its length. Notes that come out of time order (a list
// whose times jump back and forth) are first built once, group by group, to learn where each group
// starts and the random state it goes on from, then dropped; the groups are then built again from
// that state and rendered in the order they start, so such a list streams too, with the same samples.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/offline_render.h"
#include "sequencer/planned_note.h"

namespace kelvane::sequencer {

inline constexpr double kGroupSeconds = 1;
inline constexpr std::size_t kGroupNotes = 2048;

struct GroupedRenderSettings {
  double sampleRate = OFFLINE_RATE;
  std::size_t frames = 0;  // the render's length
  unsigned threads = 1;    // 1 renders every group on the calling thread
  std::optional<std::uint64_t> seed{};
  std::optional<std::vector<double>> metalHz{};
  // Where each instrument's notes go, as StreamSettings says.
  std::string soloInstrument{};
  std::function<void(std::string_view instrument)> onNote{};  // as StreamSettings::onNote says
  // Once stop is requested the render ends soon (between two notes being built, two blocks being
  // rendered, or two blocks being handed on) with RenderCancelled; what it holds is freed first.
  std::stop_token stop{};
};

// A render ended early because its stop token asked it to.
class RenderCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws RenderCancelled when `stop` asks the render to end.
void throwIfStopped(const std::stop_token& stop);

// Renders the notes of `notes` into `sink`, in blocks, exactly `settings.frames` frames in all.
// A note that fails to build fails the render (a list's notes with their place in the list),
// after the blocks already handed on.
void renderGroups(NoteSource& notes, const GroupedRenderSettings& settings, const SampleSink& sink);

// The threads a render uses when asked for `requested` (0: one per core).
unsigned renderThreads(unsigned requested);

// The threads to ask for while live play may be running: every core, but one left free for the
// live render while the transport runs.
unsigned renderThreadsBesideLive(bool liveRunning);

}  // namespace kelvane::sequencer
