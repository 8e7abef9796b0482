/*
 * Loads a browser reference case, a JSON description beside a file of raw floats, and measures a
 * rendering against it. loadVector takes the frame count and both tolerances from the description;
 * compare finds the largest error and the error energy relative to the reference;
 * expectWithinTolerance holds both figures to those tolerances.
 */
#include "tests/audio/dsp/webaudio_vectors.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kelvane::test {
namespace {

std::string vectorsDirectory() {
  // A variable set to an empty string counts as unset.
  if (const char* fromEnvironment = std::getenv("KELVANE_VECTORS_DIR"); fromEnvironment && *fromEnvironment) {
    return fromEnvironment;
  }
  return KELVANE_VECTORS_DIR;
}

}  // namespace

WebAudioVector loadVector(const std::string& name) {
  const std::string base = vectorsDirectory() + "/" + name;
  std::ifstream jsonFile(base + ".json");
  if (!jsonFile) throw std::runtime_error("cannot open reference case " + base + ".json");
  WebAudioVector vector;
  vector.name = name;
  vector.description = nlohmann::json::parse(jsonFile);
  // A missing key makes at() throw the JSON library's own exception, not std::runtime_error.
  vector.sampleRate = vector.description.at("sampleRate").get<float>();
  vector.maxAbsTolerance = vector.description.at("tolerance").at("maxAbs").get<double>();
  vector.errDbTolerance = vector.description.at("tolerance").at("errDb").get<double>();

  const auto frames = vector.description.at("frames").get<std::size_t>();
  std::ifstream samplesFile(base + ".f32", std::ios::binary);
  if (!samplesFile) throw std::runtime_error("cannot open reference samples " + base + ".f32");
  vector.samples.resize(frames);
  // The bytes go straight into the floats, so the file must be in the host's float format and byte
  // order.
  samplesFile.read(reinterpret_cast<char*>(vector.samples.data()),
                   static_cast<std::streamsize>(frames * sizeof(float)));
  if (samplesFile.gcount() != static_cast<std::streamsize>(frames * sizeof(float))) {
    throw std::runtime_error(base + ".f32 holds fewer than " + std::to_string(frames) + " samples");
  }
  return vector;
}

Difference compare(const std::vector<float>& rendered, const std::vector<float>& reference) {
  Difference difference;
  double errorEnergy = 0;
  double referenceEnergy = 0;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    const double error = static_cast<double>(rendered.at(k)) - reference[k];
    // Strictly greater, so the earliest of equal errors is kept.
    if (std::fabs(error) > difference.maxAbs) {
      difference.maxAbs = std::fabs(error);
      difference.worstFrame = k;
    }
    errorEnergy += error * error;
    referenceEnergy += static_cast<double>(reference[k]) * reference[k];
  }
  // Energies are squares, so 10 log10 here equals 20 log10 of the RMS ratio: an error a tenth of
  // the reference gives -20 dB. A silent reference gives -inf, leaving maxAbs to judge.
  difference.errDb = referenceEnergy > 0 ? 10 * std::log10(errorEnergy / referenceEnergy) : -INFINITY;
  return difference;
}

void expectWithinTolerance(const WebAudioVector& vector, const std::vector<float>& rendered) {
  // Leaves this function on a mismatch, before compare can index past the end of a shorter
  // rendering.
  ASSERT_EQ(rendered.size(), vector.samples.size()) << vector.name;
  const Difference difference = compare(rendered, vector.samples);
  std::cout << "[ figures  ] " << vector.name << ": maxAbs " << difference.maxAbs << " (frame "
            << difference.worstFrame << "), errDb " << difference.errDb << "\n";
  EXPECT_LE(difference.maxAbs, vector.maxAbsTolerance)
      << vector.name << " worst at frame " << difference.worstFrame << ": rendered "
      << rendered[difference.worstFrame] << ", reference " << vector.samples[difference.worstFrame];
  EXPECT_LE(difference.errDb, vector.errDbTolerance) << vector.name;
}

}  // namespace kelvane::test
