#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kelvane {

struct BrotliError {
  std::string message;
};

// Decodes one complete Brotli stream (RFC 7932) into a new buffer.
std::variant<std::vector<std::uint8_t>, BrotliError> brotliDecode(std::span<const std::uint8_t> stream);

}  // namespace kelvane
