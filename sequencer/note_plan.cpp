/*
 * Walks the note list once to settle which notes are built and which closed hats cut which open
 * hats, before any sorting by time can disturb list order; chokesOf then looks the cuts up by open
 * hat.
 */
#include "sequencer/note_plan.h"

#include <algorithm>
#include <optional>

namespace kelvane::sequencer {

namespace {
bool heard(const RenderEvent& event) { return sounds(event.p.level.value_or(RENDER_DEFAULTS.level), event.gain); }
}  // namespace

std::span<const std::pair<std::uint32_t, double>> NotePlan::chokesOf(std::uint32_t index) const {
  // Only the index is compared, so the 0.0 is filler; the binary search relies on planNotes
  // leaving `chokes` sorted by index.
  const auto [from, to] = std::equal_range(chokes.begin(), chokes.end(), std::pair{index, 0.0},
                                           [](const auto& a, const auto& b) { return a.first < b.first; });
  return {from, to};
}

NotePlan planNotes(const std::vector<RenderEvent>& events, double duration, bool everyNote) {
  NotePlan plan;
  std::optional<std::uint32_t> lastOpenHat;
  for (std::uint32_t i = 0; i < events.size(); ++i) {
    const RenderEvent& event = events[i];
    // Set even for an open hat past the end, and not cleared by a closed hat, so several closed
    // hats in a row each cut the same open hat.
    if (event.voice == "OH" && heard(event)) lastOpenHat = i;
    // A choke from the end on changes nothing that is rendered.
    if (event.voice == "CH" && heard(event) && lastOpenHat && (everyNote || event.time < duration))
      plan.chokes.emplace_back(*lastOpenHat, event.time);
    if (everyNote || event.time < duration) plan.order.push_back(i);
  }
  // Counts only the notes kept, so exactly 20000 are still built whole. A NaN time fails `<` above
  // and never reaches the sort.
  plan.asTheRenderGoes = !everyNote && plan.order.size() > kNotesBuiltWhole;
  if (plan.asTheRenderGoes)
    std::stable_sort(plan.order.begin(), plan.order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return events[a].time < events[b].time; });
  // Already in list order; sorted by open hat, keeping that order within each.
  std::stable_sort(plan.chokes.begin(), plan.chokes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return plan;
}

}  // namespace kelvane::sequencer
