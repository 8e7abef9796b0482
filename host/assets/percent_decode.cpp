#include "host/assets/percent_decode.hpp"

#include <cstdint>
#include <optional>

namespace kelvane {
namespace {

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Utf8Step {
  std::size_t length;  // bytes taken from the input
  bool valid;          // false: those bytes are one maximal invalid subpart, shown as one U+FFFD
};

// Reads one UTF-8 sequence from the start of `s` (Unicode table 3-7, replacement of maximal
// subparts as the WHATWG decoder does it).
Utf8Step nextUtf8Step(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 <= 0x7F) return {1, true};

  std::size_t continuations = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    continuations = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    continuations = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    continuations = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }

  for (std::size_t i = 1; i <= continuations; ++i) {
    if (i >= s.size() || byte(i) < lo || byte(i) > hi) return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {continuations + 1, true};
}

}  // namespace

std::string percentDecodeUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hi = hexValue(text[i + 1]);
      const auto lo = hexValue(text[i + 2]);
      if (hi && lo) {
        bytes.push_back(static_cast<char>(*hi * 16 + *lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }

  std::string out;
  out.reserve(bytes.size());
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const Utf8Step step = nextUtf8Step(rest);
    out += step.valid ? rest.substr(0, step.length) : kReplacement;
    rest.remove_prefix(step.length);
  }
  return out;
}

}  // namespace kelvane
