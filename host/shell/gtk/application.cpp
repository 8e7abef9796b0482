// The shell on GTK 3 + WebKitGTK.
#include "host/app_icon.hpp"
#include "host/shell/gtk/asset_scheme.hpp"
#include "host/shell/gtk/automation.hpp"
#include "host/shell/gtk/main_window.hpp"
#include "host/shell/gtk/song_document.hpp"
#include "host/shell/gtk/sound_output.hpp"
#include "host/shell/gtk/menu_bar.hpp"
#include "host/shell/gtk/shell_state.hpp"
#include "host/shell/shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <iostream>

namespace kelvane::shell {
namespace gtk {

std::string ShellState::pageUrl() const {
  if (launch.panelSource == PanelSource::DevServer) return std::string(config.devServer.url);
  return std::string(config.assetScheme.origin) + "/" + std::string(config.mainWindow.document);
}

std::string ShellState::pageOrigin() const {
  if (launch.panelSource == PanelSource::DevServer) return std::string(config.devServer.origin);
  return std::string(config.assetScheme.origin);
}

namespace {

void setDefaultIcon() {
  const std::vector<std::uint8_t> pixels = drawAppIcon(kDefaultIconSize);
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                              kDefaultIconSize, kDefaultIconSize * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

class GtkApplicationShell final : public Application {
 public:
  GtkApplicationShell(const AppConfig& config, const AssetTable& assets, const LaunchOptions& launch)
      : state_{.config = config, .assets = assets, .launch = launch} {}

  ~GtkApplicationShell() override {
    if (menuBar_) g_object_unref(menuBar_);
    if (state_.webContext) g_object_unref(state_.webContext);
    if (state_.application) g_object_unref(state_.application);
  }

  std::string setUp() {
    if (!gtk_init_check(nullptr, nullptr)) return noDisplayMessage();

    const std::string identifier(state_.config.identity.identifier);
    // Non-unique: a second start opens a second window instead of handing over to the first.
    state_.application = gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(state_.application), nullptr, &error)) {
      std::string message = error ? error->message : "cannot register the application";
      g_clear_error(&error);
      return message;
    }
    g_set_prgname(std::string(state_.config.identity.packageName).c_str());  // the X11 window class
    g_set_application_name(std::string(state_.config.identity.productName).c_str());
    setDefaultIcon();
    document_ = std::make_unique<SongDocument>(files::recoveryFolder(), state_.metalList);
    document_->installActions(state_.application);
    state_.document = document_.get();
    sound_ = std::make_unique<SoundOutput>(state_);
    state_.sound = sound_.get();
    if (!state_.launch.songPath.empty()) document_->openAtStart(state_.launch.songPath);
    menuBar_ = installMenuBar(state_);

    state_.webContext = webkit_web_context_new();
    registerAssetScheme(state_);
    if (state_.launch.automation) allowAutomation(state_);

    g_signal_connect(state_.application, "activate", G_CALLBACK(activate), this);
    // Ctrl-C in a terminal or a session that ends: leave as Quit does, with the window's teardown
    // (the transport stops, the sound device closes) and status 0.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, quitOnSignal, state_.application);
    return {};
  }

  int run() override {
    const int status = g_application_run(G_APPLICATION(state_.application), 0, nullptr);
    return state_.exitStatus != 0 ? state_.exitStatus : status;
  }

 private:
  static std::string noDisplayMessage() {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    std::string where = display || wayland ? std::string("cannot open the display ") + (display ? display : wayland)
                                           : std::string("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return where +
           "; start KELVANE from a desktop session, or on a machine without one under a virtual display: "
           "xvfb-run -a kelvane";
  }

  // As Quit in the menu: the window closes first, so the last edit reaches the recovery file. A
  // dialog waiting for an answer (a file chooser, the unsaved-changes question) is cancelled, or
  // its own loop would keep the program running; the recovery file holds what it asked about.
  static gboolean quitOnSignal(gpointer application) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next)
      if (GTK_IS_DIALOG(each->data) && gtk_widget_get_visible(GTK_WIDGET(each->data)))
        gtk_dialog_response(GTK_DIALOG(each->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(windows);
    g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr);
    return G_SOURCE_CONTINUE;
  }

  // The event loop is ready: open window `main`.
  static void activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkApplicationShell*>(data);
    if (self->state_.window) return;  // already open
    const std::string error = openMainWindow(self->state_, self->menuBar_);
    if (!error.empty()) {
      std::cerr << "Failed to setup app: " << error << '\n';
      self->state_.exitStatus = 1;
      g_application_quit(G_APPLICATION(self->state_.application));
    }
  }

  ShellState state_;
  GMenuModel* menuBar_ = nullptr;
  std::unique_ptr<SongDocument> document_;  // after state_, so it goes first
  std::unique_ptr<SoundOutput> sound_;
};

}  // namespace
}  // namespace gtk

std::variant<std::unique_ptr<Application>, ShellError> createApplication(const AppConfig& config,
                                                                          const AssetTable& assets,
                                                                          const LaunchOptions& launch) {
  auto shell = std::make_unique<gtk::GtkApplicationShell>(config, assets, launch);
  if (std::string error = shell->setUp(); !error.empty()) return ShellError{std::move(error)};
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace kelvane::shell
