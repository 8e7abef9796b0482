#include "sequencer/grouped_render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// How long a worker waits awake for the builder before it sleeps until woken.
constexpr std::chrono::microseconds kBuilderWait{50};

// Tells the processor that this thread waits in a loop.
void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One group: built and rendered by one thread, added to the mix in turn by the calling thread.
struct Group {
  std::size_t order = 0;                         // its place in the order of building
  std::size_t notes = 0;                         // how many notes it holds
  std::shared_ptr<OfflineAudioContext> context;  // null once rendered, or when nothing in it sounds
  std::size_t firstFrame = 0;                    // nothing in the group sounds before this frame
  std::vector<float> samples;  // from samplesFrom on
  std::size_t samplesFrom = 0;
  std::exception_ptr error;
  bool done = false;  // rendered; under GroupedRender's mutex when workers render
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

// `abandoned`: set when the whole render stops.
void renderGroup(Group& group, const std::atomic<bool>& abandoned, const std::stop_token& stop) {
  if (!group.context) return;  // nothing in it sounds
  group.context->renderWhileSounding([&](std::size_t frame, const float* samples, std::size_t frames) {
    if (abandoned.load(std::memory_order_relaxed) || stop.stop_requested()) throw RenderStopped{};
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
    threads_ = renderThreads(settings.threads);
    // Groups finish out of their order (one worker is held up, another's groups ring shorter):
    // room for four per thread keeps the others busy while the mix waits for the oldest.
    ahead_ = threads_ > 1 ? 4 * threads_ : 1;
  }

  void run() {
    if (notes_.outOfTimeOrder()) plan();
    else pending_ = notes_.next();
    if (threads_ > 1) runOnWorkers();
    else runHere();
    mix_.handOnBefore(settings_.frames);
  }

  ~GroupedRender() {
    // A failure on this thread: the workers stop before the groups they render are gone.
    if (!pool_) return;
    {
      std::lock_guard lock(mutex_);
      abandoned_.store(true, std::memory_order_relaxed);
    }
    roomAhead_.notify_all();
    pool_.reset();
  }

 private:
  // A list whose notes come out of time order: every group is built once to learn where it starts
  // and what state it goes on from, then dropped; the groups are then built again (buildNext) and
  // rendered by the frame they start at, so the mix is handed on as the render goes and holds only
  // the groups that sound around it. Each group is built again from the same state, so it draws
  // the same.
  void plan() {
    // Every group is built twice: an unseeded render gets a seed of its own, so that both builds
    // of the first group draw alike, as every later one does from its planned state.
    if (!seed_) seed_ = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    std::vector<PlannedGroup>& planned = planned_.emplace();
    pending_ = notes_.next();
    for (std::size_t position = 0; pending_;) {
      std::shared_ptr<const audio::InstrumentState> from = carried_;
      const auto group =
          build(carried_ ? std::make_shared<audio::InstrumentState>(*carried_) : nullptr, 0, true, {});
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
  }

  // One thread: each group built, rendered and added to the mix before the next is built.
  void runHere() {
    while (const auto group = buildNext(mix_.takeSpare())) {
      try {
        renderGroup(*group, abandoned_, settings_.stop);
      } catch (const RenderStopped&) {
      }
      commit(*group, reachFloor_);
    }
  }

  // Several threads: each worker builds the next group in turn (the notes must be built one after
  // the other, each group going on from the state the one before left), then renders it while
  // another worker builds the next; the graph is freed by the thread that made it, so no thread
  // waits on another's allocator. This thread only adds the groups to the mix, in their order,
  // and hands the mix on.
  void runOnWorkers() {
    pool_.emplace(threads_);
    for (unsigned i = 0; i < threads_; ++i) pool_->submit([this] { buildAndRender(); });
    for (;;) {
      std::shared_ptr<Group> group;
      std::size_t reachable = 0;
      {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return inFlight_.empty() ? lastBuilt_ : inFlight_.front()->done; });
        if (inFlight_.empty()) break;
        group = std::move(inFlight_.front());
        inFlight_.pop_front();
        reachable = publishedFloor_;
        for (const auto& later : inFlight_) reachable = std::min(reachable, later->firstFrame);
      }
      roomAhead_.notify_one();
      commit(*group, reachable);
      std::lock_guard lock(mutex_);
      for (std::vector<float> spare = mix_.takeSpare(); spare.capacity() > 0; spare = mix_.takeSpare())
        spares_.push_back(std::move(spare));
    }
  }

  // A worker's part: build while it holds the right to (one builder at a time, at most ahead_
  // groups built and not yet mixed), render what it built, and again until nothing is left.
  void buildAndRender() {
    for (;;) {
      std::vector<float> spare;
      awaitBuilder();
      {
        std::unique_lock lock(mutex_);
        roomAhead_.wait(lock, [&] { return abandoned_ || lastBuilt_ || (!building_ && inFlight_.size() < ahead_); });
        if (abandoned_ || lastBuilt_) return;
        building_ = true;
        if (!spares_.empty()) {
          spare = std::move(spares_.back());
          spares_.pop_back();
        }
      }
      std::shared_ptr<Group> group;
      try {
        group = buildNext(std::move(spare));
      } catch (...) {
        // Added to the mix in its turn: the blocks before it are handed on first.
        group = std::make_shared<Group>();
        group->error = std::current_exception();
        group->firstFrame = settings_.frames;
        group->done = true;
      }
      const bool last = !group || group->error;
      {
        std::lock_guard lock(mutex_);
        building_ = false;
        if (group) inFlight_.push_back(group);
        lastBuilt_ = last;
        publishedFloor_ = last ? settings_.frames : reachFloor_;
      }
      if (last) {
        roomAhead_.notify_all();
        finished_.notify_one();
        return;
      }
      roomAhead_.notify_one();
      std::exception_ptr error;
      try {
        renderGroup(*group, abandoned_, settings_.stop);
      } catch (const RenderStopped&) {
      } catch (...) {
        error = std::current_exception();
      }
      group->context.reset();
      {
        std::lock_guard lock(mutex_);
        group->error = error;
        group->done = true;
      }
      finished_.notify_one();
    }
  }

  // Waits a little, awake, for the worker that builds now to finish: a build is short (a tenth of a
  // millisecond for a second of a sparse song), and a sleeping worker takes about as long again
  // to be woken, which would hold up every build after it.
  void awaitBuilder() const {
    const auto until = std::chrono::steady_clock::now() + kBuilderWait;
    for (unsigned i = 1; building_.load(std::memory_order_relaxed); ++i) {
      pause();
      if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return;
    }
  }

  // The next group to render, or null when there is none; reachFloor_ then says where the groups
  // after it may start sounding. Only one thread at a time builds.
  std::shared_ptr<Group> buildNext(std::vector<float> samples) {
    if (planned_) {
      std::vector<PlannedGroup>& planned = *planned_;
      if (nextPlanned_ == planned.size()) return nullptr;
      PlannedGroup& next = planned[nextPlanned_++];
      notes_.seek(next.position);
      pending_ = notes_.next();
      auto group = build(std::make_shared<audio::InstrumentState>(*next.state), next.notes, false, std::move(samples));
      group->order = next.order;
      next.state.reset();
      reachFloor_ = nextPlanned_ < planned.size() ? planned[nextPlanned_].firstFrame : settings_.frames;
      return group;
    }
    if (!pending_) return nullptr;
    auto group = build(std::move(carried_), 0, true, std::move(samples));
    group->order = builtGroups_++;
    reachFloor_ = floorOfNotesToCome();
    return group;
  }

  // Builds into a new group the notes from pending_ on that fall in one group (exactly `count`
  // of them when not 0), going on from `state`, or from the render's start when that is null.
  // `samples`: a buffer to render the group into.
  std::shared_ptr<Group> build(std::shared_ptr<audio::InstrumentState> state, std::size_t count, bool tell,
                               std::vector<float> samples) {
    auto group = std::make_shared<Group>();
    group->samples = std::move(samples);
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
      if (abandoned_.load(std::memory_order_relaxed)) throw RenderStopped{};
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

  // The first frame that a note not yet built may reach.
  std::size_t floorOfNotesToCome() const {
    const double time = pending_ ? std::min(pending_->time, notes_.earliestToCome()) : notes_.earliestToCome();
    const double earliest = std::floor((time - lead_) * settings_.sampleRate) - static_cast<double>(kQuantum);
    if (!(earliest < static_cast<double>(settings_.frames))) return settings_.frames;
    return earliest > 0 ? static_cast<std::size_t>(earliest) : 0;
  }

  // Adds a rendered group to the mix and hands on every frame before `reachable`, the first that
  // a group not yet added may reach.
  void commit(Group& group, std::size_t reachable) {
    if (group.error) std::rethrow_exception(group.error);
    throwIfStopped(settings_.stop);  // a group given up part way has only some of its samples
    mix_.add(group.order, group.samplesFrom, std::move(group.samples));
    mix_.handOnBefore(reachable);
  }

  NoteSource& notes_;
  const GroupedRenderSettings& settings_;
  OrderedMix mix_;
  unsigned threads_ = 1;
  std::size_t ahead_ = 1;

  // The builder's own (one thread at a time, handed on under mutex_).
  const PlannedNote* pending_ = nullptr;
  std::optional<std::uint64_t> seed_ = settings_.seed;
  std::shared_ptr<audio::InstrumentState> carried_;
  std::shared_ptr<const audio::InstrumentState> firstState_;  // the first group's, before its first note
  std::optional<std::vector<PlannedGroup>> planned_;          // a source out of time order, by first frame
  std::size_t nextPlanned_ = 0;
  std::size_t builtGroups_ = 0;
  std::size_t reachFloor_ = 0;
  double lead_ = 0;

  // Shared between the workers and this thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable roomAhead_;  // a worker may build
  std::condition_variable finished_;   // a group is built or rendered
  std::deque<std::shared_ptr<Group>> inFlight_;  // built and not yet added to the mix, in their order
  std::vector<std::vector<float>> spares_;       // sample buffers the mix no longer needs
  std::size_t publishedFloor_ = 0;               // reachFloor_ after the last group built
  std::atomic<bool> building_{false};  // a worker builds (set under mutex_, read without it by awaitBuilder)
  bool lastBuilt_ = false;  // no group is left to build (or a build failed)
  std::atomic<bool> abandoned_{false};  // the render stops: workers end what they do (set under mutex_)
  std::optional<RenderPool> pool_;  // last: its workers stop before what they use is gone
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
