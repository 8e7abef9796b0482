#pragma once
// The knob settings of one instrument, each meant to lie between 0 and 1 (voices use them
// unclamped). `level` has no default: a default-made record's level is NaN ("absent"), which makes
// the note fail at its first envelope. The other knobs are 0.5 unless set.
#include <limits>

namespace kelvane::audio {

struct VoiceParams {
  double level = std::numeric_limits<double>::quiet_NaN();
  double tone = 0.5;
  double decay = 0.5;
  double snappy = 0.5;
  double tuning = 0.5;
};

}  // namespace kelvane::audio
