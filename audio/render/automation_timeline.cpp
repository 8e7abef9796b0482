#include "audio/render/automation_timeline.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

namespace {
// Below this distance from its target an exponential approach is indistinguishable from
// the target in float32, so it is treated as settled (which lets nodes take their fast paths).
bool settled(double distance, double target) {
  return std::abs(distance) <= 1e-9 * std::max(1.0, std::abs(target));
}
}  // namespace

AutomationTimeline::AutomationTimeline(float initialValue)
    : constant_(initialValue), lastEventValue_(initialValue) {}

void AutomationTimeline::adoptStorage(std::vector<AutomationEvent>& storage) {
  storage.assign(pending_.begin(), pending_.end());
  pending_.swap(storage);
}

void AutomationTimeline::setIntrinsicValue(float value) {
  if (!anyEventReached_ && pending_.empty()) {
    curve_ = Curve::Constant;
    constant_ = value;
    lastEventValue_ = value;
  }
}

void AutomationTimeline::insert(const AutomationEvent& event) {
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

bool AutomationTimeline::approachOver(Frame first, std::size_t count, double sampleRate, Approach& run) {
  if (curve_ != Curve::Target && pending_.empty()) return false;
  reachDue(first, sampleRate);
  if (curve_ != Curve::Target) return false;
  // A ramp ahead governs the frames before it; any other event must lie beyond the run.
  if (!pending_.empty() && (pending_.front().type == AutomationEvent::Type::LinearRamp ||
                            frameAtOrAfter(pending_.front().time, sampleRate) < first + static_cast<Frame>(count)))
    return false;
  const double distance = targetDistanceAt(first, sampleRate);
  if (settled(distance, target_) || static_cast<float>(target_ + distance) == 0.0f) return false;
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
    reachDue(frame, sampleRate);
    if (frame >= end) break;

    const AutomationEvent* next = pending_.empty() ? nullptr : &pending_.front();
    const Frame runEnd = next ? std::min(frameAtOrAfter(next->time, sampleRate), end) : end;
    float* dst = out + (frame - first);
    const std::size_t n = static_cast<std::size_t>(runEnd - frame);

    if (next && next->type == AutomationEvent::Type::LinearRamp) {
      // Straight line from the previous event to the ramp's end. After a target curve that was
      // already under way when the ramp was added, the line starts from that curve at that time.
      double t0 = lastEventTime_, v0 = lastEventValue_;
      if (curve_ == Curve::Target && targetStart_ < next->insertedAt) {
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
      // The distance to the target: carried on from the last run when this one follows it, else
      // from the closed form.
      const double distance = targetDistanceAt(frame, sampleRate);
      if (settled(distance, target_)) {
        curve_ = Curve::Constant;
        constant_ = target_;
        continue;
      }
      if (targetDecayRate_ != sampleRate) {
        targetDecay_ = std::exp(-1.0 / (sampleRate * timeConstant_));
        targetDecayRate_ = sampleRate;
      }
      const double after = approachTarget(target_, distance, targetDecay_, dst, n);
      targetNextFrame_ = frame + static_cast<Frame>(n);
      targetNextDistance_ = after;
      noteRun(dst, n);
    } else {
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
