/*
 * Checks parameter calls and posts them to the render side's timeline. Until the first event,
 * setValue() replaces the timeline's intrinsic value; after that it becomes an event at the
 * current time. The three event methods all end in schedule(), which compares the events sent with
 * those the timeline reports done to decide whether its storage must grow. hasEvents_ is never
 * cleared, so this change of route is permanent.
 */
#include "audio/webaudio/audio_param.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "audio/render/engine.h"
#include "audio/webaudio/errors.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {

AudioParam::AudioParam(std::shared_ptr<detail::Engine> engine, AutomationTimeline* timeline,
                       std::string name, float defaultValue, float initialValue)
    : engine_(std::move(engine)),
      timeline_(timeline),
      name_(std::move(name)),
      defaultValue_(defaultValue),
      value_(initialValue) {}

void AudioParam::checkValue(const char* method, float value) const {
  if (!std::isfinite(value)) {
    std::ostringstream m;
    m << name_ << "." << method << ": the value must be a finite number (got " << value << ")";
    throw TypeError(m.str());
  }
}

void AudioParam::checkTime(const char* method, const char* what, double time) const {
  // NaN fails this test too, so it reaches the TypeError below; a time of 0 passes.
  if (std::isfinite(time) && time >= 0) return;  // the usual case: no message to make
  std::ostringstream m;
  if (!std::isfinite(time)) {
    m << name_ << "." << method << ": " << what << " must be a finite number (got " << time << ")";
    throw TypeError(m.str());
  }
  if (time < 0) {
    m << name_ << "." << method << ": " << what << " must not be negative (got " << time << ")";
    throw RangeError(m.str());
  }
}

void AudioParam::setValue(float value) {
  checkValue("value", value);
  // Only setValue() updates value_; scheduled events leave it alone, so value() does not follow a
  // ramp.
  value_ = value;
  if (hasEvents_) {
    setValueAtTime(value, engine_->currentTime());
    return;
  }
  AutomationTimeline* timeline = timeline_;
  engine_->submit([timeline, value](render::Graph&) { timeline->setIntrinsicValue(value); });
}

namespace {
// New event storage on its way to the render side; comes back holding the old storage.
struct EventStorage final : render::Garbage {
  std::vector<AutomationEvent> events;
};
}  // namespace

void AudioParam::schedule(const AutomationEvent& event) {
  hasEvents_ = true;
  AutomationTimeline* timeline = timeline_;
  // Room is made here, on the control thread, so the render thread never allocates for an event.
  const std::uint64_t mayBePending = eventsSent_ - timeline->eventsDone();
  if (mayBePending + 1 > capacity_) {
    // Doubling keeps growth rare. The first event finds capacity 0 and makes room for 4; a fifth
    // with four still pending gives max(4, 2 * 5) = 10.
    capacity_ = std::max<std::size_t>(4, 2 * static_cast<std::size_t>(mayBePending + 1));
    auto* storage = new EventStorage;
    storage->events.reserve(capacity_);
    // Posted ahead of the event below, so the room is there when insert() runs. The old vector is
    // handed to retireLater() because freeing it is not the render thread's work.
    engine_->submit([timeline, storage](render::Graph& g) {
      timeline->adoptStorage(storage->events);
      g.retireLater(storage);
    });
  }
  ++eventsSent_;
  engine_->submit([timeline, event](render::Graph&) { timeline->insert(event); });
}

AudioParam& AudioParam::setValueAtTime(float value, double startTime) {
  checkValue("setValueAtTime", value);
  checkTime("setValueAtTime", "startTime", startTime);
  schedule({AutomationEvent::Type::SetValue, startTime, value, 0});
  return *this;
}

AudioParam& AudioParam::linearRampToValueAtTime(float value, double endTime) {
  checkValue("linearRampToValueAtTime", value);
  checkTime("linearRampToValueAtTime", "endTime", endTime);
  // A ramp with nothing before it starts from the current value at the current time.
  if (!hasEvents_) setValueAtTime(value_, engine_->currentTime());
  schedule({AutomationEvent::Type::LinearRamp, endTime, value, 0, engine_->currentTime()});
  return *this;
}

AudioParam& AudioParam::setTargetAtTime(float target, double startTime, double timeConstant) {
  checkValue("setTargetAtTime", target);
  checkTime("setTargetAtTime", "startTime", startTime);
  // The time constant follows the rule for times: 0 is accepted, a negative one is a RangeError.
  checkTime("setTargetAtTime", "timeConstant", timeConstant);
  schedule({AutomationEvent::Type::SetTarget, startTime, target, timeConstant});
  return *this;
}

AudioParam& AudioParam::cancelScheduledValues(double cancelTime) {
  checkTime("cancelScheduledValues", "cancelTime", cancelTime);
  AutomationTimeline* timeline = timeline_;
  // Neither hasEvents_ nor eventsSent_ is wound back here, so a later setValue() still posts an
  // event.
  engine_->submit([timeline, cancelTime](render::Graph&) { timeline->cancelScheduledValues(cancelTime); });
  return *this;
}

}  // namespace kelvane::audio
