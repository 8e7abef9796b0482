#pragma once
// The messages the panel page posts to the native side, as typed values, and the reading of one
// message from its JSON text. Reading checks everything a message may get wrong (shape, kind,
// fields, exact types, finite numbers, ranges, codes), so that applying a message read here
// cannot fail on its content.

#include "audio/voice_params.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace kelvane::bridge {

// Longest message text accepted, in bytes of JSON; checked before the text is parsed.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

struct StateRequest {};
struct SetAccent {
  double value;
};
struct SetKnob {
  std::string instrument;
  double audio::VoiceParams::* knob;
  double value;
};
struct SetBpm {
  double value;
};
struct SetVariation {
  std::string value;
};
struct SetAlt {
  std::string instrument;
  bool on;
};
struct SetStep {
  int pattern;
  std::string track;
  int step;
  bool on;
};
struct SetMasterVolume {
  double value;
};
struct ToggleTransport {};

using Message = std::variant<StateRequest, SetAccent, SetKnob, SetBpm, SetVariation, SetAlt, SetStep,
                             SetMasterVolume, ToggleTransport>;

// Why a message was refused, in words for the page's developer: which message, which field, what
// is accepted and what was got, e.g. "setKnob: value must be a number from 0 to 1, got 1.5".
struct MessageError {
  std::string text;
};

// Reads one message. Never throws for any text.
std::variant<Message, MessageError> readMessage(std::string_view json);

// The message's `kind`, as the page writes it.
std::string_view kindOf(const Message& message);

}  // namespace kelvane::bridge
