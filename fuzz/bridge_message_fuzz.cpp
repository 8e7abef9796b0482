// The bridge's message reading on any text the page could post: a message or a refusal in words,
// never a throw or a fault, and a refusal's text is valid to hand back to the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/bridge/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kelvane::bridge::readMessage(text);
  if (const auto* refused = std::get_if<kelvane::bridge::MessageError>(&read)) {
    // The page receives the refusal as JSON text: it must be valid UTF-8.
    try {
      (void)nlohmann::json(refused->text).dump();
    } catch (const nlohmann::json::exception&) {
      std::abort();
    }
  } else {
    (void)kelvane::bridge::kindOf(std::get<kelvane::bridge::Message>(read));
  }
  return 0;
}
