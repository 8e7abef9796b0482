#pragma once
// The native end of the panel page's messages: owns the live song, the transport that plays it
// and the count of accepted edits, and answers one message at a time. Knows no window or web
// view: the shell hands it the message text, the event loop's timers, how to show the transport
// on the page and how to make the live context.

#include "host/bridge/message.hpp"
#include "sequencer/song.h"
#include "sequencer/timers.h"
#include "sequencer/transport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::bridge {

// The answer to one message: the reply value the page's promise resolves with, or the error text
// it rejects with.
struct Reply {
  bool accepted = false;
  std::string_view kind;  // the message's kind, when it could be read
  nlohmann::json value;   // when accepted
  std::string error;      // when refused

  static Reply refused(std::string text, std::string_view kind = {}) {
    return {.accepted = false, .kind = kind, .value = {}, .error = std::move(text)};
  }
};

class PanelBridge {
 public:
  // The song starts as the demonstration song. `makeContext` makes the live context on the first
  // START; `display` is told what the transport shows (both run on the caller's loop).
  PanelBridge(sequencer::Timers& timers, sequencer::TransportDisplay display,
              sequencer::Transport::ContextFactory makeContext);
  PanelBridge(const PanelBridge&) = delete;
  PanelBridge& operator=(const PanelBridge&) = delete;

  // Applies one message given as JSON text and returns its reply; a message that is refused
  // changes nothing. Never throws.
  Reply handle(std::string_view json) noexcept;

  const sequencer::Song& song() const { return song_; }
  // Edits accepted since the bridge was made; every accepted set* message counts, changed or not.
  std::uint64_t revision() const { return revision_; }
  const sequencer::Transport& transport() const { return transport_; }

 private:
  nlohmann::json apply(const Message& message);

  sequencer::Song song_;  // before the transport, which reads it
  sequencer::Transport transport_;
  std::uint64_t revision_ = 0;
};

}  // namespace kelvane::bridge
