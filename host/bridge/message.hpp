#pragma once
// The messages the panel page posts to the native side, as typed values, and the reading of one
// message from its JSON text. Reading checks everything a message may get wrong (shape, kind,
// fields, exact types, finite numbers, ranges, codes), so that applying a message read here
// cannot fail on its content.
//
// The kinds, with their fields and the reply the page's promise resolves with:
//   state                                                   {song, masterVolume, running, revision, metalHz}
//   setAccent  {value: 0..1}                                {revision}
//   setKnob    {instrument: BD..CH, field: level|tone|decay|snappy|tuning, value: 0..1}   {revision}
//   setBpm     {value: 30..300}                             {revision}
//   setVariation {value: "A"|"AB"|"B"}                      {revision}
//   setAlt     {instrument: LT|MT|HT|RS|CP, on: boolean}     {revision}
//   setStep    {pattern: 0|1, track: AC..CH, step: 0..15, on: boolean}   {revision}
//   setMasterVolume {value: 0..1}                           {revision}
//   toggleTransport                                         {running}
//   audition   {instrument: BD..CH}                         {voice}
//       Plays the instrument once now through the live output chain, as the song sets it (its
//       knobs, its alternate voice when switched on, no accent), running or stopped; not an edit.
//       The reply names the voice played ("LC" for LT with its switch on).
//   showPattern {pattern: 0|1}                              {}
//       The pattern the step buttons show, which Cut, Copy, Paste and Clear Pattern act on; not an edit.
//   editingText {on: boolean}                               {}
//       A text field of the page has the keyboard focus (or no longer has): the Edit menu's keys
//       and Space then go to it. Not an edit.
//   setMetalHz {values: [number or null, ...]}              {revision}
//       Replaces the program's metal list (the page's METAL_HZ) whole, for every note built after
//       it, live and offline; null (the page's NaN or an infinity) stands for "not a number", which
//       fails the notes that need it.
//   render     {events: JSON text of the note list, duration?: number or null (2 if absent)}
//   renderSong {song: JSON text of the song, duration?: number or null (required to render)}
//       Answered once the samples are made, on a worker: {url, frames, parts, framesPerPart}; the
//       page fetches url + "/" + i for each part i once, raw float32 in host byte order, under
//       the asset scheme (host/shell/render_results.hpp); or an error with the render's own
//       message. Their input is read leniently (render_input.hpp), and the metal list is copied as
//       it stands when the message is read.
// Every set* message accepted counts one revision. A null where a number belongs is the page's NaN
// or infinity (JSON has neither).

#include "instruments/voice_params.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::bridge {

// Longest message text accepted, in bytes of JSON, for render requests and for every other kind.
// Longer text is refused before it is parsed.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxRenderMessageBytes = 16 * 1024 * 1024;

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
struct SetMetalHz {
  std::vector<double> values;  // NaN for null
};
struct RenderNotes {
  std::string events;  // JSON text, read on the worker
  double duration;     // NaN for null
};
struct RenderSong {
  std::string song;  // JSON text, read on the worker
  std::optional<double> duration;
};
struct Audition {
  std::string instrument;
};
struct ShowPattern {
  int pattern;
};
struct EditingText {
  bool on;
};

using Message = std::variant<StateRequest, SetAccent, SetKnob, SetBpm, SetVariation, SetAlt, SetStep,
                             SetMasterVolume, ToggleTransport, SetMetalHz, RenderNotes, RenderSong, Audition,
                             ShowPattern, EditingText>;

// Why a message was refused, in words for the page's developer: which message, which field, what
// is accepted and what was got, e.g. "setKnob: value must be a number from 0 to 1, got 1.5".
struct MessageError {
  std::string text;
};

// Reads one message. Never throws for any text.
std::variant<Message, MessageError> readMessage(std::string_view json);

// The message's `kind`, as the page writes it.
std::string_view kindOf(const Message& message);

// "render" or "renderSong" when the text is a render request, judged by its top-level kind alone,
// which is read without reading the rest (the page writes kind first), so that a long request is
// read whole on a worker rather than on the loop. Nothing for anything else. Never throws.
std::optional<std::string_view> renderKindOf(std::string_view json) noexcept;

}  // namespace kelvane::bridge
