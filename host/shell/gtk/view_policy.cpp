#include "host/shell/gtk/view_policy.hpp"

#include <string>

#include "host/shell/page_origin.hpp"

namespace kelvane::shell::gtk {
namespace {

// Navigations elsewhere (links, a dropped file, script) are refused and nothing opens a new window.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto& state = *static_cast<const ShellState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!isOnOrigin(uri, state.pageOrigin())) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the engine's default: allow
}

// An instrument and its guide, not web pages: no browser menu on a right click.
gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

}  // namespace

void keepToOwnPages(WebKitWebView* view, ShellState& state) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), &state);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
}

}  // namespace kelvane::shell::gtk
