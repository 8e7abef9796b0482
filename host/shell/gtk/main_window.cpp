#include "host/shell/gtk/main_window.hpp"

#include "host/shell/gtk/edit_menu.hpp"
#include "host/shell/gtk/midi_menu.hpp"
#include "host/shell/gtk/page_bridge.hpp"
#include "host/shell/gtk/song_document.hpp"
#include "host/shell/gtk/view_policy.hpp"
#include "host/shell/gtk/window_title.hpp"

#include <iostream>

namespace kelvane::shell::gtk {
namespace {

ShellState& stateOf(gpointer data) { return *static_cast<ShellState*>(data); }

// A development run whose dev server is not up shows an error page; say what to do.
gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  if (stateOf(data).launch.panelSource == PanelSource::DevServer)
    std::cerr << "cannot load the panel from " << uri << ": " << error->message
              << "\nstart the dev server first: npm run dev\n";
  return FALSE;
}

// The page asked to close (window.close(), or a WebDriver "close window").
void webViewClose(WebKitWebView*, gpointer data) {
  if (GtkWindow* window = stateOf(data).window) gtk_widget_destroy(GTK_WIDGET(window));
}

// Space is START / STOP wherever the focus is in the window, except in a text field of the page
// (dialogs are windows of their own, so their text fields keep it too). A held key repeats its
// presses; only the first of them counts, so holding Space does not flap the transport.
bool spaceHeld = false;

gboolean spacePressed(GtkWidget*, GdkEventKey* event, gpointer data) {
  ShellState& state = *static_cast<ShellState*>(data);
  if (event->keyval != GDK_KEY_space || (event->state & gtk_accelerator_get_default_mod_mask()) != 0 ||
      typingText(state))
    return FALSE;
  if (!spaceHeld) toggleTransport(state);
  spaceHeld = true;
  return TRUE;
}

gboolean spaceReleased(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_space) spaceHeld = false;
  return FALSE;
}

// A key let go while another window had the focus is never heard of here.
gboolean focusLeft(GtkWidget*, GdkEventFocus*, gpointer) {
  spaceHeld = false;
  return FALSE;
}

// A browser's reload and history keys would rebuild the panel under the user's hands; they are
// swallowed before the web view sees them. Everything else goes on to the menu bar and the page.
gboolean swallowBrowserKeys(GtkWidget*, GdkEventKey* event, gpointer) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
  const bool alt = (modifiers & GDK_MOD1_MASK) != 0;
  switch (key) {
    case GDK_KEY_F5:
    case GDK_KEY_Refresh:
    case GDK_KEY_Reload:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
      return TRUE;
    case GDK_KEY_r: return control;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Home: return alt;
    default: return FALSE;
  }
}

// The mouse's back and forward buttons (8 and 9 on X11) would walk the page's history.
gboolean swallowHistoryButtons(GtkWidget*, GdkEventButton* event, gpointer) {
  return event->button == 8 || event->button == 9;
}

void showTitle(ShellState& state) {
  if (!state.window || !state.document) return;
  const std::string title =
      windowTitle(state.config.mainWindow.title, state.document->path(), state.document->unsaved());
  const char* shown = gtk_window_get_title(state.window);
  if (!shown || title != shown) gtk_window_set_title(state.window, title.c_str());
}

gboolean windowStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  stateOf(data).fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void windowDestroyed(GtkWidget*, gpointer data) {
  ShellState& state = stateOf(data);
  if (state.document) state.document->onStatusChange({});
  state.window = nullptr;
  state.webView = nullptr;
}

WebKitWebView* makeWebView(ShellState& state) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);  // no swipe back
  // Composited rendering goes through OpenGL, which without a GPU (a virtual display, a remote
  // session, a machine without drivers) is emulated on the CPU: with the transport running the
  // page then costs about 24 % of a core instead of 3 %, and a dragged knob 130 % instead of 12 %.
  // The panel is flat and small, so painting it directly is cheap everywhere. WebDriver's
  // screenshots hang without compositing (WebKitGTK 2.50), so a run for automation keeps the
  // engine's default.
  if (!state.launch.automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = static_cast<WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.webContext,
                                                        "settings", settings, "is-controlled-by-automation",
                                                        state.launch.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  return view;
}

// Height the menu bar asks for, so the web view below it gets exactly the configured area.
int naturalHeight(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  return natural;
}

}  // namespace

std::string openMainWindow(ShellState& state, GMenuModel* menuBar) {
  const MainWindowSettings& settings = state.config.mainWindow;

  WebKitWebView* view = makeWebView(state);
  if (!view) return "cannot create the web view";
  GtkWidget* window = gtk_application_window_new(state.application);
  if (!window) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return "cannot create window '" + std::string(settings.label) + "'";
  }
  state.window = GTK_WINDOW(window);
  state.webView = view;
  if (state.document) state.document->setWindow(state.window);

  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);  // drawn by the box below
  GtkWidget* bar = gtk_menu_bar_new_from_model(menuBar);
  watchMidiMenu(bar, state);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  if (state.document) gtk_box_pack_start(GTK_BOX(box), state.document->messageBar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  gtk_window_set_title(state.window, std::string(settings.title).c_str());
  gtk_window_set_resizable(state.window, settings.resizable);
  gtk_widget_show_all(bar);
  gtk_window_set_default_size(state.window, settings.contentWidth, settings.contentHeight + naturalHeight(bar));
  if (settings.centred) gtk_window_set_position(state.window, GTK_WIN_POS_CENTER);

  keepToOwnPages(view, state);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), &state);
  g_signal_connect(view, "close", G_CALLBACK(webViewClose), &state);
  g_signal_connect(view, "button-press-event", G_CALLBACK(swallowHistoryButtons), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(swallowHistoryButtons), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(spacePressed), &state);
  g_signal_connect(window, "key-release-event", G_CALLBACK(spaceReleased), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focusLeft), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(swallowBrowserKeys), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(windowStateChanged), &state);
  g_signal_connect(window, "destroy", G_CALLBACK(windowDestroyed), &state);
  if (std::string error = connectPageBridge(state); !error.empty()) {
    gtk_widget_destroy(window);
    return error;
  }

  if (state.document) state.document->onStatusChange([&state] { showTitle(state); });

  webkit_web_view_load_uri(view, state.pageUrl().c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view));  // keys reach the panel, not the menu bar
  gtk_widget_show_all(window);
  gtk_window_present(state.window);
  return {};
}

}  // namespace kelvane::shell::gtk
