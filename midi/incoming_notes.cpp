/*
 * Maps each note-on to a voice, gain and audio time for the transport, preparing the live context
 * on demand.
 */
#include "midi/incoming_notes.h"

#include <exception>

#include "midi/note_velocity.h"
#include "midi/percussion_notes.h"

namespace kelvane::midi {

void IncomingNotes::take(const StampedMessage& item) {
  if (!item.message.isNoteOn()) return;
  const std::string_view voice = voiceForNote(item.message.data1);
  if (voice.empty()) return;
  try {
    const double gain = gainForVelocity(item.message.data2, transport_.song().accent);
    if (!transport_.liveContext()) transport_.prepareLiveContext();
    auto& context = *transport_.liveContext();
    const double now = context.currentTime();
    const double time = context.audioTimeAtSteady(item.stamp).value_or(now) + latency_;
    // Late notes are still played: stamped 30 ms ago with 20 ms latency, one lands 10 ms in the
    // past.
    if (time < now) ++late_;
    transport_.playNote(voice, time, gain);
    ++played_;
  } catch (const std::exception& error) {
    // Later failures only raise the count.
    if (failed_++ == 0) firstFailure_ = error.what();
  }
}

}  // namespace kelvane::midi
