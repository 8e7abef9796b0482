#pragma once
// The native end of the panel page's messages: owns the live song, the transport that plays it,
// the count of accepted edits and the workers that render what the page asks for, and reads one
// message at a time. Knows no window or web view: the shell hands it the message text, the event
// loop's timers and a way to run a task on that loop from another thread, how to show the
// transport on the page and how to make the live context.

#include "host/bridge/edit_history.hpp"
#include "host/bridge/message.hpp"
#include "host/bridge/render_budget.hpp"
#include "host/bridge/render_workers.hpp"
#include "instruments/metal_list.h"
#include "sequencer/song.h"
#include "sequencer/timers.h"
#include "sequencer/transport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::bridge {

// The answer to one message: the reply value the page's promise resolves with, or the error text
// it rejects with.
struct Reply {
  bool accepted = false;
  std::string_view kind;  // the message's kind, when it could be read
  nlohmann::json value;   // when accepted
  std::string error;      // when refused
  // A render's samples, when accepted (value is then {frames}); the shell passes them to the page
  // as binary and adds where to fetch them.
  std::vector<float> samples;
  RenderBudget::Share charge;  // the budget's share for the samples: kept as long as they are

  static Reply refused(std::string text, std::string_view kind = {}) {
    return {.accepted = false, .kind = kind, .value = {}, .error = std::move(text), .samples = {}, .charge = {}};
  }
};

class PanelBridge {
 public:
  // The song starts as the demonstration song. `metalList` is the program's one metal list: the
  // page replaces it ("setMetalHz"), live play follows it and each render takes a copy of it as it
  // stands when asked for; it must outlive the bridge. `makeContext` makes the live context on the
  // first START; `display` is told what the transport shows (both run on the caller's loop).
  // `post` runs a task on the caller's loop, from any thread (render results come back through it).
  // `renderBudget` is what the page's renders may hold together (see RenderBudget).
  PanelBridge(sequencer::Timers& timers, audio::MetalList& metalList, sequencer::TransportDisplay display,
              sequencer::Transport::ContextFactory makeContext, RenderWorkers::Post post,
              std::size_t renderBudget = RenderBudget::kDefaultBytes);
  PanelBridge(const PanelBridge&) = delete;
  PanelBridge& operator=(const PanelBridge&) = delete;

  using Answer = std::function<void(Reply)>;
  // Reads one message given as JSON text and answers it exactly once: at once, or for a render
  // once its samples are made (later, on the caller's loop). A render request is read whole on a
  // worker, so even a long one holds the loop only for a copy of its text. A message that is
  // refused changes nothing. Never throws.
  void handle(std::string_view json, Answer answer) noexcept;

  // The page is gone (reloaded, or its process ended): each of its renders is answered with an
  // error at once; those waiting in the queue are dropped and those under way stop within a short
  // while, whatever stage they are at, freeing what they hold.
  void pageGone();

  // A song opened from a file (or New) becomes the live song: the transport stops first, the
  // master volume follows, and the revision counts it as a change. The page is then to fetch
  // "state" and rebuild its panel; edits it posted before that land on the new song, and the
  // "state" it fetches shows them.
  void replaceSong(sequencer::Song song, double masterVolume);
  // Called on the caller's loop after every change of the song or the master volume.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
  // Called after the bridge changed the song itself (undo, redo, paste, swing): the page is to
  // fetch "state" and rebuild its panel, as after replaceSong.
  void onSongRewritten(std::function<void()> rewritten) { rewritten_ = std::move(rewritten); }
  // Called after every change of what Undo and Redo would do, and when a text field of the page
  // takes or leaves the keys.
  void onHistoryChange(std::function<void()> changed) { historyChanged_ = std::move(changed); }

  // Undo and redo of the song's edits, live, whether the transport runs or not; false when
  // there was nothing to undo or redo. Each tells the page, as replaceSong does.
  bool undo();
  bool redo();
  const EditHistory& history() const { return history_; }
  // Changes with every edit; undo and redo bring back the value the song had at that point, so
  // the File menu compares it with its value at the last save.
  std::uint64_t songState() const { return history_.stateId(); }

  // Edits made from the window's menus, each one undo step.
  void setSwing(double swing);
  // Replaces the pattern (0 = A, 1 = B) whole; `label` says what for ("Paste Pattern").
  void replacePattern(int index, const sequencer::Pattern& pattern, std::string label);
  // The pattern the page's step buttons show (its "showPattern"), which the Edit menu acts on.
  int shownPattern() const { return shownPattern_; }
  // A text field of the page has the keys (its "editingText"): the window's edit keys go to it.
  bool editingText() const { return editingText_; }

  const sequencer::Song& song() const { return song_; }
  // Edits accepted since the bridge was made; every accepted set* message counts, changed or not.
  std::uint64_t revision() const { return revision_; }
  const sequencer::Transport& transport() const { return transport_; }
  // The sound output now runs at another rate: live play moves to a new context at it.
  void renewLiveContext() { transport_.renewContext(); }
  // For MIDI: notes played, and an external clock that drives the transport.
  sequencer::Transport& liveTransport() { return transport_; }
  // Under an external clock the sender starts and stops: the page's START / STOP is refused.
  void setExternalSync(bool external) { externalSync_ = external; }
  bool externalSync() const { return externalSync_; }
  // The external clock's tempo becomes the song's (not an edit: nothing to undo).
  void followTempo(double bpm) { song_.bpm = bpm; }
  // Renders asked for from now on draw their noise and phases from `seed` (each the same for the
  // same input), or, without one, differently every time.
  void seedRenders(std::optional<std::uint64_t> seed) { renderSeed_ = seed; }
  // Renders asked for and not yet answered.
  std::size_t rendersInFlight() const { return pending_.size(); }
  const RenderBudget& renderBudget() const { return budget_; }

 private:
  nlohmann::json apply(const Message& message);
  SongState currentState() const { return {.song = song_, .masterVolume = transport_.masterVolume()}; }
  void record(std::string label, std::string control = {});
  // The song and master volume become `state`, live; the page is told.
  void restore(SongState state);
  void historyChanged() const {
    if (historyChanged_) historyChanged_();
  }
  // Takes `answer` only once the render is under way, so a failure to start still answers it.
  void startRender(std::string_view request, std::string_view kind, Answer& answer);
  void finishRender(std::uint64_t id, Reply reply);

  sequencer::Song song_;  // before the transport, which reads it
  audio::MetalList& metalList_;  // the window's, before the transport, which follows it
  sequencer::Transport transport_;
  bool externalSync_ = false;
  std::uint64_t revision_ = 0;
  std::function<void()> changed_;
  std::function<void()> rewritten_;
  std::function<void()> historyChanged_;
  EditHistory history_;
  int shownPattern_ = 0;
  bool editingText_ = false;
  std::uint64_t lastRender_ = 0;
  std::optional<std::uint64_t> renderSeed_;
  RenderBudget budget_;
  struct PendingRender {
    Answer answer;
    std::string_view kind;
  };
  std::map<std::uint64_t, PendingRender> pending_;  // renders by id; answers stay on the caller's loop
  RenderWorkers workers_;                    // last: stopped before anything they call back into goes
};

}  // namespace kelvane::bridge
