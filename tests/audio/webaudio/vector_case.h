#pragma once
// One conformance case: a small graph described in JSON, built with the engine and rendered.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvane::conformance {

struct Tolerance {
  double maxAbs = 0;
  double errDb = 0;
};

struct VectorCase {
  std::string name;
  nlohmann::json description;
  std::vector<float> expected;
  Tolerance tolerance;
};

// Reads NAME.json and NAME.f32; throws with the file and the problem when either is malformed.
VectorCase loadCase(const std::filesystem::path& json);
// Builds the case's graph in a new offline context and renders it.
std::vector<float> renderCase(const VectorCase& c);

struct Comparison {
  double maxAbs = 0;
  double errDb = 0;  // -inf when identical
  std::ptrdiff_t firstNotSilent = -1;  // a frame that is not 0 where the stored samples stay 0 to the end
  bool pass = false;
};
Comparison compare(const std::vector<float>& rendered, const VectorCase& c);

}  // namespace kelvane::conformance
