/*
 * Checks that equal biquad coefficients give the same shared filter object and different ones
 * another, and that the shared filter matches, byte for byte, one built directly.
 */
#include "audio/dsp/shared_biquad_filters.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvane::audio {
namespace {

TEST(SharedBiquadFilters, OneCopyPerSetOfCoefficientsTheSameAsItsOwn) {
  const BiquadCoefficients high = biquadCoefficients(BiquadFilterType::Highpass, 3000, 1, 48000);
  const BiquadCoefficients band = biquadCoefficients(BiquadFilterType::Bandpass, 3500, 1, 48000);
  const BiquadFilter* first = sharedBiquadFilter(high);
  // Stops here on null, which memcmp below must not be given.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sharedBiquadFilter(high), first);
  EXPECT_NE(sharedBiquadFilter(band), first);
  const BiquadFilter own = biquadFilterFor(high);
  EXPECT_EQ(std::memcmp(first, &own, sizeof own), 0);
}

}  // namespace
}  // namespace kelvane::audio
