/*
 * Moves a pattern through text by way of the sequencer's own song writer and reader, so the layout
 * of the rows is decided there and not here. Reading narrows down in order: blank text, JSON
 * syntax, object shape, the song reader, then the rows. A step that fails returns its reason as
 * the string half of the variant, so callers get a message and not an exception for bad input.
 */
#include "host/bridge/pattern_clipboard.hpp"

#include "sequencer/errors.h"
#include "sequencer/song_json.h"

#include <nlohmann/json.hpp>

namespace kelvane::bridge {

std::string patternClipboardText(const sequencer::Pattern& pattern) {
  // Only a carrier: the patterns key alone is copied out of its JSON.
  sequencer::Song song = sequencer::defaultSong();
  song.patterns = {pattern};
  const nlohmann::json whole = sequencer::songToJson(song);
  return nlohmann::json{{"patterns", whole.at("patterns")}}.dump(2) + "\n";
}

std::variant<sequencer::Pattern, std::string> patternFromClipboard(std::string_view text) {
  constexpr const char* kWhat = "the clipboard holds no pattern (copy one from a KELVANE window or a song file)";
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(kWhat) + ": it is empty";
  try {
    nlohmann::json value;
    // The inner try gives bad syntax a fixed short reason; the outer one appends the song reader's
    // own words.
    try {
      value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
      return std::string(kWhat) + ": its text is not JSON";
    }
    if (!value.is_object()) return std::string(kWhat) + ": its text is not a JSON object";
    // A bare pattern is read as a song of that one pattern.
    if (!value.contains("patterns")) value = nlohmann::json{{"patterns", nlohmann::json::array({value})}};
    const sequencer::Song song = sequencer::songFromJson(value);
    if (song.patterns.empty()) return std::string(kWhat) + ": its list of patterns is empty";
    const sequencer::Pattern& pattern = song.patterns.front();
    for (const std::string_view track : sequencer::TRACKS)
      if (!pattern.contains(track))
        return std::string(kWhat) + ": its pattern has no " + std::string(track) + " row (it needs all twelve)";
    // The reference points into the local song, so this copies the pattern out.
    return pattern;
  } catch (const std::exception& error) {
    return std::string(kWhat) + ": " + error.what();
  }
}

}  // namespace kelvane::bridge
