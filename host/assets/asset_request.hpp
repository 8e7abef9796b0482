#pragma once
// Turns one request of the web view under the asset scheme into a response, from the asset table
// alone: no file system, no shared state, so requests may be answered on any thread at once.

#include "host/assets/asset_table.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

struct AssetResponse {
  int status = 0;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // every header, "Content-Type" included
  std::vector<std::uint8_t> body;
};

// `origin` is the page's origin, scheme "://" host, e.g. "kelvane://app".
AssetResponse answerAssetRequest(const AssetTable& table, std::string_view url, std::string_view origin);

// The content type for a path's final extension ("text/html" for "index.html").
std::string_view contentTypeForPath(std::string_view path);

}  // namespace kelvane
