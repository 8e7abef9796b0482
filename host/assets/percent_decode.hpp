#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Percent-decodes a URL path as UTF-8. Byte sequences that are not valid UTF-8 become U+FFFD;
// a "%" not followed by two hex digits stays as it is.
std::string percentDecodeUtf8(std::string_view text);

}  // namespace kelvane
