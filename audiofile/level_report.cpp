/*
 * Turns a linear peak and a count of samples into one line of text.
 */
#include "audiofile/level_report.h"

#include <cmath>
#include <cstdio>

namespace kelvane::cli {

std::string decibels(double amplitude) {
  // Written as a negation so that NaN ends here too, not only zero and negatives.
  if (!(amplitude > 0)) return "-inf";
  char text[32];
  // An amplitude of 0.5 is 20 * log10(0.5) = -6.02, printed "-6.0".
  std::snprintf(text, sizeof text, "%+.1f", 20 * std::log10(amplitude));
  return text;
}

std::string levelReport(float peak, std::uint64_t beyondFullScale, bool clips) {
  std::string report = "peak " + decibels(peak) + " dBFS";
  if (peak == 0) report += " (silence)";
  if (beyondFullScale == 0) return report + ", no samples clipped";
  const std::string count = std::to_string(beyondFullScale) + (beyondFullScale == 1 ? " sample" : " samples");
  return report + ", " + count +
         (clips ? " clipped to full scale" : " above full scale, kept as they are (a player may clip them)");
}

}  // namespace kelvane::cli
