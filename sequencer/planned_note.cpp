#include "sequencer/planned_note.h"

#include <algorithm>

namespace kelvane::sequencer {

void NoteSource::seek(std::size_t) { throw std::logic_error("NoteSource::seek: this source comes in time order"); }

namespace {
constexpr double kNone = std::numeric_limits<double>::infinity();
}

ListNotes::ListNotes(const std::vector<RenderEvent>& events, const NotePlan& plan)
    : events_(events), plan_(plan), earliestFrom_(plan.order.size() + 1, kNone) {
  for (std::size_t i = plan.order.size(); i-- > 0;) {
    const double time = events[plan.order[i]].time;
    // A later time before this one (or a time that is no number, which orders nothing).
    if (!(time <= earliestFrom_[i + 1])) outOfTimeOrder_ = plan.order.size() <= kNotesReplayed;
    earliestFrom_[i] = std::min(earliestFrom_[i + 1], time);
  }
}

void ListNotes::seek(std::size_t position) { position_ = std::min(position, plan_.order.size()); }

const PlannedNote* ListNotes::next() {
  if (position_ == plan_.order.size()) return nullptr;
  const std::uint32_t index = plan_.order[position_++];
  const RenderEvent& event = events_[index];
  current_ = {.instrument = instrumentOf(event.voice),
              .voice = event.voice,
              .time = event.time,
              .params = withDefaults(event.p),
              .gain = event.gain,
              .chokes = {},
              .listIndex = index};
  for (const auto& [openHat, time] : plan_.chokesOf(index)) current_.chokes.push_back(time);
  return &current_;
}

double ListNotes::earliestToCome() const { return earliestFrom_[position_]; }

SongNotes::SongNotes(const Song& song, double stepsEnd) : song_(song), stepsEnd_(stepsEnd) {}

bool SongNotes::readStep() {
  if (!(cursor_.time < stepsEnd_)) return false;
  const double stepTime = cursor_.time;
  sequencer::readStep(song_, cursor_, [&](const StepNote& note) {
    const double time = stepTime + note.delay;
    const bool heard = sounds(note.params.level, note.gain);
    if (heard && note.instrument == "CH" && choosableOpen_)
      queue_[*choosableOpen_ - firstInQueue_].chokes.push_back(time);
    queue_.push_back({.instrument = note.instrument,
                      .voice = note.voice,
                      .time = time,
                      .params = note.params,
                      .gain = note.gain,
                      .chokes = {},
                      .listIndex = {}});
    if (heard && note.instrument == "OH") choosableOpen_ = firstInQueue_ + queue_.size() - 1;
  });
  // Closed hats from here on come too late to matter to the open hat.
  if (choosableOpen_ && cursor_.time >= queue_[*choosableOpen_ - firstInQueue_].time + kChokeReach)
    choosableOpen_.reset();
  return true;
}

// The note at the front is complete unless it is the open hat that later closed hats may still cut.
bool SongNotes::ready() const { return !queue_.empty() && choosableOpen_ != firstInQueue_; }

const PlannedNote* SongNotes::next() {
  while (!ready()) {
    if (!readStep()) {
      choosableOpen_.reset();  // the song has ended: nothing more can cut it
      if (queue_.empty()) return nullptr;
    }
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  ++firstInQueue_;
  return &current_;
}

double SongNotes::earliestToCome() const {
  if (!queue_.empty()) return queue_.front().time;
  return cursor_.time < stepsEnd_ ? cursor_.time : kNone;
}

}  // namespace kelvane::sequencer
