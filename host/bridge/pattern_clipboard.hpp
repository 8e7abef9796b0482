#pragma once
// A pattern as clipboard text, and back: the text is a song of that one pattern in the song JSON
// the command line reads, so a pattern moves between windows, or into a text editor and back.
#include "sequencer/song.h"

#include <string>
#include <string_view>
#include <variant>

namespace kelvane::bridge {

// {"patterns": [{AC: [16 booleans], ... all twelve rows}]}, pretty-printed.
std::string patternClipboardText(const sequencer::Pattern& pattern);

// Reads a pattern from clipboard text: a song (its first pattern) or a bare pattern object, with
// all twelve rows. Otherwise the reason it is no pattern, in words for the message bar.
std::variant<sequencer::Pattern, std::string> patternFromClipboard(std::string_view text);

}  // namespace kelvane::bridge
