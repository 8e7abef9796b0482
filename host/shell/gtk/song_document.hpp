#pragma once
// The live song's files, for the File menu: which file it came from, whether it changed since,
// New / Open / Save / Save As / Reopen Last Session, Export Audio and MIDI, and the recovery file kept up
// to date while the program runs. File work runs on a worker thread, never on the main loop; only
// the dialogs and the song's swap happen there.
#include "host/bridge/panel_bridge.hpp"
#include "host/bridge/render_workers.hpp"
#include "host/files/audio_export.hpp"
#include "host/files/recovery_files.hpp"
#include "host/shell/gtk/file_dialogs.hpp"
#include "host/shell/gtk/message_bar.hpp"
#include "instruments/metal_list.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::shell::gtk {

class ExportProgress;

class SongDocument {
 public:
  // Sets the previous run's recovery file aside at once, before any edit can be saved. Export
  // Audio renders with `metalList` as it stands when asked for; the list must outlive this.
  SongDocument(std::filesystem::path recoveryFolder, const audio::MetalList& metalList);
  ~SongDocument();
  SongDocument(const SongDocument&) = delete;
  SongDocument& operator=(const SongDocument&) = delete;

  // Adds the File menu's actions and their shortcuts to the application.
  void installActions(GtkApplication* application);
  void setWindow(GtkWindow* window) { window_ = window; }
  // The message bar the window shows above the panel: what Open changed to fit, what an export
  // wrote, the offer of the last session's unsaved changes.
  GtkWidget* messageBar();
  // Shows a message there (why a paste changed nothing).
  void tell(GtkMessageType type, const std::string& text);
  // Closes the message shown when it begins with `prefix` (a state that has passed).
  void untell(const std::string& prefix);

  // The page's bridge exists (or goes): its song is the live one; `songReplaced` tells the page.
  void attach(bridge::PanelBridge& bridge, std::function<void()> songReplaced);
  // Writes a change still waiting for the recovery file, then lets go of the bridge.
  void detach();

  // The file the song came from or was last saved to (empty for none).
  const std::string& path() const { return path_; }
  // The live song differs from that file (or, without one, from the song it started as).
  bool unsaved() const;
  // Told whenever either of those may have changed (the window's title).
  void onStatusChange(std::function<void()> listener) { statusChanged_ = std::move(listener); }

  void newSong();
  void open();
  // Opens `path` as Open Song does, once the page's bridge is first attached (`kelvane FILE`).
  void openAtStart(std::string path) { openAtStart_ = std::move(path); }
  void save();
  void saveAs();
  // The newest ended session's song; `reopenSession` one of `lastSessions()` by its path.
  void reopenLastSession();
  void reopenSession(const std::string& path);
  // The ended sessions' songs kept, newest first, as found at start-up (the File menu's list).
  const std::vector<files::EndedSession>& lastSessions() const { return recovery_.lastSessions(); }
  void exportAudio();
  // A MIDI file's drums become the live song's patterns, variation, tempo, swing and alternate
  // switches (as `kelvane song --from-midi` reads them); its knobs and accent stay. The song then
  // belongs to no file.
  void importMidi();
  // The live song's notes to a MIDI file, as `kelvane render -o FILE.mid` writes them.
  void exportMidi();

 private:
  using Then = std::function<void()>;
  // Asks about unsaved changes; runs `then` unless the user cancels (or a save fails).
  void whenChangesAreSettled(Then then);
  void saveTo(const std::string& path, Then then);
  void openFile(const std::string& path, bool asDocument);
  void importMidiFile(const std::string& path);
  std::string openAtStart_;
  void replaceSong(sequencer::Song song, double masterVolume);
  void songChanged();
  void writeRecovery();
  // A recovery write ended: `error` empty when it worked. A failure is shown once, until a write works again.
  void recoveryWritten(const std::string& error);
  void statusChanged() const {
    if (statusChanged_) statusChanged_();
  }
  void exportFinished(const std::string& error, const std::string& report);
  void offerLastSession();

  GtkApplication* application_ = nullptr;
  GtkWindow* window_ = nullptr;
  const audio::MetalList& metalList_;
  bridge::PanelBridge* bridge_ = nullptr;
  std::function<void()> songReplaced_;
  std::function<void()> statusChanged_;
  std::string path_;                 // the file the song was opened from or saved to; empty for none
  std::uint64_t savedRevision_ = 0;  // the bridge's revision when the song last matched a file
  bool offeredLastSession_ = false;
  bool recoveryFailing_ = false;
  std::string recoveryFailure_;  // the message bar's text while it tells of a failure
  std::unique_ptr<MessageBar> messages_;
  files::RecoveryFiles recovery_;
  struct RecoveryWriter;
  std::shared_ptr<RecoveryWriter> recoveryWriter_;
  guint recoveryTimer_ = 0;
  ExportChoice lastExport_;
  ExportChoice lastMidiExport_;
  std::unique_ptr<ExportProgress> export_;
  bridge::RenderWorkers files_;  // one thread, so writes land in the order asked; last, stopped first
};

}  // namespace kelvane::shell::gtk
