#pragma once
// The value of one AudioParam over time: its events and the curves between them, evaluated
// with the closed forms of the W3C Web Audio API. Lives on the render side; the control side
// validates arguments before events reach it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/render/render_quantum.h"

namespace kelvane::audio {

struct AutomationEvent {
  enum class Type { SetValue, LinearRamp, SetTarget };
  Type type = Type::SetValue;
  double time = 0;          // seconds
  float value = 0;          // the value set, the ramp's end value, or the target
  double timeConstant = 0;  // SetTarget only
  double insertedAt = 0;    // the context time when the event was added (a ramp after a running target starts there)
};

class AutomationTimeline {
 public:
  explicit AutomationTimeline(float initialValue);

  // The value in force while no event governs (setting `.value` on a param with no events).
  void setIntrinsicValue(float value);
  // Events at the same time keep the order in which they were added. Never allocates while the
  // storage has room: the control side grows it beforehand (adoptStorage).
  void insert(const AutomationEvent& event);
  // Moves the pending events into `storage`, whose capacity the control side reserved, and hands
  // the old storage back in `storage` to be freed off the render thread.
  void adoptStorage(std::vector<AutomationEvent>& storage);
  // Events that have left the timeline (reached or cancelled); with the count of events sent, the
  // control side knows how many may still be pending.
  std::uint64_t eventsDone() const { return done_.load(std::memory_order_acquire); }
  // Removes every event at or after `time`; a curve already under way keeps going.
  void cancelScheduledValues(double time);

  // Writes the values of frames [first, first + count) and returns true when they are all equal
  // (then only out[0] is guaranteed to be written). Calls must move forward in time; skipped
  // frames cost nothing beyond the events they pass. An approach (setTarget) ends: from the
  // quantum where it has converged on, it holds its target exactly; a quantum that approachOver
  // would hand out is worked out from the distance carried on, as its callers work it out.
  bool render(Frame first, std::size_t count, double sampleRate, float* out);
  // An exponential approach to a target over a run of frames: the target, the distance from it at
  // the run's first frame, and the factor the distance shrinks by each frame.
  struct Approach {
    double target, distance, decay;
  };
  // Whether frames [first, first + count) all lie on one approach still under way (not converged,
  // and within one render quantum), with no event among them and a first value that is not 0. Then
  // `run` holds it: the caller computes the values with approachTarget's arithmetic (or a kernel that
  // uses them as it goes, approachTimesSamples) and must hand back the distance at the end
  // (approachDone) before the next call. Otherwise nothing has moved but the events due by `first`
  // and an approach that converged there, and render() gives these frames as it would have.
  bool approachOver(Frame first, std::size_t count, double sampleRate, Approach& run);
  void approachDone(Frame end, double distance) {
    targetNextFrame_ = end;
    targetNextDistance_ = distance;
  }

  // The value at one frame, for k-rate params.
  float valueAt(Frame frame, double sampleRate);

  // Whether the value stays put from where rendering stands on, as long as no event is added; then
  // `value` is it. Readers that can take one value ask this first: it costs no call, and render()
  // would give the same.
  bool heldValue(float& value) const {
    if (!pending_.empty() || curve_ != Curve::Constant) return false;
    value = static_cast<float>(constant_);
    return true;
  }

  // A flag its owner keeps among the fields it reads every quantum, cleared here whenever the value may
  // change (an event added, the value set): once the owner has seen the value held (heldValue) and
  // kept it, it reads its own copy until then, and the timeline's lines stay out of the cache.
  void clearOnChange(bool* flag) { clearOnChange_ = flag; }

  bool hasEvents() const { return !pending_.empty(); }
  // Asks for the first events ahead (an envelope's start sets a value and an approach).
  [[gnu::always_inline]] void prefetchEvents() const {
    if (pending_.empty()) return;
    const char* first = reinterpret_cast<const char*>(pending_.data());
    __builtin_prefetch(first);
    __builtin_prefetch(first + 64);
  }
  // Whether the value is `value` from where rendering stands on, for as long as no event is added.
  bool heldAt(float value) const {
    return pending_.empty() && curve_ == Curve::Constant && constant_ == static_cast<double>(value);
  }

 private:
  enum class Curve { Constant, Target };
  void reach(const AutomationEvent& event);
  void reachDue(Frame frame, double sampleRate);  // every event due by `frame`, in order
  double targetDistanceAt(Frame frame, double sampleRate) const;
  // Whether the approach under way has ended by `frame`; then it has become the constant target.
  bool converges(Frame frame, double sampleRate);
  void findTargetFrames(double sampleRate);
  bool nearTarget(double distance) const;
  double curveValueAt(double time) const;

  // What a held value (heldValue) and an approach's quantum (approachOver) read comes first, together.
  std::vector<AutomationEvent> pending_;  // not yet reached, ordered by time
  Curve curve_ = Curve::Constant;
  bool anyEventReached_ = false;
  bool targetConverged_ = false;  // the constant is an approach's target, reached
  double constant_;
  double target_ = 0;
  double targetDecay_ = 0, targetDecayRate_ = 0;          // per-frame factor, and the rate it is for
  Frame targetNextFrame_ = -1;                             // where the last run of the curve ended...
  double targetNextDistance_ = 0;                          // ...and its distance to the target there
  Frame unconvergedUntil_ = -1;  // the approach is known to run on before this frame
  // The approach's first frame, and the first frame at which ten of its time constants have
  // passed, at the rate they were found for (0: not yet).
  Frame targetFirstFrame_ = 0, targetTimeUpFrame_ = 0;
  double targetFramesRate_ = 0;
  double targetStart_ = 0, targetFrom_ = 0, timeConstant_ = 0;
  double lastEventTime_ = 0;   // time and value a following ramp starts from
  double lastEventValue_;
  std::atomic<std::uint64_t> done_{0};
  bool* clearOnChange_ = nullptr;
};

}  // namespace kelvane::audio
