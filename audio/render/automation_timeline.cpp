#include "audio/render/automation_timeline.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

namespace {
// An exponential approach ends, as the browsers' own renders show: from the first check at which ten
// time constants have passed since the curve began, or at which its value lies within e^-10 of the
// target (of 0 absolutely, of any other target relative to the value), it holds the target exactly.
// A decay aimed at 0 then holds 0 for good, and the nodes it listens to can finish.
constexpr double kTimeConstantsToConverge = 10;
constexpr double kConvergedWithin = 4.539992976248485e-05;  // e^-10
constexpr Frame kQuantumFrames = static_cast<Frame>(kRenderQuantumFrames);

static_assert((kQuantumFrames & (kQuantumFrames - 1)) == 0);
// (Frames rendered are never negative.)
Frame quantumStartOf(Frame frame) { return frame & ~(kQuantumFrames - 1); }
}  // namespace

AutomationTimeline::AutomationTimeline(float initialValue)
    : constant_(initialValue), lastEventValue_(initialValue) {}

void AutomationTimeline::adoptStorage(std::vector<AutomationEvent>& storage) {
  storage.assign(pending_.begin(), pending_.end());
  pending_.swap(storage);
}

void AutomationTimeline::setIntrinsicValue(float value) {
  if (clearOnChange_) *clearOnChange_ = false;
  if (!anyEventReached_ && pending_.empty()) {
    curve_ = Curve::Constant;
    constant_ = value;
    lastEventValue_ = value;
  }
}

void AutomationTimeline::insert(const AutomationEvent& event) {
  if (clearOnChange_) *clearOnChange_ = false;
  auto at = std::upper_bound(pending_.begin(), pending_.end(), event.time,
                             [](double t, const AutomationEvent& e) { return t < e.time; });
  pending_.insert(at, event);
}

void AutomationTimeline::cancelScheduledValues(double time) {
  auto from = std::lower_bound(pending_.begin(), pending_.end(), time,
                               [](const AutomationEvent& e, double t) { return e.time < t; });
  done_.fetch_add(static_cast<std::uint64_t>(pending_.end() - from), std::memory_order_release);
  pending_.erase(from, pending_.end());
}

double AutomationTimeline::curveValueAt(double time) const {
  if (curve_ == Curve::Constant) return constant_;
  return target_ + (targetFrom_ - target_) * std::exp(-(time - targetStart_) / timeConstant_);
}

void AutomationTimeline::reach(const AutomationEvent& event) {
  anyEventReached_ = true;
  targetConverged_ = false;
  switch (event.type) {
    case AutomationEvent::Type::SetValue:
    case AutomationEvent::Type::LinearRamp:
      curve_ = Curve::Constant;
      constant_ = event.value;
      lastEventValue_ = event.value;
      break;
    case AutomationEvent::Type::SetTarget: {
      const double from = curveValueAt(event.time);
      if (event.timeConstant <= 0) {
        curve_ = Curve::Constant;
        constant_ = event.value;
      } else {
        curve_ = Curve::Target;
        target_ = event.value;
        targetStart_ = event.time;
        targetFrom_ = from;
        timeConstant_ = event.timeConstant;
        targetNextFrame_ = -1;
        targetDecayRate_ = 0;
        targetFramesRate_ = 0;
        unconvergedUntil_ = -1;
      }
      lastEventValue_ = from;
      break;
    }
  }
  lastEventTime_ = event.time;
}

void AutomationTimeline::reachDue(Frame frame, double sampleRate) {
  // An event governs from its own frame on: reach every event due by then, in order.
  while (!pending_.empty() && frameAtOrAfter(pending_.front().time, sampleRate) <= frame) {
    const AutomationEvent event = pending_.front();
    pending_.erase(pending_.begin());
    done_.fetch_add(1, std::memory_order_release);
    reach(event);
  }
}

// The distance to the target: carried on from the last run when this one follows it, else from the
// closed form.
double AutomationTimeline::targetDistanceAt(Frame frame, double sampleRate) const {
  if (frame == targetNextFrame_) return targetNextDistance_;
  const double t = static_cast<double>(frame) / sampleRate;
  return (targetFrom_ - target_) * std::exp(-(t - targetStart_) / timeConstant_);
}

// Where the rule's time limit falls, found once per approach: the first frame whose time lies
// beyond ten time constants, tested with the very expression the rule states, so that comparing
// frames gives the same answer as comparing times.
void AutomationTimeline::findTargetFrames(double sampleRate) {
  targetFirstFrame_ = frameAtOrAfter(targetStart_, sampleRate);
  const double limit = targetStart_ + kTimeConstantsToConverge * timeConstant_;
  const auto beyond = [&](Frame f) { return static_cast<double>(f) / sampleRate > limit; };
  const double estimate = std::floor(limit * sampleRate);
  // Past 2^53 frames (millennia) whole frames stop being exact doubles: the limit is never met.
  if (!(estimate < 0x1p53)) {
    targetTimeUpFrame_ = INT64_MAX;
  } else {
    Frame f = static_cast<Frame>(estimate);
    while (!beyond(f)) ++f;
    while (beyond(f - 1)) --f;
    targetTimeUpFrame_ = f;
  }
  targetFramesRate_ = sampleRate;
}

// The rule's other half: within e^-10 of the target, absolutely for 0, else relative to the value.
bool AutomationTimeline::nearTarget(double distance) const {
  const double value = target_ + distance;
  return target_ == 0 ? std::abs(value) < kConvergedWithin : std::abs(distance) < kConvergedWithin * std::abs(value);
}

// The checks fall where a browser makes them: at the curve's first frame and at the first frame of
// every render quantum after it, so the answer never depends on how callers cut their runs.
bool AutomationTimeline::converges(Frame frame, double sampleRate) {
  if (frame < unconvergedUntil_) return false;
  if (targetFramesRate_ != sampleRate) findTargetFrames(sampleRate);
  const Frame check = std::max(targetFirstFrame_, quantumStartOf(frame));
  const bool converged = check >= targetTimeUpFrame_ || nearTarget(targetDistanceAt(check, sampleRate));
  if (!converged) {
    unconvergedUntil_ = quantumStartOf(check) + kQuantumFrames;
    return false;
  }
  curve_ = Curve::Constant;
  constant_ = target_;
  targetConverged_ = true;
  return true;
}

bool AutomationTimeline::approachOver(Frame first, std::size_t count, double sampleRate, Approach& run) {
  // The usual call: the quantum right after the last run of an approach, nothing pending. Its check
  // falls on `first`, where the distance is the one carried; whatever else comes takes the long way.
  if (pending_.empty() && curve_ == Curve::Target && first == targetNextFrame_ && quantumStartOf(first) == first &&
      count <= kRenderQuantumFrames && first >= targetFirstFrame_ && targetFramesRate_ == sampleRate &&
      targetDecayRate_ == sampleRate) {
    const double distance = targetNextDistance_;
    const bool checked = first < unconvergedUntil_;
    if ((checked || (first < targetTimeUpFrame_ && !nearTarget(distance))) &&
        static_cast<float>(target_ + distance) != 0.0f) {
      if (!checked) unconvergedUntil_ = first + kQuantumFrames;
      run = {target_, distance, targetDecay_};
      return true;
    }
  }
  if (curve_ != Curve::Target && pending_.empty()) return false;
  if (!pending_.empty()) reachDue(first, sampleRate);
  if (curve_ != Curve::Target) return false;
  // A ramp ahead governs the frames before it; any other event must lie beyond the run.
  if (!pending_.empty() && (pending_.front().type == AutomationEvent::Type::LinearRamp ||
                            frameAtOrAfter(pending_.front().time, sampleRate) < first + static_cast<Frame>(count)))
    return false;
  // The run must end by the next check, and the curve must not have converged at this one.
  if (first + static_cast<Frame>(count) > quantumStartOf(first) + kQuantumFrames || converges(first, sampleRate))
    return false;
  const double distance = targetDistanceAt(first, sampleRate);
  if (static_cast<float>(target_ + distance) == 0.0f) return false;
  if (targetDecayRate_ != sampleRate) {
    targetDecay_ = std::exp(-1.0 / (sampleRate * timeConstant_));
    targetDecayRate_ = sampleRate;
  }
  run = {target_, distance, targetDecay_};
  return true;
}

bool AutomationTimeline::render(Frame first, std::size_t count, double sampleRate, float* out) {
  const Frame end = first + static_cast<Frame>(count);
  // The usual case: a value that stays put for the whole call.
  if (curve_ == Curve::Constant &&
      (pending_.empty() || (pending_.front().type != AutomationEvent::Type::LinearRamp &&
                            frameAtOrAfter(pending_.front().time, sampleRate) >= end))) {
    out[0] = static_cast<float>(constant_);
    return true;
  }
  // The next usual case: a quantum on one approach under way, from the distance carried on.
  Approach run;
  if (approachOver(first, count, sampleRate, run)) {
    approachDone(end, approachTarget(run.target, run.distance, run.decay, out, count));
    return count <= 1;  // a curve over more than one frame is taken as changing, as below
  }
  Frame frame = first;
  bool constant = true;
  bool wroteAny = false;
  auto noteValue = [&](float v) {
    if (wroteAny && v != out[0]) constant = false;
    wroteAny = true;
  };
  // A ramp or a curve over more than one frame is taken as changing (it almost always is).
  auto noteRun = [&](const float* values, std::size_t n) {
    noteValue(values[0]);
    if (n > 1) constant = false;
  };

  while (true) {
    if (!pending_.empty()) reachDue(frame, sampleRate);
    if (frame >= end) break;

    const AutomationEvent* next = pending_.empty() ? nullptr : &pending_.front();
    Frame runEnd = next ? std::min(frameAtOrAfter(next->time, sampleRate), end) : end;
    float* dst = out + (frame - first);

    if (next && next->type == AutomationEvent::Type::LinearRamp) {
      const auto n = static_cast<std::size_t>(runEnd - frame);
      // Straight line from the previous event to the ramp's end. After a target curve that was
      // already under way when the ramp was added, the line starts from that curve at that time
      // (its target, once it has converged).
      double t0 = lastEventTime_, v0 = lastEventValue_;
      if ((curve_ == Curve::Target || targetConverged_) && targetStart_ < next->insertedAt) {
        t0 = next->insertedAt;
        v0 = curveValueAt(t0);
      }
      const double slope = (next->value - v0) / (next->time - t0);
      for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(frame + static_cast<Frame>(i)) / sampleRate;
        dst[i] = static_cast<float>(v0 + slope * (t - t0));
      }
      noteRun(dst, n);
    } else if (curve_ == Curve::Target) {
      if (converges(frame, sampleRate)) continue;  // the target from here on
      runEnd = std::min(runEnd, quantumStartOf(frame) + kQuantumFrames);  // up to the next check
      const auto n = static_cast<std::size_t>(runEnd - frame);
      const double distance = targetDistanceAt(frame, sampleRate);
      if (targetDecayRate_ != sampleRate) {
        targetDecay_ = std::exp(-1.0 / (sampleRate * timeConstant_));
        targetDecayRate_ = sampleRate;
      }
      const double after = approachTarget(target_, distance, targetDecay_, dst, n);
      targetNextFrame_ = frame + static_cast<Frame>(n);
      targetNextDistance_ = after;
      noteRun(dst, n);
    } else {
      const auto n = static_cast<std::size_t>(runEnd - frame);
      const float v = static_cast<float>(constant_);
      std::fill(dst, dst + n, v);
      noteValue(v);
    }
    frame = runEnd;
  }
  return constant;
}

float AutomationTimeline::valueAt(Frame frame, double sampleRate) {
  float v;
  render(frame, 1, sampleRate, &v);
  return v;
}

}  // namespace kelvane::audio
