/*
 * Copies text one UTF-8 character at a time and writes what a terminal should not receive as \xNN,
 * byte by byte. characterLength decides whether the next bytes form a character, isControl whether
 * it may be shown as it is.
 */
#include "sequencer/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace kelvane::sequencer {

namespace {

void escape(std::string& into, unsigned char byte) {
  // Four characters and the terminating null.
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  into += text;
}

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
std::size_t characterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6   ? 2
                             : (lead >> 4) == 0xE   ? 3
                             : (lead >> 3) == 0x1E  ? 4
                                                    : 0;
  if (length == 0 || length > text.size()) return 0;
  // Keeps the lead byte's payload bits: for length 3 the mask is 0x7F >> 3 = 0x0F.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past Unicode are no characters.
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // The bytes C0 AF decode to 0x2F, below kLeast[2] = 0x80, and are refused.
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

bool isControl(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  // The backslash is escaped too, so a literal "\x1B" in the text cannot be mistaken for an
  // escaped byte.
  if (character.size() == 1) return lead < 0x20 || lead == 0x7F || lead == '\\';
  // C1 controls, U+0080 to U+009F (0x9B alone starts an escape sequence on some terminals).
  return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

std::string shownText(std::string_view text) {
  std::string shown;
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size() && characters < kShownCharacters; ++characters) {
    const std::size_t length = characterLength(text.substr(at));
    if (length == 0) {
      // Advances by one byte only, so a valid character right after a bad byte is still found. The
      // bad byte counts as one character towards the limit.
      escape(shown, static_cast<unsigned char>(text[at++]));
      continue;
    }
    const std::string_view character = text.substr(at, length);
    if (isControl(character))
      for (const char byte : character) escape(shown, static_cast<unsigned char>(byte));
    else
      shown += character;
    at += length;
  }
  // Counts bytes of the input, not of the escaped output.
  if (at < text.size()) shown += "...[" + std::to_string(text.size() - at) + " more bytes]";
  return shown;
}

}  // namespace kelvane::sequencer
