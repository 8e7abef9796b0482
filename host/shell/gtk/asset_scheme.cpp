/*
 * Serves the web view's requests under the asset scheme. answer() is called for each request with
 * the ShellState given at registration: an address that renderResultPath recognises goes to
 * answerRenderResult, which checks who is asking and then takes the part out of the store, and any
 * other goes to the asset table. Both paths end in finish(), which hands status, headers and body
 * to the engine. The state is held by bare pointer, so it must outlive the web context's use of
 * the scheme.
 */
#include "host/shell/gtk/asset_scheme.hpp"

#include "host/assets/asset_request.hpp"
#include "host/shell/page_origin.hpp"

#include <libsoup/soup.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::shell::gtk {
namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

// Answers with `body`, which the stream frees when the engine is done with it (no copy is made).
template <class Body>
void finish(WebKitURISchemeRequest* request, int status, const std::string& contentType,
            const std::vector<std::pair<std::string, std::string>>& headers, Body body) {
  // The body moves to the heap because the engine may read it after this function has returned;
  // the bytes object deletes it with its last reference. The size is counted in bytes, so 1,000
  // elements of four bytes give 4,000.
  auto* owned = new Body(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size() * sizeof(*owned->data()),
                                             [](gpointer p) { delete static_cast<Body*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);

  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(status), reasonPhrase(status));
  webkit_uri_scheme_response_set_content_type(reply, contentType.c_str());
  SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, soupHeaders);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);

  // Gives up only this function's own references; whatever still reads the stream holds its own,
  // so the body stays alive.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// "KEY/PART" read as the key and the part's index; none when it is not of that form.
std::optional<std::pair<std::string_view, std::size_t>> keyAndPart(std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::size_t part = 0;
  const std::string_view digits = path.substr(slash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), part);
  // "abc/2" gives ("abc", 2). "abc/", "abc/2x" and a number too large for size_t are refused. The
  // returned key is a view into path and lives no longer than its text.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return std::pair(path.substr(0, slash), part);
}

// A part of a render's samples, to the page of the program's own origin in window `main` only, once.
void answerRenderResult(WebKitURISchemeRequest* request, ShellState& state, std::string_view path) {
  const std::string origin = state.pageOrigin();
  // The page may come from the dev server, whose origin is not the scheme's, so the reply names
  // the origin that may read it, on refusals too.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}};
  auto text = [&](int status, const std::string& message) {
    finish(request, status, "text/plain", headers, std::string(message));
  };
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  const char* page = asking ? webkit_web_view_get_uri(asking) : nullptr;
  // Tested before takePart, so a refused request uses up no part. A null view is refused on its
  // own, or it would match a state.webView that is itself null.
  if (!asking || asking != state.webView || !page || !isOnOrigin(page, origin)) {
    text(403, "render results are served only to the page of " + origin);
    return;
  }
  const auto wanted = keyAndPart(path);
  std::optional<ResultPart> part = wanted ? state.renderResults.takePart(wanted->first, wanted->second) : std::nullopt;
  if (!part) {
    text(404, "no render result at this address: each part is served once, and only to the page that asked for it");
    return;
  }
  finish(request, 200, "application/octet-stream", headers, std::move(*part));
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  ShellState& state = *static_cast<ShellState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (auto path = renderResultPath(uri, state.config.assetScheme.origin)) {
    answerRenderResult(request, state, *path);
    return;
  }
  AssetResponse response = answerAssetRequest(state.assets, uri, state.config.assetScheme.origin);
  finish(request, response.status, response.contentType, response.headers, std::move(response.body));
}

}  // namespace

void registerAssetScheme(ShellState& state) {
  const std::string scheme(state.config.assetScheme.scheme);
  webkit_web_context_register_uri_scheme(state.webContext, scheme.c_str(), answer, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.webContext);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kelvane::shell::gtk
