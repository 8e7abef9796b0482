// Whole voices through the engine on each SIMD path this processor runs agree with the same notes
// on the portable path to within 1e-6 per sample (same random seed).
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "audio/dsp/simd_path.h"
#include "instruments/random_source.h"
#include "instruments/voices.h"
#include "tests/instruments/render_probe.h"

namespace kelvane::audio {
namespace {

std::vector<float> seededNotes(SimdPath path, const char* voice) {
  useSimdPath(path);
  return testing::renderOffline(
      1.5,
      [&](OfflineAudioContext& ctx) {
        playVoice(ctx, ctx.destination(), voice, 0.01, {.level = 1, .tone = 0.7, .decay = 0.8});
        playVoice(ctx, ctx.destination(), voice, 0.2503, {.level = 0.6, .tuning = 0.3}, 1.4);
      },
      3);
}

TEST(SimdPaths, EveryVoiceAgreesWithThePortablePath) {
  const SimdPath active = activeSimdPath();
  const char* const voices[] = {"CY", "OH", "CH", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB",
                                "LC", "MC", "HC", "CL", "MA"};
  for (const char* voice : voices) {
    const std::vector<float> portable = seededNotes(SimdPath::Portable, voice);
    for (const SimdPath path : availableSimdPaths()) {
      const std::vector<float> wide = seededNotes(path, voice);
      ASSERT_EQ(wide.size(), portable.size());
      double worst = 0;
      for (std::size_t i = 0; i < wide.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(wide[i]) - portable[i]));
      EXPECT_LE(worst, 1e-6) << voice << " on " << toString(path);
    }
  }
  useSimdPath(active);
}

}  // namespace
}  // namespace kelvane::audio
