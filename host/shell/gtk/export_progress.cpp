#include "host/shell/gtk/export_progress.hpp"

#include "host/shell/gtk/main_loop_post.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

namespace kelvane::shell::gtk {

ExportProgress::ExportProgress(GtkWindow* parent, files::AudioExport job, Finished finished)
    : total_(std::max<std::size_t>(1, files::exportFrames(job))), finished_(std::move(finished)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Exporting Audio");
  gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  const std::string name = "Exporting to " + job.path.filename().string();
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(name.c_str()), FALSE, FALSE, 0);
  bar_ = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar_), TRUE);
  gtk_widget_set_size_request(bar_, 320, -1);
  gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
  GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
  gtk_widget_set_halign(cancel, GTK_ALIGN_END);
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(+[](ExportProgress* self) { self->cancel(); }), this);
  gtk_box_pack_start(GTK_BOX(box), cancel, FALSE, FALSE, 0);
  gtk_widget_set_can_default(cancel, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), box);
  g_object_ref(window_);  // ours until the destructor, even if GTK destroys it with the parent
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(cancel);  // Return or Space cancels
  timer_ = g_timeout_add(100, tick, this);

  worker_ = std::jthread([this, job = std::move(job), alive = alive_](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "kelvane-export");
    setpriority(PRIO_PROCESS, 0, 10);  // below the live render, like the page's renders
    std::string error;
    bool cancelled = false;
    try {
      files::exportAudio(job, stop, done_);
    } catch (const files::ExportCancelled&) {
      cancelled = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    postToMainLoop([this, alive, error, cancelled] {
      if (*alive) finished_(error, cancelled);  // may delete this
    });
  });
}

ExportProgress::~ExportProgress() {
  *alive_ = false;
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
  if (timer_) g_source_remove(timer_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void ExportProgress::cancel() { worker_.request_stop(); }

gboolean ExportProgress::tick(gpointer data) {
  auto* self = static_cast<ExportProgress*>(data);
  const double fraction = std::min(1.0, static_cast<double>(self->done_.load()) / static_cast<double>(self->total_));
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->bar_), fraction);
  return G_SOURCE_CONTINUE;
}

}  // namespace kelvane::shell::gtk
