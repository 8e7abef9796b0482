#pragma once
// Placeholder wave tables until the band-limited tables land: one table per wave, read with
// linear interpolation.
#include <memory>
#include <span>
#include <vector>

namespace kelvane::audio {

class PeriodicWave {
 public:
  static std::shared_ptr<const PeriodicWave> create(float sampleRate, std::span<const float> real,
                                                    std::span<const float> imag, bool disableNormalization);
  static std::shared_ptr<const PeriodicWave> createSine(float sampleRate);
  static std::shared_ptr<const PeriodicWave> createSquare(float sampleRate);

  struct Tables {
    const float* lower;
    const float* higher;
    float higherWeight;
  };
  Tables tablesFor(float fundamentalHz) const;
  float sampleAt(const Tables& tables, double phaseCycles) const;
  unsigned tableSize() const { return static_cast<unsigned>(table_.size()); }

 private:
  std::vector<float> table_;
};

}  // namespace kelvane::audio
