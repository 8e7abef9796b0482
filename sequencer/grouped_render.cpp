#include "sequencer/grouped_render.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/instrument_state.h"
#include "instruments/primitives.h"
#include "instruments/random_source.h"
#include "instruments/voices.h"
#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/shown_text.h"
#include "sequencer/ordered_mix.h"
#include "sequencer/render_pool.h"

namespace kelvane::sequencer {

namespace {

using audio::OfflineAudioContext;
constexpr std::size_t kQuantum = audio::kRenderQuantumFrames;

struct RenderStopped {};  // a worker's render given up because the whole render stops

// One group: built on the calling thread, rendered on a worker, added to the mix in turn.
struct Group {
  std::size_t order = 0;                         // its place in the order of building
  std::size_t notes = 0;                         // how many notes it holds
  std::shared_ptr<OfflineAudioContext> context;  // null once rendered, or when nothing in it sounds
  std::size_t firstFrame = 0;                    // nothing in the group sounds before this frame
  std::vector<float> samples;  // from samplesFrom on
  std::size_t samplesFrom = 0;
  std::exception_ptr error;
  bool done = false;  // under GroupedRender's mutex when workers render
};

// Where a group of a source out of time order begins, to build it again when its time comes: the
// instruments' state it goes on from, its first note's place in the source and its length.
struct PlannedGroup {
  std::size_t order = 0;
  std::size_t position = 0;
  std::size_t notes = 0;
  std::size_t firstFrame = 0;
  std::shared_ptr<const audio::InstrumentState> state;
};

std::string seconds(double value) {
  if (std::isnan(value)) return "NaN";
  std::ostringstream text;
  text << value;
  return text.str();
}

// Where the notes of a group go: the destination, or, for the instruments a solo render leaves
// out, a node connected to nothing.
class NoteRouting {
 public:
  // `tell`: onNote hears of each note (a note built a second time is not told again).
  NoteRouting(OfflineAudioContext& context, const GroupedRenderSettings& settings, bool tell)
      : destination_(context.destination()), settings_(settings), tell_(tell) {
    if (!settings.soloInstrument.empty()) nowhere_ = context.createGain();
  }
  const std::shared_ptr<audio::AudioNode>& operator()(std::string_view instrument) const {
    if (tell_ && settings_.onNote) settings_.onNote(instrument);
    return nowhere_ && instrument != settings_.soloInstrument ? nowhere_ : destination_;
  }

 private:
  std::shared_ptr<audio::AudioNode> destination_;
  std::shared_ptr<audio::AudioNode> nowhere_;
  const GroupedRenderSettings& settings_;
  bool tell_;
};

void buildNote(OfflineAudioContext& context, const NoteRouting& routing, const PlannedNote& note) {
  auto& openHat = audio::openHatGains(context);
  try {
    openHat.reset();  // a closed hat's chokes were planned, and are applied to its open hat below
    audio::playVoice(context, routing(note.instrument), note.voice, note.time, note.params, note.gain);
    if (openHat) {
      for (const double time : note.chokes) audio::chokeOpenHat(*openHat, time);
      openHat.reset();
    }
  } catch (const std::exception& error) {
    openHat.reset();
    // Named as a render from the command line names it: the note, the field and its limit.
    const std::string why = whyNoteFails(note.voice, note.instrument, note.time, note.params, note.gain,
                                         !note.listIndex, context.sampleRate(), error.what());
    if (!note.listIndex) throw SongError(why);
    throw RenderError("notes[" + std::to_string(*note.listIndex) + "] (" + shownText(note.voice) + " at " +
                      seconds(note.time) + " s): " + why);
  }
}

void renderGroup(Group& group, const RenderPool* pool, const std::stop_token& stop) {
  if (!group.context) return;  // nothing in it sounds
  group.context->renderWhileSounding([&](std::size_t frame, const float* samples, std::size_t frames) {
    if ((pool && pool->stopping()) || stop.stop_requested()) throw RenderStopped{};
    if (group.samples.empty()) {
      group.samplesFrom = frame;
      // Room for a group's notes and seconds of their ring, so most groups never copy on growing.
      const std::size_t expected = static_cast<std::size_t>(3 * kGroupSeconds * group.context->sampleRate());
      if (group.samples.capacity() < expected) group.samples.reserve(expected);
    }
    group.samples.resize(frame - group.samplesFrom);  // silence skipped within the group
    group.samples.insert(group.samples.end(), samples, samples + frames);
  });
  group.context.reset();  // its graph is freed here, on the worker
}

class GroupedRender {
 public:
  GroupedRender(NoteSource& notes, const GroupedRenderSettings& settings, const SampleSink& sink)
      : notes_(notes), settings_(settings), mix_(settings.frames, sink, settings.stop) {
    const unsigned threads = renderThreads(settings.threads);
    if (threads > 1) pool_.emplace(threads);
    ahead_ = threads > 1 ? 2 * threads : 1;
  }

  void run() {
    if (notes_.outOfTimeOrder()) {
      runPlanned();
    } else {
      pending_ = notes_.next();
      for (std::size_t order = 0; pending_; ++order) {
        auto group = build(std::move(carried_), 0, true);
        group->order = order;
        start(group);
      }
    }
    while (!inFlight_.empty()) commitFront();
    mix_.handOnBefore(settings_.frames);
  }

  ~GroupedRender() {
    // A failure on this thread: the workers stop before the groups they render are gone.
    pool_.reset();
  }

 private:
  // A list whose notes come out of time order: every group is built once to learn where it starts
  // and what state it goes on from, then dropped; the groups are then built again and rendered by
  // the frame they start at, so the mix is handed on as the render goes and holds only the groups
  // that sound around it. Each group is built again from the same state, so it draws the same.
  void runPlanned() {
    // Every group is built twice: an unseeded render gets a seed of its own, so that both builds
    // of the first group draw alike, as every later one does from its planned state.
    if (!seed_) seed_ = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    std::vector<PlannedGroup> planned;
    pending_ = notes_.next();
    for (std::size_t position = 0; pending_;) {
      std::shared_ptr<const audio::InstrumentState> from = carried_;
      const auto group = build(carried_ ? std::make_shared<audio::InstrumentState>(*carried_) : nullptr, 0, true);
      planned.push_back({.order = planned.size(),
                         .position = position,
                         .notes = group->notes,
                         .firstFrame = group->firstFrame,
                         .state = from ? from : firstState_});
      position += group->notes;
    }
    std::erase_if(planned, [&](const PlannedGroup& group) { return group.firstFrame >= settings_.frames; });
    std::stable_sort(planned.begin(), planned.end(),
                     [](const PlannedGroup& a, const PlannedGroup& b) { return a.firstFrame < b.firstFrame; });
    carried_.reset();
    for (std::size_t i = 0; i < planned.size(); ++i) {
      PlannedGroup& next = planned[i];
      notes_.seek(next.position);
      pending_ = notes_.next();
      auto group = build(std::make_shared<audio::InstrumentState>(*next.state), next.notes, false);
      group->order = next.order;
      next.state.reset();
      plannedFrom_ = i + 1 < planned.size() ? planned[i + 1].firstFrame : settings_.frames;
      start(group);
    }
    pending_ = nullptr;
  }

  // Renders `group` (on a worker when there are several threads) and adds to the mix what the
  // groups ahead of it have finished.
  void start(const std::shared_ptr<Group>& group) {
    inFlight_.push_back(group);
    if (pool_) {
      pool_->submit([this, group] { renderOnWorker(*group); });
    } else {
      try {
        renderGroup(*group, nullptr, settings_.stop);
      } catch (const RenderStopped&) {
      }
      group->done = true;
    }
    while (inFlight_.size() >= ahead_) commitFront();
  }

  // Builds into a new group the notes from pending_ on that fall in one group (exactly `count`
  // of them when not 0), going on from `state`, or from the render's start when that is null.
  std::shared_ptr<Group> build(std::shared_ptr<audio::InstrumentState> state, std::size_t count, bool tell) {
    auto group = std::make_shared<Group>();
    group->samples = mix_.takeSpare();
    group->context = OfflineAudioContext::create(1, settings_.frames, static_cast<float>(settings_.sampleRate));
    OfflineAudioContext& context = *group->context;
    if (state) {
      context.instrumentState() = std::move(state);
    } else {
      if (seed_) audio::seedRandom(context, *seed_);
      if (settings_.metalHz) audio::useMetalHz(context, *settings_.metalHz);
      lead_ = audio::startLead(context);
      firstState_ = std::make_shared<audio::InstrumentState>(audio::instrumentStateOf(context));
    }
    const NoteRouting routing(context, settings_, tell);
    const double opens = pending_->time;
    std::size_t built = 0;
    do {
      throwIfStopped(settings_.stop);
      buildNote(context, routing, *pending_);
      pending_ = notes_.next();
      ++built;
    } while (pending_ && (count ? built < count
                                : built < kGroupNotes && pending_->time >= opens && pending_->time < opens + kGroupSeconds));
    group->notes = built;
    carried_ = audio::continuationOf(context);
    const std::size_t quiet = context.firstSoundingFrame();
    group->firstFrame = quiet < settings_.frames ? quiet / kQuantum * kQuantum : settings_.frames;
    if (quiet >= settings_.frames) group->context.reset();
    return group;
  }

  void renderOnWorker(Group& group) {
    std::exception_ptr error;
    try {
      renderGroup(group, &*pool_, settings_.stop);
    } catch (const RenderStopped&) {
    } catch (...) {
      error = std::current_exception();
    }
    group.context.reset();
    {
      std::lock_guard lock(mutex_);
      group.error = error;
      group.done = true;
    }
    finished_.notify_all();
  }

  void commitFront() {
    const std::shared_ptr<Group> group = inFlight_.front();
    if (pool_) {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return group->done; });
    }
    inFlight_.pop_front();
    if (group->error) std::rethrow_exception(group->error);
    throwIfStopped(settings_.stop);  // a group given up part way has only some of its samples
    mix_.add(group->order, group->samplesFrom, std::move(group->samples));
    mix_.handOnBefore(reachableFrom());
  }

  // The first frame that a group not yet added may still reach.
  std::size_t reachableFrom() const {
    std::size_t frame = plannedFrom_ ? *plannedFrom_ : settings_.frames;
    for (const auto& group : inFlight_) frame = std::min(frame, group->firstFrame);
    if (plannedFrom_) return frame;
    const double time = pending_ ? std::min(pending_->time, notes_.earliestToCome()) : notes_.earliestToCome();
    const double earliest = std::floor((time - lead_) * settings_.sampleRate) - static_cast<double>(kQuantum);
    if (earliest < static_cast<double>(frame)) frame = earliest > 0 ? static_cast<std::size_t>(earliest) : 0;
    return frame;
  }

  NoteSource& notes_;
  const GroupedRenderSettings& settings_;
  OrderedMix mix_;
  std::optional<RenderPool> pool_;
  std::size_t ahead_ = 1;
  const PlannedNote* pending_ = nullptr;
  std::optional<std::uint64_t> seed_ = settings_.seed;
  std::shared_ptr<audio::InstrumentState> carried_;
  std::shared_ptr<const audio::InstrumentState> firstState_;  // the first group's, before its first note
  std::optional<std::size_t> plannedFrom_;  // built again by plan: where the next group to build starts
  double lead_ = 0;
  std::deque<std::shared_ptr<Group>> inFlight_;
  std::mutex mutex_;
  std::condition_variable finished_;
};

}  // namespace

void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw RenderCancelled("the render was cancelled");
}

unsigned renderThreads(unsigned requested) {
  if (requested > 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned renderThreadsBesideLive(bool liveRunning) {
  const unsigned cores = renderThreads(0);
  return liveRunning ? std::max(1u, cores - 1) : cores;
}

void renderGroups(NoteSource& notes, const GroupedRenderSettings& settings, const SampleSink& sink) {
  GroupedRender(notes, settings, sink).run();
}

}  // namespace kelvane::sequencer
