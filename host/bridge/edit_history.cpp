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

std::optional<SongState> EditHistory::undo(SongState current) {
  if (undo_.empty()) return std::nullopt;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  SongState back = std::move(step.state);
  const std::uint64_t backId = step.stateId;
  step.state = std::move(current);
  step.stateId = stateId_;
  redo_.push_back(std::move(step));
  stateId_ = backId;
  return back;
}

std::optional<SongState> EditHistory::redo(SongState current) {
  if (redo_.empty()) return std::nullopt;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  SongState forward = std::move(step.state);
  const std::uint64_t forwardId = step.stateId;
  step.state = std::move(current);
  step.stateId = stateId_;
  step.control.clear();  // a step redone never merges with the next edit
  undo_.push_back(std::move(step));
  stateId_ = forwardId;
  return forward;
}

void EditHistory::clear() {
  undo_.clear();
  redo_.clear();
  stateId_ = ++lastId_;
}

}  // namespace kelvane::bridge
