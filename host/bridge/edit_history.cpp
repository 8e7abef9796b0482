#include "host/bridge/edit_history.hpp"

#include <utility>

namespace kelvane::bridge {

void EditHistory::record(const SongState& before, std::string label, std::string control, Clock::time_point now) {
  redo_.clear();
  const bool merges = !control.empty() && !undo_.empty() && undo_.back().control == control &&
                      afterLast_ == stateId_ && now - undo_.back().at < kCoalesceWithin;
  if (merges) {
    undo_.back().at = now;
  } else {
    undo_.push_back({.state = before, .label = std::move(label), .control = std::move(control), .at = now,
                     .stateId = stateId_});
    if (undo_.size() > kMaxSteps) undo_.pop_front();
  }
  stateId_ = ++lastId_;
  afterLast_ = stateId_;
}

// Takes the last step of `from` back or forward: its state is returned, and `current` goes on
// `to` in its place, with the id the song has now.
std::optional<SongState> EditHistory::move(std::deque<Step>& from, std::deque<Step>& to, SongState current) {
  if (from.empty()) return std::nullopt;
  Step step = std::move(from.back());
  from.pop_back();
  SongState state = std::move(step.state);
  std::swap(stateId_, step.stateId);
  step.state = std::move(current);
  to.push_back(std::move(step));
  return state;
}

std::optional<SongState> EditHistory::undo(SongState current) { return move(undo_, redo_, std::move(current)); }

std::optional<SongState> EditHistory::redo(SongState current) {
  std::optional<SongState> forward = move(redo_, undo_, std::move(current));
  if (forward) undo_.back().control.clear();  // a step redone never merges with the next edit
  return forward;
}

void EditHistory::clear() {
  undo_.clear();
  redo_.clear();
  stateId_ = ++lastId_;
}

}  // namespace kelvane::bridge
