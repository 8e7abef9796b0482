// The undo history's memory when full, and the time one edit takes to record: a thousand steps
// of the demonstration song, then ten thousand more (the oldest go), with resident memory after
// each. Prints the figures; judges nothing.
#include "bench/resident_memory.h"
#include "host/bridge/edit_history.hpp"

#include <chrono>
#include <cstdio>

int main() {
  using kelvane::bridge::EditHistory;
  using kelvane::bridge::SongState;
  SongState state{kelvane::sequencer::demoSong(), 0.8};
  EditHistory history;
  const double before = kelvane::bench::residentMiB();
  auto at = EditHistory::Clock::time_point{};
  auto record = [&](int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      state.song.patterns[0]["BD"][static_cast<std::size_t>(i % 16)] ^= true;
      history.record(state, "Step", "", at += std::chrono::seconds(2));
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
  };
  const double firstMicros = record(static_cast<int>(EditHistory::kMaxSteps));
  const double full = kelvane::bench::residentMiB();
  const double moreMicros = record(10000);
  const double after = kelvane::bench::residentMiB();
  std::printf("undo history of %zu steps: %.2f MiB resident (%.1f KiB a step); after 10000 more: %.2f MiB\n",
              history.undoSteps(), full - before, (full - before) * 1024 / static_cast<double>(history.undoSteps()),
              after - before);
  std::printf("recording one edit: %.2f us while filling, %.2f us once full\n", firstMicros, moreMicros);
}
