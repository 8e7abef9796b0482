// The note-list reader on any text: notes or a FormatError naming the place, nothing else; the
// notes read are planned for building as a streamed render would (order, chokes), and a short
// list's notes are checked as a render checks them (built in a scratch context, a failure traced
// to its field and limit), all without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/note_plan.h"
#include "sequencer/song_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane::sequencer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IgnoredInputs ignored;
  std::vector<RenderEvent> events;
  try {
    events = parseEvents(text, &ignored);
  } catch (const FormatError&) {
    return 0;
  }
  const NotePlan plan = planNotes(events, 2);
  for (const std::uint32_t index : plan.order)
    if (index >= events.size() || !(events[index].time < 2)) std::abort();
  for (const auto& [openHat, time] : plan.chokes)
    if (openHat >= events.size() || events[openHat].voice != "OH") std::abort();
  if (events.size() <= 8) {
    try {
      checkNoteList(events, 2, 48000);
    } catch (const RenderError&) {
    }
  }
  return 0;
}
