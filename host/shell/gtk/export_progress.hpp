#pragma once
// Export Audio while it runs: the render on a thread of its own and a small window over the panel
// with a progress bar and Cancel. The panel stays usable and the transport keeps playing. When
// the render would clip in its file's format, the question (normalise, export clipped, cancel)
// comes before anything is written.
#include "host/files/audio_export.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kelvane::shell::gtk {

class ExportProgress {
 public:
  // Runs on the main loop once the export ended: `report` says what was written (the command
  // line's last line), `error` what failed; both empty when it was cancelled.
  using Finished = std::function<void(const std::string& error, const std::string& report)>;
  ExportProgress(GtkWindow* parent, files::AudioExport job, Finished finished);
  // Cancels a render still running and waits for it (a file half made is removed).
  ~ExportProgress();
  ExportProgress(const ExportProgress&) = delete;
  ExportProgress& operator=(const ExportProgress&) = delete;

 private:
  static gboolean tick(gpointer self);
  void cancel();
  void rendered(std::shared_ptr<files::RenderedExport> render);
  void write(std::optional<double> normalizeDb);
  void forgetQuestion();
  // Runs `work` on a fresh worker; what it returns (or throws) reaches `finished_` unless it
  // hands back a render to write.
  void start(std::function<void(std::stop_token)> work);

  GtkWindow* parent_;
  GtkWidget* window_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* question_ = nullptr;  // the clipping question, while it waits for an answer
  guint timer_ = 0;
  std::size_t total_;
  std::atomic<std::size_t> done_{0};
  std::string name_;
  std::optional<double> normalizeDb_;
  std::shared_ptr<files::RenderedExport> render_;  // shared with the worker that writes it
  bool cancelled_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Finished finished_;
  std::jthread worker_;  // last: joined before the rest goes
};

}  // namespace kelvane::shell::gtk
