#pragma once

#include <cstdint>
#include <vector>

namespace kelvane {

// The application icon at `size` × `size` pixels: 8-bit RGBA, rows from top to bottom,
// transparent outside the drawn knob. The window's default icon is the 32 × 32 one.
std::vector<std::uint8_t> drawAppIcon(int size);

inline constexpr int kDefaultIconSize = 32;

}  // namespace kelvane
