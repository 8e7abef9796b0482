/*
 * Runs one audio export in two steps, render and write, each on a worker thread, with a window
 * that shows progress and offers Cancel. Workers touch no widget: they count in done_, which a
 * timer reads, and post their results to the main loop. There rendered() either starts the write
 * or first asks about clipping. The paths end in finished_, which may delete the object, so
 * nothing may touch a member after that call. Posted callbacks test the shared alive_ flag,
 * because they can still be queued when the object is gone.
 */
#include "host/shell/gtk/export_progress.hpp"

#include "audiofile/level_report.h"
#include "host/shell/gtk/file_dialogs.hpp"
#include "host/shell/gtk/main_loop_post.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kelvane::shell::gtk {

// The initialisers read job before the body moves it into the worker. The floor of one frame keeps
// total_ at 2 or more, so tick() never divides by zero.
ExportProgress::ExportProgress(GtkWindow* parent, files::AudioExport job, Finished finished)
    : parent_(parent),
      total_(2 * std::max<std::size_t>(1, files::exportFrames(job))),  // rendered, then written
      name_(job.path.filename().string()),
      normalizeDb_(job.normalizeDb),
      finished_(std::move(finished)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Exporting Audio");
  gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  const std::string name = "Exporting to " + name_;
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

  start([this, job = std::move(job)](std::stop_token stop) {
    std::shared_ptr<files::RenderedExport> render = files::renderExport(job, stop, done_);
    // The callback takes its own share of alive_, so it can test the flag without touching this.
    postToMainLoop([this, alive = alive_, render] {
      if (*alive) rendered(render);
    });
  });
}

// Must run on the main loop's thread, where the posted callbacks test alive_. The flag falls first
// so that queued callbacks do nothing, and the join comes before the members that the worker uses
// are destroyed.
ExportProgress::~ExportProgress() {
  *alive_ = false;
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
  if (timer_) g_source_remove(timer_);
  // A local copy, because forgetQuestion sets the member to null.
  if (GtkWidget* question = question_) {
    forgetQuestion();
    gtk_widget_destroy(question);
  }
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void ExportProgress::start(std::function<void(std::stop_token)> work) {
  if (worker_.joinable()) worker_.join();  // the last step has posted its end and returned
  worker_ = std::jthread([this, work = std::move(work), alive = alive_](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "kelvane-export");
    // On Linux a nice value belongs to the thread, so 0 here lowers this worker alone.
    setpriority(PRIO_PROCESS, 0, 10);  // below the live render, like the page's renders
    // An exception that left the thread function would end the program, so both kinds become a
    // call to finished_ on the main loop. After a normal return, work has posted its own result.
    try {
      work(stop);
      return;
    } catch (const files::ExportCancelled&) {
      postToMainLoop([this, alive] {
        if (*alive) finished_({}, {});  // may delete this
      });
    } catch (const std::exception& e) {
      postToMainLoop([this, alive, error = std::string(e.what())] {
        if (*alive) finished_(error, {});
      });
    }
  });
}

void ExportProgress::rendered(std::shared_ptr<files::RenderedExport> render) {
  if (cancelled_) return finished_({}, {});  // Cancel came as the render ended; deletes this
  render_ = std::move(render);
  if (normalizeDb_ || !render_->wouldClip()) return write(normalizeDb_);
  // pow(10, dB / 20) turns a level into the amplitude that cli::decibels takes: -6 dB would be
  // about 0.501.
  const std::string detail =
      "The render peaks at " + cli::decibels(render_->peak()) + " dBFS: " + std::to_string(render_->beyondFullScale()) +
      " samples lie beyond full scale, and the file's format (" + render_->formatDescription() +
      ") cannot hold them, so they would be cut flat (clipped).\nNormalise scales the whole export so that its peak is " +
      cli::decibels(std::pow(10.0, files::kDefaultNormalizeDb / 20)) + " dBFS.";
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), "Waiting for an answer");
  question_ = askAboutClipping(parent_, name_ + " would clip", detail, [this](ClipAnswer answer) {
    forgetQuestion();
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), nullptr);
    switch (answer) {
      case ClipAnswer::Normalise: return write(files::kDefaultNormalizeDb);
      case ClipAnswer::ExportClipped: return write(std::nullopt);
      case ClipAnswer::Cancel: return finished_({}, {});  // deletes this
    }
  });
  // Gone with the main window too.
  g_object_add_weak_pointer(G_OBJECT(question_), reinterpret_cast<gpointer*>(&question_));
}

// Without this, GTK would later write null through the address of question_, even when the object
// holding it is gone.
void ExportProgress::forgetQuestion() {
  if (!question_) return;
  g_object_remove_weak_pointer(G_OBJECT(question_), reinterpret_cast<gpointer*>(&question_));
  question_ = nullptr;
}

void ExportProgress::write(std::optional<double> normalizeDb) {
  start([this, normalizeDb](std::stop_token stop) {
    std::string report = files::writeExport(*render_, normalizeDb, stop, done_);
    postToMainLoop([this, alive = alive_, report = std::move(report)] {
      if (*alive) finished_({}, report);
    });
  });
}

// A running worker sees the stop request and reports its end through start(). cancelled_ covers a
// render that finished before it noticed.
void ExportProgress::cancel() {
  cancelled_ = true;
  worker_.request_stop();
  // Nothing runs while the question waits: cancelled at once.
  if (question_) finished_({}, {});  // deletes this
}

gboolean ExportProgress::tick(gpointer data) {
  auto* self = static_cast<ExportProgress*>(data);
  // With total_ at 96000, a count of 48000 fills half the bar.
  const double fraction = std::min(1.0, static_cast<double>(self->done_.load()) / static_cast<double>(self->total_));
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->bar_), fraction);
  return G_SOURCE_CONTINUE;
}

}  // namespace kelvane::shell::gtk
