#pragma once
// How loud what was written is, in words: the peak in dBFS and the samples beyond full scale.
#include <cstdint>
#include <string>

namespace kelvane::cli {

// "-inf" for silence, else the level with its sign and one decimal ("-0.4", "+3.1").
std::string decibels(double amplitude);

// "peak -1.2 dBFS, no samples clipped"; "peak +3.1 dBFS, 1200 samples clipped to full scale" when
// the format `clips`; "..., 1200 samples above full scale, kept as they are" when it does not.
std::string levelReport(float peak, std::uint64_t beyondFullScale, bool clips);

}  // namespace kelvane::cli
