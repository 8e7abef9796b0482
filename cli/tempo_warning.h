#pragma once
// The tempo a song may have beyond the panel's knob: rendered and played as given, but said, since
// the window opens such a song at the nearest tempo it can show.
#include <optional>
#include <string>

namespace kelvane::cli {

inline constexpr double kPanelSlowestBpm = 30;
inline constexpr double kPanelFastestBpm = 300;

// The warning line (without a program name) for a bpm outside 30..300; none inside.
std::optional<std::string> tempoWarning(double bpm);

}  // namespace kelvane::cli
