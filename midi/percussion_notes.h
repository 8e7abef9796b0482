#pragma once
// The General MIDI percussion map as this drum machine reads and writes it. Every note names one
// sound, whatever the panel's alternate switches say: 64 is the low conga even while LT's switch
// is off. A voice sends the note that plays it again when sent back in.
#include <optional>
#include <string_view>

namespace kelvane::midi {

// The voice code a note plays ("BD", "LC", ...), empty for a note no voice answers.
std::string_view voiceForNote(int note);

// The note a voice sends; none for text that is no voice code.
std::optional<int> noteForVoice(std::string_view voice);

}  // namespace kelvane::midi
