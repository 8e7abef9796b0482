#pragma once
// Live play: the live context and its output chain (master gain, then a limiting compressor),
// START / STOP, the 25 ms look-ahead ticks that hand the song to the step scheduler, the step
// lights, and the master volume.
//
// The transport knows no window. The caller's event loop lends it timers and is told, through
// callbacks, which step to light and whether START / STOP shows as pressed. Everything here runs
// on that loop's thread; the audio is rendered on the output's own thread from what was scheduled.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audio/webaudio/audio_context.h"
#include "audio/webaudio/dynamics_compressor_node.h"
#include "audio/webaudio/gain_node.h"
#include "instruments/metal_list.h"
#include "sequencer/song.h"
#include "sequencer/step_scheduler.h"
#include "sequencer/timers.h"
#include "sequencer/transport_listener.h"

namespace kelvane::sequencer {

// From the audio clock at START to the first step of the run, s.
inline constexpr double START_LEAD = 0.05;
// From the audio clock to an auditioned note, s: the quantum being rendered may already be past now.
inline constexpr double AUDITION_LEAD = 0.02;
// Each tick schedules the steps that start before the audio clock plus this, s.
inline constexpr double LOOKAHEAD = 0.1;
// Period of the transport timer.
inline constexpr std::chrono::milliseconds TICK_INTERVAL{25};

// The output chain's limiter.
inline constexpr audio::DynamicsCompressorOptions MASTER_COMPRESSOR{
    .threshold = -1, .knee = 0, .ratio = 20, .attack = 0.001f, .release = 0.05f};
inline constexpr double DEFAULT_MASTER_VOLUME = 0.8;
// Time constant of the master volume's glide, s.
inline constexpr double MASTER_VOLUME_GLIDE = 0.01;

struct TransportDisplay {
  // Light step `step` (0 to 15) and no other; -1 lights none. `stepTime` is when that step starts
  // on the live context's clock (for -1, the clock's time at STOP), so a caller can tell how late
  // the light comes after its sound.
  std::function<void(int step, double stepTime)> lightStep;
  // START / STOP shows as pressed (running) or not.
  std::function<void(bool running)> showRunning;
  // The pattern (0 = A, 1 = B) the step about to be lit is played from; called just before that
  // lightStep, so under "AB" the page can show which pattern sounds at each bar. Optional.
  std::function<void(int pattern)> showPattern;
};

// How the look-ahead ticks kept up on the control thread. A step scheduled after its time sounds
// late or not at all (its envelope may already be over); that happens when the control thread was
// held up longer than the look-ahead, by a busy machine (its CPU time per tick stays small) or by
// our own work (its CPU time per tick grows).
struct TransportTiming {
  std::uint64_t ticks = 0;
  std::uint64_t lateSteps = 0;     // steps scheduled when the audio clock had passed their time
  double worstLateness = 0;        // s past its time, of the latest of them
  double worstTickCpuSeconds = 0;  // the most CPU time one tick took to schedule its steps

  // "transport: 160 ticks, CPU time per tick worst 0.412 ms, 0 steps scheduled after their time"
  std::string describe() const;
};

class Transport {
 public:
  using ContextFactory = std::function<std::shared_ptr<audio::AudioContext>()>;

  // `song` is read afresh at every step (the caller may edit it between ticks). `makeContext`
  // makes the live context on the first START; by default a context on the null
  // output (no device). The live context's hats and cymbal follow `metalList` (a change reaches
  // every later note), or play METAL_HZ when it is null; the list must outlive the transport.
  Transport(Song& song, Timers& timers, TransportDisplay display, ContextFactory makeContext = {},
            const audio::MetalList* metalList = nullptr);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void toggleTransport();
  void startTransport();
  void stopTransport();
  // Schedules the steps within the look-ahead. A note the engine refuses (say, a hat while an entry
  // of the metal list is not a number) is skipped, with one warning on standard error for each
  // stretch of failures; the run goes on, and the note sounds again once its input is put right.
  void transportTick();
  void showStep(int step, double time, int pattern = 0);
  // Plays one note of `instrument` ("BD" … "CH") now, through the output chain: the song's knobs
  // for it, its alternate voice when that is switched on, no accent. Works whether or not the
  // transport runs (the live context is made on the first call, as START makes it). Returns the
  // voice played ("LC" for LT with its switch on). Throws SongError when the kit has no entry for
  // it, std::invalid_argument for a code that is not an instrument, and the engine's error when
  // the note cannot be built or the output cannot be opened.
  std::string_view audition(std::string_view instrument);
  // Moves live play onto a new live context from the factory (the output now runs at another
  // rate). A running transport goes on from the first step that has not begun yet, on the new
  // context's clock: no step is lost or doubled, a note already sounding is cut. Before the
  // first START this does nothing (START makes the context).
  void renewContext();
  // Plays one note of `voice` (an instrument, "BD" … "CH", or an alternate voice, "LC" …) at
  // `time` on the live context's clock through the output chain, with the song's knobs for its
  // instrument and `gain` as an accent's multiplier (1: unaccented). A closed hat chokes the open
  // one as in songs. The live context is made on the first call. Throws as audition() does.
  void playNote(std::string_view voice, double time, double gain);
  // `volume` from 0 to 1; anything else is refused with std::invalid_argument.
  void setMasterVolume(double volume);

  // Driven by an external clock instead of the ticks: a run begins (from step 1 of the first bar)
  // or resumes (from where the cursor stands) without a timer, and each step is scheduled when
  // the clock says, at the time it gives. stopTransport() ends such a run as any other.
  void startExternal(bool fromTheTop);
  // Schedules the step under the cursor at `time` (while a run goes on; else does nothing).
  void externalStep(double time);
  // Moves the cursor to the sixteenth `position` counted from the first step of the first bar.
  void moveCursor(long position);

  // Told of every run, step and note from now on (null: none); must outlive the transport or be
  // taken away first.
  void setListener(TransportListener* listener) { listener_ = listener; }

  // Makes the live context and its output chain now if no START or note has yet (and resumes it).
  void prepareLiveContext() { ensureOutputChain(); }

  bool running() const { return transportTimer_.has_value() || externalRun_; }
  const Song& song() const { return song_; }
  double masterVolume() const { return masterVolume_; }
  const std::shared_ptr<audio::AudioContext>& liveContext() const { return liveContext_; }
  const std::shared_ptr<audio::GainNode>& masterGain() const { return masterGain_; }
  const std::shared_ptr<audio::DynamicsCompressorNode>& compressor() const { return compressor_; }
  const StepCursor& liveCursor() const { return *liveCursor_; }
  // When the latest run's first step sounds, on the live context's clock (0 before any START).
  double runStartTime() const { return runStartTime_; }
  const TransportTiming& timing() const { return timing_; }

 private:
  void createOutputChain();
  void scheduleUpTo(double horizon);
  void tellListener(int step, long bar, double time);
  void ensureOutputChain();

  Song& song_;
  Timers& timers_;
  TransportDisplay display_;
  ContextFactory makeContext_;
  const audio::MetalList* metalList_;

  std::shared_ptr<audio::AudioContext> liveContext_;
  std::shared_ptr<audio::GainNode> masterGain_;
  std::shared_ptr<audio::DynamicsCompressorNode> compressor_;
  double masterVolume_ = DEFAULT_MASTER_VOLUME;
  std::optional<Timers::Id> transportTimer_;
  // Each START makes a new record; a pending highlight holds the record of its run, so the
  // identity test cannot be fooled by a later record at the same address.
  std::shared_ptr<StepCursor> liveCursor_ = std::make_shared<StepCursor>();
  std::set<Timers::Id> pendingHighlights_;
  // The cursor at each step scheduled whose time may not have come yet (renewContext goes back to
  // the first of them); steps long past are dropped at each tick.
  std::deque<StepCursor> scheduledSteps_;
  double runStartTime_ = 0;
  TransportTiming timing_;
  TransportListener* listener_ = nullptr;
  bool externalRun_ = false;
  // Steps scheduled since a note last failed; a failure after a whole bar without one warns again.
  int stepsSinceNoteFailure_ = STEPS;
};

}  // namespace kelvane::sequencer
