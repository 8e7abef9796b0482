#pragma once
// A periodic waveform at `frequency` (W3C Web Audio OscillatorNode): "sine", "square",
// "sawtooth", "triangle", or a custom wave set with setPeriodicWave().
#include <memory>
#include <string_view>

#include "audio/webaudio/audio_node.h"
#include "audio/webaudio/audio_param.h"

namespace kelvane::audio {

class PeriodicWave;
namespace render {
class OscillatorRender;
}

enum class OscillatorType { Sine, Square, Sawtooth, Triangle, Custom };

// "sine", "square", "sawtooth" or "triangle"; anything else is a TypeError naming the value ("custom" comes only from
// setPeriodicWave, as the standard says).
OscillatorType oscillatorTypeFromString(std::string_view name);

struct OscillatorOptions {
  OscillatorType type = OscillatorType::Sine;
  float frequency = 440;
  std::shared_ptr<const PeriodicWave> periodicWave;  // makes the type Custom
};

class OscillatorNode : public AudioScheduledSourceNode {
 public:
  OscillatorNode(BaseAudioContext& context, const OscillatorOptions& options);

  OscillatorType type() const { return type_; }
  void setType(OscillatorType type);
  void setPeriodicWave(std::shared_ptr<const PeriodicWave> wave);
  AudioParam& frequency() { return frequency_; }

 private:
  OscillatorNode(BaseAudioContext& context, render::OscillatorRender* renderNode, const OscillatorOptions& options);
  void sendWave(std::shared_ptr<const PeriodicWave> wave);
  render::OscillatorRender* render_;
  float sampleRate_;
  OscillatorType type_;
  AudioParam frequency_;
};

}  // namespace kelvane::audio
