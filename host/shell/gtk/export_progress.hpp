#pragma once
// Export Audio while it runs: the render on a thread of its own and a small window over the panel
// with a progress bar and Cancel. The panel stays usable and the transport keeps playing.
#include "host/files/audio_export.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kelvane::shell::gtk {

class ExportProgress {
 public:
  // `finished(error, cancelled)` runs on the main loop once the export ended (error empty on success).
  using Finished = std::function<void(const std::string& error, bool cancelled)>;
  ExportProgress(GtkWindow* parent, files::AudioExport job, Finished finished);
  // Cancels a render still running and waits for it (a file half made is removed).
  ~ExportProgress();
  ExportProgress(const ExportProgress&) = delete;
  ExportProgress& operator=(const ExportProgress&) = delete;

 private:
  static gboolean tick(gpointer self);
  void cancel();

  GtkWidget* window_ = nullptr;
  GtkWidget* bar_ = nullptr;
  guint timer_ = 0;
  std::size_t total_;
  std::atomic<std::size_t> done_{0};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Finished finished_;
  std::jthread worker_;  // last: joined before the rest goes
};

}  // namespace kelvane::shell::gtk
