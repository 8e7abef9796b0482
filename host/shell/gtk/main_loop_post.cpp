/*
 * Moves the task to the heap for a one-shot idle source, whose destroy notify deletes it after the
 * run, or unrun if the source is removed first.
 */
#include "host/shell/gtk/main_loop_post.hpp"

#include <glib.h>

namespace kelvane::shell::gtk {

void postToMainLoop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // Nothing may unwind through GLib's C frames.
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kelvane::shell::gtk
