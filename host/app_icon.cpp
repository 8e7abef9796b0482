#include "host/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

struct Rgb {
  double r, g, b;
};

constexpr Rgb kBody{0.13, 0.12, 0.11};   // dark knob
constexpr Rgb kRing{0.93, 0.45, 0.13};   // orange rim
constexpr Rgb kPointer{0.95, 0.93, 0.88};

// Colour and coverage of one point of the unit square (centre 0.5, 0.5); alpha 0 outside.
std::pair<Rgb, double> shade(double x, double y) {
  const double dx = x - 0.5, dy = y - 0.5;
  const double r = std::hypot(dx, dy);
  if (r > 0.47) return {kBody, 0.0};
  if (r > 0.38) return {kRing, 1.0};
  // The pointer: a short bar from the centre towards eleven o'clock, as a set knob shows.
  const double angle = -2.4;  // radians from the positive x axis, screen y down
  const double ux = std::cos(angle), uy = std::sin(angle);
  const double along = dx * ux + dy * uy;
  const double across = std::abs(-dx * uy + dy * ux);
  if (along > 0.05 && along < 0.34 && across < 0.045) return {kPointer, 1.0};
  return {kBody, 1.0};
}

}  // namespace

std::vector<std::uint8_t> drawAppIcon(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  constexpr int kSamples = 4;  // per axis, for smooth edges
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const auto [colour, coverage] =
              shade((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
          r += colour.r * coverage;
          g += colour.g * coverage;
          b += colour.b * coverage;
          a += coverage;
        }
      }
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      const auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
      if (a > 0) {
        p[0] = channel(r / a);
        p[1] = channel(g / a);
        p[2] = channel(b / a);
      }
      p[3] = channel(a / (kSamples * kSamples));
    }
  }
  return pixels;
}

}  // namespace kelvane
