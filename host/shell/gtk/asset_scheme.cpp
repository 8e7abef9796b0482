#include "host/shell/gtk/asset_scheme.hpp"

#include "host/assets/asset_request.hpp"

#include <libsoup/soup.h>

#include <string>

namespace kelvane::shell::gtk {
namespace {

const char* reasonPhrase(int status) { return status == 200 ? "OK" : "Internal Server Error"; }

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const ShellState& state = *static_cast<const ShellState*>(data);
  AssetResponse response =
      answerAssetRequest(state.assets, webkit_uri_scheme_request_get_uri(request), state.config.assetScheme.origin);

  // The body moves into the stream, which frees it when the engine is done with it.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);

  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), reasonPhrase(response.status));
  webkit_uri_scheme_response_set_content_type(reply, response.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);

  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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
