#pragma once
// The building blocks every instrument voice is made of. Each works on the context it is given
// (live or offline) with times in seconds on that context's clock, and returns the node through
// which the caller goes on. Sources are started and stopped here; gains and filters are released
// by the engine once the sources feeding them have stopped.
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "audio/webaudio/base_audio_context.h"
#include "audio/webaudio/connect_chain.h"
#include "instruments/metal_list.h"

namespace kelvane::audio {

// Q of a lowpass or highpass filter that has no resonance peak.
inline constexpr double DEFAULT_Q = std::numbers::sqrt2 / 2;

// Gives `context` a metal list of its own, read by its banks from then on (a snapshot: a render
// built on a worker never touches the program's list). Call it before the first note is built.
void useMetalHz(BaseAudioContext& context, std::vector<double> frequencies);

// Lets the banks of `context` read `list` as it stands at each note (the live context follows the
// program's list). `list` must outlive every note built on `context`.
void followMetalList(BaseAudioContext& context, const MetalList& list);

// The list the banks of `context` read when given none: the one it was handed last (its own, or
// the one it follows), or else METAL_HZ.
std::span<const double> metalHzOf(BaseAudioContext& context);

// How long before its time a note built into `context` may start a source: up to one period of
// the slowest frequency of a metallic bank (its list's, or the cowbell's). Periods that are not
// positive numbers are left out.
double startLead(BaseAudioContext& context);

enum class Waveform { Sine, Square, Cosine };

// A gain node, 0 until `time`, then `peak` decaying towards 0 with time constant `tau`
// (peak · e^(−(x − time)/tau)); connected into `destination`. The caller feeds its source into it.
std::shared_ptr<GainNode> decayGain(BaseAudioContext& context, const std::shared_ptr<AudioNode>& destination,
                                    double time, double peak, double tau);

// An unconnected biquad filter.
std::shared_ptr<BiquadFilterNode> makeFilter(BaseAudioContext& context, BiquadFilterType type, double frequency,
                                             double Q = DEFAULT_Q);

// An unconnected oscillator, started at `start` and stopped at `stop`. Cosine oscillators share
// one periodic wave per context.
std::shared_ptr<OscillatorNode> makeOscillator(BaseAudioContext& context, Waveform waveform, double frequency,
                                               double start, double stop);

// An unconnected looping source on the context's one-second noise buffer (uniform in [−1, 1),
// filled once per context), started at `start` from a random point of the buffer, stopped at `stop`.
// It reads whole frames of the buffer, so its noise is white wherever the start falls.
std::shared_ptr<AudioBufferSourceNode> makeNoise(BaseAudioContext& context, double start, double stop);

// The metallic bank: one square oscillator per frequency, each starting at a random point of its
// cycle, summed into a mix gain that fades in to 1/n over 1 ms from `start`. Returns the mix gain,
// unconnected. The first form uses the context's list (metalHzOf) as it stands at the call; an
// empty list fails.
std::shared_ptr<GainNode> metal(BaseAudioContext& context, double start, double stop);
std::shared_ptr<GainNode> metal(BaseAudioContext& context, double start, double stop,
                                std::span<const double> frequencies);

// A hi-hat: the context's bank (metalHzOf) through a 10 kHz bandpass and a 7 kHz highpass into a decay gain of
// peak 3·level, sounding for 8·tau. Returns that output gain, already connected into `destination`.
std::shared_ptr<GainNode> makeHat(BaseAudioContext& context, const std::shared_ptr<AudioNode>& destination,
                                  double start, double level, double tau);

}  // namespace kelvane::audio
