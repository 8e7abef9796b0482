#include "host/assets/asset_request.hpp"

#include "host/assets/brotli_decode.hpp"
#include "host/assets/percent_decode.hpp"

#include <array>
#include <optional>

namespace kelvane {
namespace {

constexpr std::string_view kDocumentPath = "index.html";

// The path part of the URL, still percent-encoded, with query, fragment and one trailing "/" gone.
std::string_view rawPath(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.size() > origin.size() && url.starts_with(origin)) path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string keyFor(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

// The key of the asset that answers `path`: the path itself, then the fallbacks in order.
std::optional<std::string> resolveKey(const AssetTable& table, const std::string& path) {
  const std::array candidates = {keyFor(path), keyFor(path + ".html"), keyFor(path + "/index.html"),
                                 keyFor(kDocumentPath)};
  for (const std::string& key : candidates)
    if (table.find(key)) return key;
  return std::nullopt;
}

AssetResponse respond(int status, std::string_view contentType, std::string_view origin,
                      std::vector<std::uint8_t> body) {
  AssetResponse response;
  response.status = status;
  response.contentType = contentType;
  response.headers = {{"Content-Type", std::string(contentType)},
                      {"Access-Control-Allow-Origin", std::string(origin)}};
  response.body = std::move(body);
  return response;
}

AssetResponse errorResponse(std::string_view origin, std::string_view message) {
  return respond(500, "text/plain", origin, std::vector<std::uint8_t>(message.begin(), message.end()));
}

}  // namespace

std::string_view contentTypeForPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (extension == "html") return "text/html";
  if (extension == "js" || extension == "mjs") return "text/javascript";  // RFC 9239
  if (extension == "css") return "text/css";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  return "application/octet-stream";
}

AssetResponse answerAssetRequest(const AssetTable& table, std::string_view url, std::string_view origin) {
  std::string path = percentDecodeUtf8(rawPath(url, origin));
  if (path.empty())
    path = kDocumentPath;
  else if (path.starts_with('/'))
    path.erase(0, 1);

  const std::optional<std::string> key = resolveKey(table, path);
  if (!key) return errorResponse(origin, "asset not found: " + keyFor(path));

  auto decoded = brotliDecode(table.find(*key)->brotli);
  if (auto* error = std::get_if<BrotliError>(&decoded))
    return errorResponse(origin, "cannot decode asset " + *key + ": " + error->message);

  // The type follows the key actually served: for the table's own keys that is the requested
  // path's extension; a fallback answers with the document, so it is labelled as one.
  return respond(200, contentTypeForPath(*key), origin, std::move(std::get<0>(decoded)));
}

}  // namespace kelvane
