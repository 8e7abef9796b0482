/*
 * Turns the ignored-input list into warning text, at most one line per kind. A kind with no entry
 * adds nothing, so empty input gives an empty result. Three kinds join their places into one
 * capped list, while the other two report their first entry alone. The order of the checks is the
 * order of the lines.
 */
#include "sequencer/ignored_input_warnings.h"


namespace kelvane::sequencer {

namespace {

using sequencer::IgnoredInput;
using sequencer::IgnoredKind;

// Must not exceed the number kept: showing 10 with 8 kept would turn a remainder of 4 into "2
// more".
constexpr std::size_t kPlacesShown = sequencer::kIgnoredPlacesKept;

// The places of one kind, as "a, b, c and 4 more"; `withValue` adds each one's text.
std::string places(const sequencer::IgnoredInputs& all, IgnoredKind kind, bool withValue) {
  std::string list;
  std::size_t n = 0;
  for (const IgnoredInput& input : all) {
    if (input.kind != kind) continue;
    if (n++ < kPlacesShown) {
      list += (list.empty() ? "" : ", ") + input.place;
      if (withValue) list += " \"" + input.value + "\"";
    }
    // Counts places that have no entry of their own: 8 entries, the last with more = 4, give n =
    // 12 and the ending " and 4 more".
    n += input.more;
  }
  if (n > kPlacesShown) list += " and " + std::to_string(n - kPlacesShown) + " more";
  return list;
}

// Null when the kind is absent; otherwise points into `all`, so it is valid only while that vector
// is unchanged.
const IgnoredInput* first(const sequencer::IgnoredInputs& all, IgnoredKind kind) {
  for (const IgnoredInput& input : all)
    if (input.kind == kind) return &input;
  return nullptr;
}

}  // namespace

std::vector<std::string> ignoredInputWarnings(const sequencer::IgnoredInputs& ignored) {
  std::vector<std::string> lines;
  if (first(ignored, IgnoredKind::UnknownKey))
    lines.push_back("ignored unknown keys: " + places(ignored, IgnoredKind::UnknownKey, false) +
                    " (kelvane render --help lists the keys)");
  if (first(ignored, IgnoredKind::UnknownVoice))
    lines.push_back("notes with an unknown voice code add nothing: " + places(ignored, IgnoredKind::UnknownVoice, true) +
                    " (voice codes: BD SD LT MT HT RS CP CB CY OH CH and the alternate voices LC MC HC CL MA)");
  if (first(ignored, IgnoredKind::AltWithoutAlternateVoice))
    lines.push_back("alternate-voice switches that change nothing: " +
                    places(ignored, IgnoredKind::AltWithoutAlternateVoice, false) +
                    " (only LT MT HT RS CP have an alternate voice)");
  if (const IgnoredInput* variation = first(ignored, IgnoredKind::UnknownVariation))
    lines.push_back(variation->place + " \"" + variation->value + "\" is not \"A\", \"AB\" or \"B\": it plays as \"A\"");
  // For this kind `value` is worded as the pattern count, not as ignored text.
  if (const IgnoredInput* patterns = first(ignored, IgnoredKind::ExtraPattern))
    lines.push_back(patterns->place + " holds " + patterns->value +
                    " patterns: only the first two (A and B) are played, the rest are ignored");
  return lines;
}

}  // namespace kelvane::sequencer
