/*
 * Words the warning for a tempo the panel cannot show. The limits count as inside: 300 gives none,
 * 320 gives one that names 300.
 */
#include "cli/tempo_warning.h"

#include <algorithm>
#include <cstdio>

namespace kelvane::cli {

std::optional<std::string> tempoWarning(double bpm) {
  if (bpm >= kPanelSlowestBpm && bpm <= kPanelFastestBpm) return std::nullopt;
  char text[200];
  // The text spells out 30 to 300, so it must change along with the constants.
  std::snprintf(text, sizeof text,
                "song.bpm %g is outside the panel's 30 to 300: it plays at %g here, and the window opens it at %g",
                bpm, bpm, std::clamp(bpm, kPanelSlowestBpm, kPanelFastestBpm));
  return std::string(text);
}

}  // namespace kelvane::cli
