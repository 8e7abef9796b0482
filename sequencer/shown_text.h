#pragma once
// Text from an input file (a key, a voice code, a variation) as a message may show it on a
// terminal: whatever the file holds, it cannot move the cursor, set the title, clear the screen
// or cut the line, and a name of any length takes one readable stretch of the line.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane::sequencer {

// Characters of a name shown before it is cut.
inline constexpr std::size_t kShownCharacters = 64;

// `text` with control characters (C0, DEL, C1), bytes that are not UTF-8 and the backslash shown
// as \xNN, and, past kShownCharacters characters, cut with a mark that says how much was left
// out: "abc...[99936 more bytes]".
std::string shownText(std::string_view text);

}  // namespace kelvane::sequencer
