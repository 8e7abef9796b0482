#pragma once
// The frequencies of the metallic bank: the defaults, and the one changeable list a program shares
// between its contexts.
#include <array>
#include <span>
#include <utility>
#include <vector>

namespace kelvane::audio {

// Default frequencies of the metallic bank, in Hz: what the banks of a context handed no list read.
inline constexpr std::array<double, 6> METAL_HZ = {205.3, 304.4, 369.6, 522.7, 540, 800};

// The program's metal list, starting as METAL_HZ. Whoever owns it hands it on: a context that
// follows it (followMetalList) reads it at every bank, so a change reaches every later hi-hat and
// cymbal; a render takes a snapshot (useMetalHz) when it is asked for, so later changes do not
// reach it. Read and replaced on the control thread only: nothing here is shared with a worker.
class MetalList {
 public:
  std::span<const double> frequencies() const { return frequencies_; }
  void replace(std::vector<double> frequencies) { frequencies_ = std::move(frequencies); }
  std::vector<double> snapshot() const { return frequencies_; }

 private:
  std::vector<double> frequencies_{METAL_HZ.begin(), METAL_HZ.end()};
};

}  // namespace kelvane::audio
