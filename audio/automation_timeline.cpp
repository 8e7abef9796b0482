/*
 * Turns scheduled parameter events into one value per frame. Events wait in pending_, sorted by
 * time, until render reaches their frame; reach then folds each into the current curve, either a
 * constant or an exponential approach to a target. The time and value of the last event are kept
 * beside it as the start of a following linear ramp. Reached events are gone, so frames have to be
 * rendered in forward order.
 */
#include "audio/automation_timeline.h"

#include <algorithm>
#include <cmath>

namespace kelvane::audio {

namespace {
// Below this distance from its target an exponential approach is indistinguishable from
// the target in float32, so it is treated as settled (which lets nodes take their fast paths).
bool settled(double distance, double target) {
  // The tolerance is absolute for targets up to 1 in magnitude and relative above: 1e-9 for a
  // target of 0.5, 2e-6 for 2000.
  return std::abs(distance) <= 1e-9 * std::max(1.0, std::abs(target));
}
}  // namespace

AutomationTimeline::AutomationTimeline(float initialValue)
    : constant_(initialValue), lastEventValue_(initialValue) {
  pending_.reserve(16);
}

void AutomationTimeline::setIntrinsicValue(float value) {
  // Once an event is waiting or has been reached, the schedule owns the value and this call
  // changes nothing.
  if (!anyEventReached_ && pending_.empty()) {
    curve_ = Curve::Constant;
    constant_ = value;
    lastEventValue_ = value;
  }
}

void AutomationTimeline::insert(const AutomationEvent& event) {
  // upper_bound places an event after those of equal time, so events at the same time take effect
  // in the order they were inserted.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), event.time,
                             [](double t, const AutomationEvent& e) { return t < e.time; });
  pending_.insert(at, event);
}

void AutomationTimeline::cancelScheduledValues(double time) {
  // lower_bound makes the cut inclusive: an event exactly at `time` goes too. The curve set by
  // events already reached stays.
  auto from = std::lower_bound(pending_.begin(), pending_.end(), time,
                               [](const AutomationEvent& e, double t) { return e.time < t; });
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
      // Read from the old curve before its fields are overwritten, so the new approach starts
      // where the old one had got to.
      const double from = curveValueAt(event.time);
      // Dividing by a zero time constant must be avoided, so the value jumps straight to the
      // target.
      if (event.timeConstant <= 0) {
        curve_ = Curve::Constant;
        constant_ = event.value;
      } else {
        curve_ = Curve::Target;
        target_ = event.value;
        targetStart_ = event.time;
        targetFrom_ = from;
        timeConstant_ = event.timeConstant;
      }
      // A ramp that follows starts its line from the value at this event's time, not from the
      // target.
      lastEventValue_ = from;
      break;
    }
  }
  lastEventTime_ = event.time;
}

// Splits the block into runs, each under one curve: an event that first governs at frame 48 of 128
// gives runs 0 to 47 and 48 to 127. Returns true if all frames hold the same value; a count of 0
// writes nothing and returns true.
bool AutomationTimeline::render(Frame first, std::size_t count, double sampleRate, float* out) {
  const Frame end = first + static_cast<Frame>(count);
  Frame frame = first;
  bool constant = true;
  bool wroteAny = false;
  auto noteValue = [&](float v) {
    if (wroteAny && v != out[0]) constant = false;
    wroteAny = true;
  };

  while (true) {
    // An event governs from its own frame on: reach every event due by now, in order.
    while (!pending_.empty() && frameAtOrAfter(pending_.front().time, sampleRate) <= frame) {
      const AutomationEvent event = pending_.front();
      pending_.erase(pending_.begin());
      reach(event);
    }
    // Tested after the loop above, so an event due exactly at `end` is already reached and governs
    // the next block.
    if (frame >= end) break;

    const AutomationEvent* next = pending_.empty() ? nullptr : &pending_.front();
    const Frame runEnd = next ? std::min(frameAtOrAfter(next->time, sampleRate), end) : end;
    float* dst = out + (frame - first);
    const std::size_t n = static_cast<std::size_t>(runEnd - frame);

    if (next && next->type == AutomationEvent::Type::LinearRamp) {
      // Straight line from the previous event to the ramp's end.
      const double t0 = lastEventTime_, v0 = lastEventValue_;
      // From 0 at 1 s to 1 at 1.5 s the slope is 2, so the frame at 1.25 s gets 0.5.
      const double slope = (next->value - v0) / (next->time - t0);
      for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(frame + static_cast<Frame>(i)) / sampleRate;
        dst[i] = static_cast<float>(v0 + slope * (t - t0));
        noteValue(dst[i]);
      }
    } else if (curve_ == Curve::Target) {
      const double t = static_cast<double>(frame) / sampleRate;
      double distance = (targetFrom_ - target_) * std::exp(-(t - targetStart_) / timeConstant_);
      if (settled(distance, target_)) {
        curve_ = Curve::Constant;
        constant_ = target_;
        // Goes round again at the same frame, which now takes the constant branch and its
        // one-value shortcut.
        continue;
      }
      const double decay = std::exp(-1.0 / (sampleRate * timeConstant_));
      for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<float>(target_ + distance);
        distance *= decay;
      }
      // An unsettled approach moves every frame: no need to compare each value.
      noteValue(dst[0]);
      // The approach moves in one direction only, so equal first and last values mean that all
      // between are equal.
      if (n > 1 && dst[n - 1] != dst[0]) constant = false;
    } else {
      const float v = static_cast<float>(constant_);
      // A value that holds for the whole block needs only out[0] (see render's contract).
      if (frame == first && runEnd == end) {
        out[0] = v;
        return true;
      }
      std::fill(dst, dst + n, v);
      noteValue(v);
    }
    frame = runEnd;
  }
  return constant;
}

// Reaches events just as render does, so asking for a later frame moves the timeline on for good.
float AutomationTimeline::valueAt(Frame frame, double sampleRate) {
  float v;
  render(frame, 1, sampleRate, &v);
  return v;
}

}  // namespace kelvane::audio
