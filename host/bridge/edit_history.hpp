#pragma once
// Undo and redo of the song's edits: the song and master volume as they were before each edit,
// with a label that says what the edit changed ("Step 5 of BD"). Lives beside the live song, so a
// page that reloads keeps it. Each state of the song gets an id, so the File menu can tell when
// undoing has brought the song back to the state it last saved.
#include "sequencer/song.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kelvane::bridge {

struct SongState {
  sequencer::Song song;
  double masterVolume = 0;
};

class EditHistory {
 public:
  using Clock = std::chrono::steady_clock;
  // Steps kept; the oldest go first. A song is a few kilobytes, so this bounds the memory.
  static constexpr std::size_t kMaxSteps = 1000;
  // Edits of one control this close together are one step: a drag, or a run of key presses.
  static constexpr Clock::duration kCoalesceWithin = std::chrono::seconds(1);

  // Call before applying an edit, with the state it is about to change. `control` names the knob
  // or fader for edits that come in runs ("setKnob BD level"); empty for those that never merge
  // (steps, switches, paste). Forgets what could be redone.
  void record(const SongState& before, std::string label, std::string control, Clock::time_point now);

  // The state to go back (or forward) to, given the state now; nothing when there is none.
  std::optional<SongState> undo(SongState current);
  std::optional<SongState> redo(SongState current);

  // What the next undo or redo would change, or empty.
  std::string undoLabel() const { return undo_.empty() ? std::string() : undo_.back().label; }
  std::string redoLabel() const { return redo_.empty() ? std::string() : redo_.back().label; }
  std::size_t undoSteps() const { return undo_.size(); }

  // Forgets every step (a song opened, New); the song takes a new state id.
  void clear();
  // Equal for equal places in the history: changes with every edit, and undo / redo restore it.
  std::uint64_t stateId() const { return stateId_; }

 private:
  struct Step {
    SongState state;  // on the undo list the state before the edit; on the redo list the one after
    std::string label;
    std::string control;
    Clock::time_point at;
    std::uint64_t stateId;  // the id `state` had
  };
  std::deque<Step> undo_;
  std::deque<Step> redo_;
  std::optional<SongState> move(std::deque<Step>& from, std::deque<Step>& to, SongState current);
  std::uint64_t stateId_ = 0;
  std::uint64_t lastId_ = 0;
  // The id the song had right after the undo list's last step was recorded or extended: a run of
  // edits merges only while the song is still there.
  std::uint64_t afterLast_ = 0;
};

}  // namespace kelvane::bridge
