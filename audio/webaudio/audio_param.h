#pragma once
// The control-side face of an automatable value (W3C Web Audio AudioParam). Checks every call
// and forwards the event to the render side's timeline.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/render/automation_timeline.h"

namespace kelvane::audio {

namespace detail {
class Engine;
}

class AudioParam {
 public:
  AudioParam(std::shared_ptr<detail::Engine> engine, AutomationTimeline* timeline, std::string name,
             float defaultValue, float initialValue);
  AudioParam(const AudioParam&) = delete;
  AudioParam& operator=(const AudioParam&) = delete;

  // The value before any event (`param.value = v`); with events present it sets the value from now on.
  float value() const { return value_; }
  void setValue(float value);
  float defaultValue() const { return defaultValue_; }

  AudioParam& setValueAtTime(float value, double startTime);
  AudioParam& linearRampToValueAtTime(float value, double endTime);
  AudioParam& setTargetAtTime(float target, double startTime, double timeConstant);
  AudioParam& cancelScheduledValues(double cancelTime);

 private:
  void schedule(const AutomationEvent& event);
  void checkValue(const char* method, float value) const;
  void checkTime(const char* method, const char* what, double time) const;

  std::shared_ptr<detail::Engine> engine_;
  AutomationTimeline* timeline_;  // render side; lives as long as the node that owns both
  std::string name_;
  float defaultValue_;
  float value_;
  bool hasEvents_ = false;
  std::uint64_t eventsSent_ = 0;
  std::size_t capacity_ = 0;  // of the render side's event storage
};

}  // namespace kelvane::audio
