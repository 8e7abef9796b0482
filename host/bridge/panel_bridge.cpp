#include "host/bridge/panel_bridge.hpp"

#include "host/bridge/render_job.hpp"
#include "sequencer/grouped_render.h"
#include "sequencer/song_json.h"

#include <stdexcept>

namespace kelvane::bridge {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Reads a render request and renders it, on a worker, into the answer for the page. The request
// was judged a render by its kind alone; the rest is read here. Never throws for the render's sake.
Reply renderReply(std::string_view request, std::vector<double> metalHz, unsigned threads,
                  std::optional<std::uint64_t> seed, RenderBudget& budget, std::stop_token stop,
                  std::string_view kind) {
  try {
    auto read = readMessage(request);
    if (auto* error = std::get_if<MessageError>(&read)) return Reply::refused(std::move(error->text), kind);
    RenderJob job;
    if (auto* notes = std::get_if<RenderNotes>(&std::get<Message>(read))) {
      job = {.input = RenderJob::Input::Notes, .json = std::move(notes->events), .duration = notes->duration,
             .metalHz = std::move(metalHz), .threads = threads, .seed = seed, .budget = &budget};
    } else if (auto* song = std::get_if<RenderSong>(&std::get<Message>(read))) {
      job = {.input = RenderJob::Input::Song, .json = std::move(song->song), .duration = song->duration,
             .metalHz = std::move(metalHz), .threads = threads, .seed = seed, .budget = &budget};
    } else {
      return Reply::refused(std::string(kind) + ": the message gives its kind more than once", kind);
    }
    RenderBudget::Share charge;
    std::vector<float> samples = renderJob(job, stop, &charge);
    nlohmann::json value = {{"frames", samples.size()}};
    return {.accepted = true, .kind = kind, .value = std::move(value), .error = {}, .samples = std::move(samples),
            .charge = std::move(charge)};
  } catch (const RenderCancelled&) {
    return Reply::refused(std::string(kind) + ": cancelled, as the page that asked for it went away", kind);
  } catch (const std::exception& e) {
    return Reply::refused(e.what(), kind);  // the render's own message, as the page's promise shows it
  }
}

// The knob's name as the panel prints it under the knob.
std::string knobName(double audio::VoiceParams::* knob) {
  if (knob == &audio::VoiceParams::level) return "LEVEL";
  if (knob == &audio::VoiceParams::tone) return "TONE";
  if (knob == &audio::VoiceParams::decay) return "DECAY";
  if (knob == &audio::VoiceParams::snappy) return "SNAPPY";
  return "TUNING";
}

}  // namespace

PanelBridge::PanelBridge(sequencer::Timers& timers, audio::MetalList& metalList, sequencer::TransportDisplay display,
                         sequencer::Transport::ContextFactory makeContext, RenderWorkers::Post post,
                         std::size_t renderBudget)
    : song_(sequencer::demoSong()),
      metalList_(metalList),
      transport_(song_, timers, std::move(display), std::move(makeContext), &metalList_),
      budget_(renderBudget),
      workers_(std::move(post)) {}

void PanelBridge::handle(std::string_view json, Answer answer) noexcept {
  std::string_view kind;
  Reply reply;
  try {
    if (json.size() <= kMaxRenderMessageBytes) {
      if (const auto render = renderKindOf(json)) return startRender(json, *render, answer);
    }
    auto read = readMessage(json);
    if (auto* error = std::get_if<MessageError>(&read)) {
      reply = Reply::refused(std::move(error->text));
    } else {
      const Message& message = std::get<Message>(read);
      kind = kindOf(message);
      reply = {.accepted = true, .kind = kind, .value = apply(message), .error = {}, .samples = {}, .charge = {}};
    }
  } catch (const std::exception& e) {
    // Only the transport can fail here (a sound device that will not start) or memory run out; it
    // is left as it was.
    reply = Reply::refused(std::string(kind.empty() ? "message" : kind) + ": " + e.what(), kind);
  } catch (...) {
    reply = Reply::refused(std::string(kind.empty() ? "message" : kind) + ": failed", kind);
  }
  try {
    answer(std::move(reply));
  } catch (...) {
    // The shell's to report; nothing unwinds out of here.
  }
}

void PanelBridge::startRender(std::string_view request, std::string_view kind, Answer& answer) {
  // The copy of the request counts until it has been read; a request with no room is refused now.
  auto text = budget_.take(request.size());
  if (!text) {
    answer(Reply::refused(std::string(kind) + ": refused: its request of " + RenderBudget::mebibytes(request.size()) +
                              " would take the page's renders past the " + RenderBudget::mebibytes(budget_.limit()) +
                              " they may hold together (" + RenderBudget::mebibytes(budget_.used()) +
                              " are held by renders under way, waiting, or not yet fetched); fetch the samples of "
                              "those first, or ask for this one once they are done",
                          kind));
    return;
  }
  // The request is copied as it stands and read on a worker; the metal list is copied now, so
  // messages posted after this one do not reach this render.
  const std::uint64_t id = ++lastRender_;
  const unsigned threads = sequencer::renderThreadsBesideLive(transport_.running());
  workers_.submit([this, id, kind, request = std::string(request), text = std::move(*text),
                   metalHz = metalList_.snapshot(), threads,
                   seed = renderSeed_](std::stop_token stop) mutable -> std::function<void()> {
    Reply reply = renderReply(request, std::move(metalHz), threads, seed, budget_, stop, kind);
    request = {};
    text = {};
    return [this, id, reply = std::move(reply)]() mutable { finishRender(id, std::move(reply)); };
  });
  pending_.emplace(id, PendingRender{std::move(answer), kind});
}

void PanelBridge::finishRender(std::uint64_t id, Reply reply) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  Answer answer = std::move(found->second.answer);
  pending_.erase(found);
  answer(std::move(reply));
}

void PanelBridge::pageGone() {
  editingText_ = false;
  workers_.stopAll();
  // Every render of the page is answered now: those queued were dropped, those under way end soon
  // and their answers find nothing waiting.
  std::map<std::uint64_t, PendingRender> gone;
  gone.swap(pending_);
  for (auto& [id, render] : gone) {
    try {
      render.answer(Reply::refused(std::string(render.kind) + ": cancelled, as the page that asked for it went away",
                                   render.kind));
    } catch (...) {
    }
  }
}

void PanelBridge::replaceSong(sequencer::Song song, double masterVolume) {
  if (transport_.running()) transport_.stopTransport();
  song_ = std::move(song);  // in place: the transport holds a reference to it
  transport_.setMasterVolume(masterVolume);
  history_.clear();
  ++revision_;
  if (changed_) changed_();
  historyChanged();
}

void PanelBridge::record(std::string label, std::string control) {
  history_.record(currentState(), std::move(label), std::move(control), EditHistory::Clock::now());
}

void PanelBridge::restore(SongState state) {
  song_ = std::move(state.song);  // in place, between two ticks of the transport, which reads it afresh
  transport_.setMasterVolume(state.masterVolume);
  ++revision_;
  if (changed_) changed_();
  if (rewritten_) rewritten_();
  historyChanged();
}

bool PanelBridge::undo() {
  auto back = history_.undo(currentState());
  if (!back) return false;
  restore(std::move(*back));
  return true;
}

bool PanelBridge::redo() {
  auto forward = history_.redo(currentState());
  if (!forward) return false;
  restore(std::move(*forward));
  return true;
}

void PanelBridge::setSwing(double swing) {
  if (swing == song_.swing) return;
  record("Swing");
  SongState state = currentState();
  state.song.swing = swing;
  restore(std::move(state));
}

void PanelBridge::replacePattern(int index, const sequencer::Pattern& pattern, std::string label) {
  record(std::move(label));
  SongState state = currentState();
  state.song.patterns.at(static_cast<std::size_t>(index)) = pattern;
  restore(std::move(state));
}

nlohmann::json PanelBridge::apply(const Message& message) {
  auto edited = [this] {
    ++revision_;
    if (changed_) changed_();
    return nlohmann::json{{"revision", revision_}};
  };
  // The song's edits are undo steps, recorded before they are applied; the history's listener
  // hears of them once they are.
  auto undoable = [this, &edited] {
    nlohmann::json reply = edited();
    historyChanged();
    return reply;
  };
  return std::visit(
      Overloaded{
          [&](const StateRequest&) -> nlohmann::json {
            return {{"song", sequencer::songToJson(song_)},
                    {"masterVolume", transport_.masterVolume()},
                    {"running", transport_.running()},
                    {"externalSync", externalSync_},
                    {"revision", revision_},
                    {"metalHz", metalList_.snapshot()}};
          },
          [&](const SetAccent& m) {
            record("LEVEL of ACCENT", "accent");
            song_.accent = m.value;
            return undoable();
          },
          [&](const SetKnob& m) {
            const std::string knob = knobName(m.knob) + " of " + m.instrument;
            record(knob, knob);
            song_.kit.at(m.instrument).*m.knob = m.value;
            return undoable();
          },
          [&](const SetBpm& m) {
            record("TEMPO", "tempo");
            song_.bpm = m.value;
            return undoable();
          },
          [&](const SetVariation& m) {
            record("Variation " + m.value);
            song_.variation = m.value;
            return undoable();
          },
          [&](const SetAlt& m) {
            record("Switch of " + m.instrument);
            song_.alt[m.instrument] = m.on;
            return undoable();
          },
          [&](const SetStep& m) {
            record("Step " + std::to_string(m.step + 1) + " of " + m.track + (m.pattern == 1 ? " in B" : ""));
            song_.patterns.at(static_cast<std::size_t>(m.pattern)).at(m.track).at(static_cast<std::size_t>(m.step)) =
                m.on;
            return undoable();
          },
          [&](const SetMasterVolume& m) {
            record("MASTER VOLUME", "volume");
            transport_.setMasterVolume(m.value);
            return undoable();
          },
          [&](const ToggleTransport&) -> nlohmann::json {
            if (externalSync_)
              throw std::runtime_error("the transport follows the MIDI clock: start and stop it from the program that "
                                       "sends the clock (MIDI ▸ Sync ▸ Internal to use START / STOP here)");
            const bool wasRunning = transport_.running();
            try {
              transport_.toggleTransport();
            } catch (const std::exception& e) {
              throw std::runtime_error(std::string(wasRunning ? "STOP" : "START") + " failed: " + e.what());
            }
            return {{"running", transport_.running()}};
          },
          [&](const SetMetalHz& m) {
            metalList_.replace(m.values);
            return edited();
          },
          [&](const ShowPattern& m) -> nlohmann::json {
            shownPattern_ = m.pattern;
            return nlohmann::json::object();
          },
          [&](const EditingText& m) -> nlohmann::json {
            editingText_ = m.on;
            historyChanged();  // Undo and Redo then edit the field's text
            return nlohmann::json::object();
          },
          [&](const Audition& m) -> nlohmann::json {
            return {{"voice", std::string(transport_.audition(m.instrument))}};
          },
          [&](const auto&) -> nlohmann::json { throw std::logic_error("a render request is read on a worker"); },
      },
      message);
}

}  // namespace kelvane::bridge
