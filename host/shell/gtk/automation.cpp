/*
 * Offers the window's existing web view to a WebDriver session. allowAutomation switches
 * automation on for the web context; when a session starts, automationStarted tells it the
 * program's name and version and connects the handler that answers its request for a view.
 */
#include "host/shell/gtk/automation.hpp"

#include <string>

namespace kelvane::shell::gtk {
namespace {

// Reads webView when asked, so a view set after allowAutomation ran is still found.
WebKitWebView* existingWebView(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellState*>(data)->webView;
}

void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  ShellState& state = *static_cast<ShellState*>(data);
  const AppIdentity& id = state.config.identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(id.productName).c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(id.versionMajor),
                                      static_cast<guint64>(id.versionMinor), static_cast<guint64>(id.versionPatch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(existingWebView), &state);
}

}  // namespace

void allowAutomation(ShellState& state) {
  webkit_web_context_set_automation_allowed(state.webContext, TRUE);
  g_signal_connect(state.webContext, "automation-started", G_CALLBACK(automationStarted), &state);
}

}  // namespace kelvane::shell::gtk
