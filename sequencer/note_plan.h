#pragma once
// The order in which a streamed render builds a note list. A long list is built by start time, a
// little ahead of the block being rendered, so memory holds the notes sounding now and not the
// whole list; a shorter one is built whole before rendering, in list order, which renders faster
// (its nodes lie together in memory) and draws its random numbers as an in-memory render does.
// Notes that start at or after the end are left out either way: they add nothing.
//
// The hi-hat choke keeps its list-order meaning: a closed hat cuts the open hat listed last
// before it, whatever their times, and even when that open hat is left out (then it cuts nothing).
// The chokes are worked out from the list first and applied to each open hat as it is built.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sequencer/offline_render.h"

namespace kelvane::sequencer {

// Lists with more notes than this (before the end) are built as the render goes.
inline constexpr std::size_t kNotesBuiltWhole = 20000;

struct NotePlan {
  // Indices into the list, in the order they are built: list order, or by time (list order among
  // equal times) for a list built as the render goes.
  std::vector<std::uint32_t> order;
  bool asTheRenderGoes = false;
  // (open hat's index, closed hat's time), by open hat and then in list order.
  std::vector<std::pair<std::uint32_t, double>> chokes;

  // The times at which the closed hats cut the open hat at `index`, in list order.
  std::span<const std::pair<std::uint32_t, double>> chokesOf(std::uint32_t index) const;
};

// `everyNote`: every note, in list order, whatever its time (and its chokes, whenever they fall).
// Whether playVoice builds anything for a note of this level and gain (a silent note neither
// chokes nor is choked).
inline bool sounds(double level, double gain) { return level * level * gain > 0; }

NotePlan planNotes(const std::vector<RenderEvent>& events, double duration, bool everyNote = false);

}  // namespace kelvane::sequencer
