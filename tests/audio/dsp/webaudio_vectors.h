#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvane::test {

// One browser-rendered reference case: its graph description and its samples.
struct WebAudioVector {
  std::string name;
  nlohmann::json description;
  float sampleRate = 0;
  std::vector<float> samples;
  double maxAbsTolerance = 0;
  double errDbTolerance = 0;
};

// Loads NAME.json and NAME.f32 from the vectors directory (KELVANE_VECTORS_DIR in the environment,
// else the directory compiled in). Throws std::runtime_error with the path when a file is missing.
WebAudioVector loadVector(const std::string& name);

struct Difference {
  double maxAbs = 0;
  std::size_t worstFrame = 0;
  double errDb = 0;  // 20 log10(RMS(rendered - reference) / RMS(reference)); -inf when identical
};

Difference compare(const std::vector<float>& rendered, const std::vector<float>& reference);

// gtest assertions that `rendered` meets the case's tolerance; prints the figures either way.
void expectWithinTolerance(const WebAudioVector& vector, const std::vector<float>& rendered);

}  // namespace kelvane::test
