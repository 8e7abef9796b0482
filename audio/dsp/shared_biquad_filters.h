#pragma once
// One BiquadFilter per set of coefficients, shared by every filter node that uses it. A drum voice's
// filters are made with the same settings note after note (a long cymbal overlaps itself dozens of
// times), and each BiquadFilter is over 500 bytes: shared, the render thread reads one copy instead
// of one per note, and a new note's filter costs a lookup instead of working its block form out.
#include "audio/dsp/biquad_coefficients.h"
#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

// biquadFilterFor(c), made once per process and kept for its life. nullptr once this many sets are
// kept (a tone swept note by note makes a new set each time): the caller then makes its own.
// Off the render thread only: it allocates and locks.
inline constexpr std::size_t kMostSharedBiquadFilters = 256;
const BiquadFilter* sharedBiquadFilter(const BiquadCoefficients& c);

}  // namespace kelvane::audio
