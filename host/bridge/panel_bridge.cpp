#include "host/bridge/panel_bridge.hpp"

#include "sequencer/song_json.h"

#include <stdexcept>

namespace kelvane::bridge {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

PanelBridge::PanelBridge(sequencer::Timers& timers, sequencer::TransportDisplay display,
                         sequencer::Transport::ContextFactory makeContext)
    : song_(sequencer::demoSong()), transport_(song_, timers, std::move(display), std::move(makeContext)) {}

Reply PanelBridge::handle(std::string_view json) noexcept {
  std::string_view kind;
  try {
    auto read = readMessage(json);
    if (auto* error = std::get_if<MessageError>(&read)) return Reply::refused(std::move(error->text));
    const Message& message = std::get<Message>(read);
    kind = kindOf(message);
    return {.accepted = true, .kind = kind, .value = apply(message), .error = {}};
  } catch (const std::exception& e) {
    // Only the transport can fail here (a sound device that will not start); it is left as it was.
    return Reply::refused(std::string(kind.empty() ? "message" : kind) + ": " + e.what(), kind);
  } catch (...) {
    return Reply::refused(std::string(kind.empty() ? "message" : kind) + ": failed", kind);
  }
}

nlohmann::json PanelBridge::apply(const Message& message) {
  auto edited = [this] { return nlohmann::json{{"revision", ++revision_}}; };
  return std::visit(
      Overloaded{
          [&](const StateRequest&) -> nlohmann::json {
            return {{"song", sequencer::songToJson(song_)},
                    {"masterVolume", transport_.masterVolume()},
                    {"running", transport_.running()},
                    {"revision", revision_}};
          },
          [&](const SetAccent& m) {
            song_.accent = m.value;
            return edited();
          },
          [&](const SetKnob& m) {
            song_.kit.at(m.instrument).*m.knob = m.value;
            return edited();
          },
          [&](const SetBpm& m) {
            song_.bpm = m.value;
            return edited();
          },
          [&](const SetVariation& m) {
            song_.variation = m.value;
            return edited();
          },
          [&](const SetAlt& m) {
            song_.alt[m.instrument] = m.on;
            return edited();
          },
          [&](const SetStep& m) {
            song_.patterns.at(static_cast<std::size_t>(m.pattern)).at(m.track).at(static_cast<std::size_t>(m.step)) =
                m.on;
            return edited();
          },
          [&](const SetMasterVolume& m) {
            transport_.setMasterVolume(m.value);
            return edited();
          },
          [&](const ToggleTransport&) -> nlohmann::json {
            const bool wasRunning = transport_.running();
            try {
              transport_.toggleTransport();
            } catch (const std::exception& e) {
              throw std::runtime_error(std::string(wasRunning ? "STOP" : "START") + " failed: " + e.what());
            }
            return {{"running", transport_.running()}};
          },
      },
      message);
}

}  // namespace kelvane::bridge
