#pragma once
// Notes ready to be built, one at a time, in the order their random draws are taken. A render
// cuts this stream into groups, builds each group into a context of its own and renders the
// groups side by side, so everything that couples one note to another is settled here first:
// the order (random draws), each note's time (a song's steps add up one at a time), and the
// closed hats that cut each open hat.
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "instruments/voice_params.h"
#include "sequencer/note_plan.h"
#include "sequencer/offline_render.h"
#include "sequencer/song.h"
#include "sequencer/step_scheduler.h"

namespace kelvane::sequencer {

struct PlannedNote {
  std::string_view instrument;  // its track ("LT"), or empty for a note-list voice that is no code
  std::string_view voice;       // what is built ("LC")
  double time = 0;
  VoiceParams params{};
  double gain = 1;
  std::vector<double> chokes{};             // for an open hat: when closed hats cut it, in order
  std::optional<std::uint32_t> listIndex{};  // its place in a note list, for messages
};

class NoteSource {
 public:
  virtual ~NoteSource() = default;
  // The next note, or null after the last. Valid until the next call.
  virtual const PlannedNote* next() = 0;
  // No note still to come starts before this time (infinity when none is left).
  virtual double earliestToCome() const = 0;
  // Whether a note may come after one that starts later: then a render that handed its mix on as
  // the notes come would hold it back until the last of them, so it plans the groups first and
  // builds each again when its time comes (see seek).
  virtual bool outOfTimeOrder() const { return false; }
  // Goes back, or on, to the note `position` notes after the first (0 is the first). For a source
  // out of time order only.
  virtual void seek(std::size_t position);
};

// A note list, in the order of its plan (see NotePlan), each open hat with its chokes.
class ListNotes final : public NoteSource {
 public:
  // A list out of time order is planned and built again by its times when it has at most this
  // many notes (the plan keeps 2.5 KiB per group); a longer one, which only a page's render
  // builds in list order, holds its mix until its last note as before, within the page's budget.
  static constexpr std::size_t kNotesReplayed = kNotesBuiltWhole;

  ListNotes(const std::vector<RenderEvent>& events, const NotePlan& plan);
  const PlannedNote* next() override;
  double earliestToCome() const override;
  bool outOfTimeOrder() const override { return outOfTimeOrder_; }
  void seek(std::size_t position) override;

 private:
  const std::vector<RenderEvent>& events_;
  const NotePlan& plan_;
  std::size_t position_ = 0;
  std::vector<double> earliestFrom_;  // the earliest time from each position of the plan on
  bool outOfTimeOrder_ = false;
  PlannedNote current_;
};

// A song's steps from step 0 at time 0, while they start before `stepsEnd`. A closed hat cuts
// the open hat last played before it, as in live play; one that comes more than kChokeReach
// after the open hat cuts nothing, since that open hat has long died away (which keeps how far
// this reads ahead bounded).
class SongNotes final : public NoteSource {
 public:
  static constexpr double kChokeReach = 4;  // s; the longest open hat sounds 1.12 s
  SongNotes(const Song& song, double stepsEnd);
  const PlannedNote* next() override;
  double earliestToCome() const override;

 private:
  bool readStep();
  bool ready() const;

  const Song song_;
  const double stepsEnd_;
  StepCursor cursor_;
  std::deque<PlannedNote> queue_;
  std::uint64_t firstInQueue_ = 0;               // the number of the note at the queue's front
  std::optional<std::uint64_t> choosableOpen_;   // the open hat a closed hat would cut now
  PlannedNote current_;
};

}  // namespace kelvane::sequencer
