/*
 * Keeps at most one guide window alive. showHelp raises the window openWindow points to, or builds
 * one around a view from makeGuideView and loads guideUrl into it once keepToOwnPages has been
 * applied. The view takes its web context from ShellState. When the window is destroyed, a weak
 * pointer resets openWindow, so the next call builds a new one.
 */
#include "host/shell/gtk/help_window.hpp"

#include "host/shell/gtk/view_policy.hpp"

namespace kelvane::shell::gtk {
namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 680;

GtkWidget* openWindow = nullptr;  // the one help window, cleared by GTK when it goes

gboolean closeKeys(GtkWidget* window, GdkEventKey* event, gpointer) {
  // The mask drops Caps Lock and Num Lock, so a lock key that is on does not stop the shortcuts
  // from matching.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool escape = event->keyval == GDK_KEY_Escape && modifiers == 0;
  const bool closeShortcut = gdk_keyval_to_lower(event->keyval) == GDK_KEY_w && modifiers == GDK_CONTROL_MASK;
  if (!escape && !closeShortcut) return FALSE;
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

WebKitWebView* makeGuideView(const ShellState& state) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!state.launch.automation)  // painted directly, as the panel is (see main_window.cpp)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The web context can only be given while the view is constructed, hence g_object_new with
  // properties.
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.webContext, "settings", settings, nullptr));
  g_object_unref(settings);
  return view;
}

}  // namespace

std::string guideUrl(const ShellState& state) { return state.pageOrigin() + "/guide.html"; }

void showHelp(ShellState& state) {
  if (openWindow) {
    gtk_window_present(GTK_WINDOW(openWindow));
    return;
  }
  WebKitWebView* view = makeGuideView(state);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title = std::string(state.config.identity.productName) + " Help";
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  if (state.window) {
    gtk_window_set_transient_for(GTK_WINDOW(window), state.window);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  keepToOwnPages(view, state);
  g_signal_connect(window, "key-press-event", G_CALLBACK(closeKeys), nullptr);
  openWindow = window;
  // GObject writes null into openWindow when the window goes, whichever way it is closed; without
  // this the next showHelp would present a dead window.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&openWindow));

  webkit_web_view_load_uri(view, guideUrl(state).c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));  // the guide scrolls with the keys at once
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace kelvane::shell::gtk
