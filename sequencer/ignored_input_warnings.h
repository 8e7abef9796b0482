#pragma once
// Warnings for what a song or note list held that the rules read past: one line per kind, so a
// song with twenty unknown keys gets one line that names them, not twenty.
#include <string>
#include <vector>

#include "sequencer/ignored_input.h"

namespace kelvane::sequencer {

// The lines, without a program name or newline, in a fixed order of kinds.
std::vector<std::string> ignoredInputWarnings(const sequencer::IgnoredInputs& ignored);

}  // namespace kelvane::sequencer
