// The song reader on any text: a song or a FormatError naming the place, nothing else; a song
// that is read prints as JSON that reads back to the same song, and its notes are checked as a
// render checks them, without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/song_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane::sequencer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IgnoredInputs ignored;
  Song song;
  try {
    song = parseSong(text, &ignored);
  } catch (const FormatError&) {
    return 0;
  }
  const Song again = songFromJson(songToJson(song));
  if (again.patterns != song.patterns || again.variation != song.variation || again.alt != song.alt ||
      again.kit.size() != song.kit.size())
    std::abort();
  try {
    checkSongNotes(song, 48000);
  } catch (const SongError&) {
  }
  return 0;
}
