#include "host/shell/gtk/page_bridge.hpp"
#include "host/shell/gtk/midi_link.hpp"

#include "host/bridge/live_context.hpp"
#include "host/bridge/panel_bridge.hpp"
#include "host/shell/gtk/bridge_trace.hpp"
#include "host/shell/gtk/edit_menu.hpp"
#include "host/shell/gtk/glib_timers.hpp"
#include "host/shell/gtk/main_loop_post.hpp"
#include "host/shell/gtk/song_document.hpp"
#include "host/shell/gtk/sound_output.hpp"
#include "host/shell/page_origin.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace kelvane::shell::gtk {
namespace {

constexpr const char* kHandlerName = "kelvane";
// A web process that ends sooner than this after the last reload is not reloaded again.
constexpr gint64 kReloadGuardMicroseconds = 10 * G_USEC_PER_SEC;

// A message's reply held until it is answered, on the main loop; let go when this goes.
struct HeldReply {
  HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~HeldReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

class PageBridge {
 public:
  explicit PageBridge(ShellState& state)
      : state_(state),
        view_(WEBKIT_WEB_VIEW(g_object_ref(state.webView))),
        contentManager_(webkit_web_view_get_user_content_manager(view_)),
        origin_(state.pageOrigin()),
        trace_(BridgeTrace::fromEnvironment()),
        core_(timers_, state.metalList,
              {.lightStep = [this](int step, double stepTime) { lightStep(step, stepTime); },
               .showRunning = [this](bool running) { dispatch("kelvane:running", running ? "true" : "false"); },
               .showPattern = [this](int pattern) { dispatch("kelvane:sounding-pattern", std::to_string(pattern)); }},
              [this] { return state_.sound ? state_.sound->makeLiveContext() : bridge::makeLiveContextOnDevice(); },
              postToMainLoop) {
    if (state_.document) state_.document->attach(core_, [this] { dispatch("kelvane:song-replaced", "null"); });
    core_.onSongRewritten([this] { dispatch("kelvane:song-replaced", "null"); });
    core_.onHistoryChange([this] { showEditState(state_); });
    state_.bridge = &core_;
    showEditState(state_);
    midi_ = std::make_unique<MidiLink>(state_, MidiChoices::load());
    state_.midi = midi_.get();
  }

  ~PageBridge() {
    state_.midi = nullptr;
    midi_.reset();  // before the transport it plays through
    if (state_.document) state_.document->detach();  // the last change reaches the recovery file
    state_.bridge = nullptr;
    showEditState(state_);
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_user_content_manager_unregister_script_message_handler(contentManager_, kHandlerName);
    state_.renderResults.clear();
    g_object_unref(view_);
    // Then the members go: core_ first (its render workers stop, the transport cancels its timers,
    // the live context stops its output), then timers_ cancels whatever is left, so nothing fires
    // into a dead transport.
  }

  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  bool connect(GtkWidget* window) {
    // The signal first, so that no message can arrive unheard.
    g_signal_connect(contentManager_, "script-message-with-reply-received::kelvane", G_CALLBACK(received), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_, kHandlerName,
                                                                                 nullptr)) {
      return false;
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
    g_signal_connect(window, "destroy", G_CALLBACK(windowDestroyed), this);
    return true;
  }

 private:
  static gboolean received(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self) {
    try {
      static_cast<PageBridge*>(self)->answer(message, reply);
    } catch (...) {
      // Only running out of memory gets here, before any answer; nothing may unwind into WebKit.
      refuse(reply, "message: failed");
    }
    return TRUE;  // answered, or held to be answered later
  }

  // The window is hidden by now, but the display hears of it only when the loop next runs: told at
  // once, so the window goes from the screen before the renders are stopped and waited for.
  static void windowDestroyed(GtkWidget*, gpointer self) {
    gdk_display_flush(gdk_display_get_default());
    delete static_cast<PageBridge*>(self);
  }

  // A new page is on its way in (a reload): what the old one asked for goes with it.
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<PageBridge*>(self)->pageGone();
  }

  // The page's web process ended. The program goes on (the song and the transport live here); a
  // page that crashed or ran out of memory is loaded again and builds its panel from the native
  // state, unless it ended just as quickly the time before.
  static void webProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    self->pageGone();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    const gint64 now = g_get_monotonic_time();
    if (self->lastReload_ != 0 && now - self->lastReload_ < kReloadGuardMicroseconds) {
      std::fprintf(stderr, "kelvane: the panel's web process %s again; not reloading it\n", why);
      return;
    }
    std::fprintf(stderr, "kelvane: the panel's web process %s; reloading the panel\n", why);
    self->lastReload_ = now;
    webkit_web_view_reload(view);
  }

  void pageGone() {
    ++page_;
    state_.renderResults.clear();
    core_.pageGone();
  }

  // Every message is answered, with the reply value or an error; a render when its samples are made.
  void answer(JSCValue* message, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !isOnOrigin(uri, origin_)) {
      refuse(reply, "message: refused: only the page of " + origin_ + " may post messages");
      return;
    }
    state_.renderResults.dropStale();  // what the page left unfetched goes at its next call
    JSCContext* context = jsc_value_get_context(message);
    std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(message, 0), &g_free);
    if (!json) {
      refuse(reply, "message: must be an object with a string kind, got " + unwritable(context, message));
      return;
    }
    auto held = std::make_shared<HeldReply>(reply, context);
    core_.handle(json.get(), [this, held, page = page_](bridge::Reply answer) { respond(*held, std::move(answer), page); });
  }

  void respond(const HeldReply& held, bridge::Reply answer, std::uint64_t page) {
    if (!answer.accepted) {
      refuse(held.reply, answer.error);
      return;
    }
    if (trace_) trace_->applied(answer.kind);
    if (answer.kind == "render" || answer.kind == "renderSong") {
      // The samples cross as bytes: the page fetches each part once, from the address given here
      // followed by "/" and the part's index.
      if (page != page_) {
        refuse(held.reply, std::string(answer.kind) + ": the page that asked for it went away");
        return;
      }
      answer.value["parts"] = RenderResults::partsOf(answer.samples.size());
      answer.value["framesPerPart"] = kFramesPerPart;
      const std::string key = state_.renderResults.put(std::move(answer.samples), answer.charge.holder());
      answer.charge = {};
      answer.value["url"] = std::string(state_.config.assetScheme.origin) + std::string(kRenderResultPath) + key;
    }
    const std::string text = answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(held.context, text.c_str());
    if (!value) {
      refuse(held.reply, std::string(answer.kind) + ": applied, but the reply could not be made");
      return;
    }
    webkit_script_message_reply_return_value(held.reply, value);
    g_object_unref(value);
  }

  static void refuse(WebKitScriptMessageReply* reply, const std::string& error) {
    webkit_script_message_reply_return_error_message(reply, error.c_str());
  }

  // What a value that has no JSON text is (undefined, a function), or why writing it failed.
  static std::string unwritable(JSCContext* context, JSCValue* message) {
    if (JSCException* exception = jsc_context_get_exception(context)) {
      std::string why = std::string("a value JSON cannot hold (") + jsc_exception_get_message(exception) + ")";
      jsc_context_clear_exception(context);
      return why;
    }
    if (jsc_value_is_undefined(message)) return "undefined";
    if (jsc_value_is_function(message)) return "a function";
    return "a value JSON cannot hold";
  }

  void lightStep(int step, double stepTime) {
    dispatch("kelvane:light-step", std::to_string(step));
    if (trace_ && step >= 0) trace_->light(step, stepTime, core_.transport().liveContext()->currentTime());
  }

  // Raises a document event in the page's own (main) world; nothing waits for it.
  void dispatch(const char* event, const std::string& detail) {
    const std::string script =
        std::string("document.dispatchEvent(new CustomEvent('") + event + "', {detail: " + detail + "}))";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  ShellState& state_;
  WebKitWebView* view_;
  WebKitUserContentManager* contentManager_;  // the view's own, alive while we hold the view
  std::string origin_;
  std::unique_ptr<BridgeTrace> trace_;  // null unless a trace was asked for
  std::uint64_t page_ = 0;              // counts the pages the view has shown
  gint64 lastReload_ = 0;               // after the web process ended; monotonic µs
  GlibTimers timers_;                   // before core_, which uses them until it is gone
  bridge::PanelBridge core_;
  std::unique_ptr<MidiLink> midi_;
};

}  // namespace

std::string connectPageBridge(ShellState& state) {
  auto bridge = std::make_unique<PageBridge>(state);
  if (!bridge->connect(GTK_WIDGET(state.window))) return "cannot register the page's message handler";
  bridge.release();  // owned by the window from here: deleted when it is destroyed
  return {};
}

}  // namespace kelvane::shell::gtk
