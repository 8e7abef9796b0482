#pragma once
// Whether an address belongs to the page origin: the origin itself or a path under it
// ("kelvane://app/index.html" is on "kelvane://app"; "kelvane://apple/" is not).

#include <string_view>

namespace kelvane::shell {

inline bool isOnOrigin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace kelvane::shell
