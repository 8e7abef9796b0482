/*
 * Carries the song between the live bridge and its files: new, open, save, recovery, MIDI import,
 * and audio and MIDI export. The actions start on the main loop, which takes what it needs from
 * the bridge; file work other than the audio export goes to files_, and the function a job returns
 * runs back on the main loop to show the result. Whether the song is unsaved comes from comparing
 * the bridge's revision with savedRevision_, so each path that replaces or saves the song must set
 * it. The bridge exists only between attach() and detach(), so work that finishes later checks
 * bridge_ before using it.
 */
#include "host/shell/gtk/song_document.hpp"

#include "host/files/atomic_file.hpp"
#include "host/files/midi_export.hpp"
#include "midi/midi_import.h"
#include "sequencer/grouped_render.h"
#include "host/files/song_file.hpp"
#include "host/shell/gtk/export_progress.hpp"
#include "host/shell/gtk/file_dialogs.hpp"
#include "host/shell/gtk/main_loop_post.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kelvane::shell::gtk {
namespace {

// Changes reach the recovery file at most this often.
constexpr guint kRecoveryDelayMs = 250;
// A song file is a few kilobytes; anything far larger is no song.
constexpr std::size_t kLargestSongFile = 1 << 20;
// A MIDI file of drums is kilobytes; this leaves room for files of many other parts.
constexpr std::size_t kLargestMidiFile = 64 << 20;
// A revision the bridge never has: a song opened with changes counts as changed from the start.
constexpr std::uint64_t kNeverSaved = ~std::uint64_t{0};

// Puts `between` between the parts and not at the ends: "a" and "b" with ", " give "a, b". An
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

// One message for all that Open changed: each value moved with the value kept, and what the file
// held that a song does not.
std::string changesOnOpening(const std::string& path, const files::SongFile& file) {
  std::string text = std::filesystem::path(path).filename().string() + " is open with changes to fit the panel.";
  if (!file.adjusted.empty()) text += " Brought into the panel's ranges: " + joined(file.adjusted, ", ") + ".";
  if (!file.ignored.empty()) text += " Left out: " + joined(file.ignored, "; ") + ".";
  return text + " The file stays as it is until you save.";
}

}  // namespace

// Writes the recovery file from the worker, or from the main loop as the window closes; a
// snapshot older than the one already written is dropped, so the file never goes back in time.
struct SongDocument::RecoveryWriter {
  // Shared by pointer with the jobs on the worker. The mutex covers the file and its saved mark
  // together, so the mark belongs to the text last written.
  std::filesystem::path path;
  std::mutex mutex;
  std::uint64_t taken = 0;    // main loop only: snapshots numbered in the order taken
  std::uint64_t written = 0;  // guarded by mutex

  // Borrowed: points to the document's own recovery_.
  const files::RecoveryFiles* files = nullptr;

  // `saved`: the song is as in its file, so the next start need not offer it back. Returns what
  // failed, empty when the file is written, nothing when a newer snapshot was written first.
  std::optional<std::string> write(std::uint64_t snapshot, const std::string& text, bool saved) {
    std::lock_guard lock(mutex);
    // If snapshot 4 still waits on the worker while detach() writes 5, then 4 finds `written` at 5
    // and is dropped. Numbers start at 1, so the first one passes the initial 0.
    if (snapshot <= written) return std::nullopt;
    // A failed write leaves `written` as it was, so the number counts only texts that reached the
    // file.
    if (std::string error = files::replaceFile(path, text); !error.empty()) return error;
    written = snapshot;
    return files->markOwnSaved(saved);
  }
};

namespace {

// The data is the document that installActions() passes as `this`.
SongDocument& documentOf(gpointer data) { return *static_cast<SongDocument*>(data); }

// These names are what the shortcuts table refers to, with "app." in front. Only "reopen-session"
// takes a parameter: the "s" makes GLib demand a string, the path of the session.
const GActionEntry kActions[] = {
    {"new-song", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).newSong(); }, nullptr, nullptr, nullptr, {}},
    {"open-song", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).open(); }, nullptr, nullptr, nullptr, {}},
    {"save-song", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).save(); }, nullptr, nullptr, nullptr, {}},
    {"save-song-as", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).saveAs(); }, nullptr, nullptr, nullptr,
     {}},
    {"export-audio", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).exportAudio(); }, nullptr, nullptr,
     nullptr, {}},
    {"import-midi", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).importMidi(); }, nullptr, nullptr,
     nullptr, {}},
    {"export-midi", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).exportMidi(); }, nullptr, nullptr,
     nullptr, {}},
    {"reopen-last-session", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).reopenLastSession(); }, nullptr,
     nullptr, nullptr, {}},
    {"reopen-session",
     [](GSimpleAction*, GVariant* path, gpointer d) { documentOf(d).reopenSession(g_variant_get_string(path, nullptr)); },
     "s", nullptr, nullptr, {}},
};

// GNOME's usual keys.
const std::pair<const char*, const char*> kShortcuts[] = {
    {"app.new-song", "<Primary>n"},
    {"app.open-song", "<Primary>o"},
    {"app.save-song", "<Primary>s"},
    {"app.save-song-as", "<Primary><Shift>s"},
    {"app.export-audio", "<Primary>e"},
    {"app.export-midi", "<Primary><Shift>e"},
    {"app.import-midi", "<Primary>i"},
};

}  // namespace

// Posts the results of file jobs to the main loop, and runs the jobs on one worker so that saves,
// opens and recovery writes go in turn.
SongDocument::SongDocument(std::filesystem::path recoveryFolder, const audio::MetalList& metalList)
    : metalList_(metalList),
      recovery_(std::move(recoveryFolder)),
      recoveryWriter_(std::make_shared<RecoveryWriter>()),
      files_(postToMainLoop, 1) {
  // An empty path means there is no recovery file; songChanged() and detach() then skip the
  // writing.
  recoveryWriter_->path = recovery_.own();
  recoveryWriter_->files = &recovery_;
  if (!recovery_.error().empty())
    std::fprintf(stderr, "kelvane: no recovery file this time: %s\n", recovery_.error().c_str());
}

SongDocument::~SongDocument() {
  export_.reset();
  // The pending timer holds a raw pointer to this document.
  if (recoveryTimer_) g_source_remove(recoveryTimer_);
}

void SongDocument::installActions(GtkApplication* application) {
  application_ = application;
  g_action_map_add_action_entries(G_ACTION_MAP(application), kActions, G_N_ELEMENTS(kActions), this);
  for (const auto& [action, accelerator] : kShortcuts) {
    const char* accelerators[] = {accelerator, nullptr};
    gtk_application_set_accels_for_action(application, action, accelerators);
  }
  GAction* reopen = g_action_map_lookup_action(G_ACTION_MAP(application), "reopen-last-session");
  // The action is greyed out when no earlier session was kept; this is decided once, as the
  // actions are installed.
  g_simple_action_set_enabled(G_SIMPLE_ACTION(reopen), recovery_.lastSession().has_value());
}

// messageBar() has to have been called before, as it creates messages_.
void SongDocument::tell(GtkMessageType type, const std::string& text) { messages_->show(type, text); }

void SongDocument::untell(const std::string& prefix) {
  // Closes the message only if it is still the one meant; a different text shown since then stays.
  if (messages_ && messages_->text().starts_with(prefix)) messages_->close();
}

// Binds the document to a window's bridge. The song the bridge holds at this moment counts as
// saved, so the revision is read before changes are listened to. messageBar() should come first,
// or there is nowhere to offer the last session.
void SongDocument::attach(bridge::PanelBridge& bridge, std::function<void()> songReplaced) {
  bridge_ = &bridge;
  songReplaced_ = std::move(songReplaced);
  savedRevision_ = bridge.songState();
  bridge.onChange([this] { songChanged(); });
  statusChanged();
  offerLastSession();
  // The exchange empties openAtStart_, so attaching a second time does not open the file again.
  if (!openAtStart_.empty()) openFile(std::exchange(openAtStart_, {}), true);
}

GtkWidget* SongDocument::messageBar() {
  // Created on the first call; later calls return the same bar's widget.
  if (!messages_) messages_ = std::make_unique<MessageBar>();
  return messages_->widget();
}

void SongDocument::offerLastSession() {
  // The offer is made once for the document's life. With no message bar the flag stays false, so a
  // later attach() tries again.
  if (offeredLastSession_ || !messages_) return;
  offeredLastSession_ = true;
  std::vector<std::string> unsavedSessions;  // newest first
  for (const files::EndedSession& session : recovery_.lastSessions())
    if (session.setAsideNow && session.unsaved) unsavedSessions.push_back(session.path.string());
  if (unsavedSessions.empty()) {
    // Nothing to offer: a recovery file that could not be had is the news.
    if (!recovery_.error().empty()) recoveryWritten(recovery_.error());
    return;
  }
  const std::string text =
      unsavedSessions.size() == 1
          ? std::string("The last session ended with changes that were not saved.")
          : std::to_string(unsavedSessions.size()) +
                " sessions ended with changes that were not saved. The button reopens the newest; File > "
                "Reopen Last Session lists them all.";
  messages_->show(GTK_MESSAGE_QUESTION, text,
                  {{"_Reopen Last Session", [this, newest = unsavedSessions.front()] { reopenSession(newest); }}});
}

void SongDocument::detach() {
  export_.reset();
  // A pending timer means a change has not been handed to the worker yet. Without one there is
  // nothing new to write here.
  if (recoveryTimer_ && bridge_ && !recovery_.own().empty()) {
    // The window is closing: the last change is written now, as no later moment comes. A few
    // kilobytes into the data folder.
    g_source_remove(recoveryTimer_);
    recoveryTimer_ = 0;
    // Written directly on the main loop while bridge_ is still set. Taking the next number makes
    // this snapshot win over any still queued on the worker.
    const auto error = recoveryWriter_->write(
        ++recoveryWriter_->taken, files::songFileText(bridge_->song(), bridge_->transport().masterVolume()), !unsaved());
    if (error && !error->empty())
      std::fprintf(stderr, "kelvane: the last changes are not kept for recovery: %s\n", error->c_str());
  }
  // Takes the callback away, so a bridge that outlives this call no longer reaches the document.
  if (bridge_) bridge_->onChange({});
  bridge_ = nullptr;
  songReplaced_ = {};
  window_ = nullptr;
}

// Without a bridge there is no song to lose, so the answer is false.
bool SongDocument::unsaved() const { return bridge_ && bridge_->songState() != savedRevision_; }

// Runs `then` once the current song may be replaced: at once if nothing is unsaved or the user
// discards, or after a successful save. Cancelling either dialog, or a save that fails, drops
// `then`, and the song stays.
void SongDocument::whenChangesAreSettled(Then then) {
  if (!unsaved()) return then();
  switch (askAboutUnsaved(window_)) {
    case UnsavedAnswer::Save:
      if (path_.empty()) {
        const auto chosen = chooseSongToSave(window_, path_);
        if (chosen) saveTo(*chosen, std::move(then));
      } else {
        // The save finishes later on the main loop, so `then` is handed over and not called here.
        saveTo(path_, std::move(then));
      }
      return;
    case UnsavedAnswer::Discard: return then();
    case UnsavedAnswer::Cancel: return;
  }
}

void SongDocument::newSong() {
  whenChangesAreSettled([this] {
    if (!bridge_) return;
    // The revision is read after the song is replaced, so the new song counts as unchanged. Read
    // before, it would be the old song's.
    replaceSong(sequencer::demoSong(), 0.8);
    // With no path, the next Save asks for a name and cannot overwrite the previous song's file.
    path_.clear();
    savedRevision_ = bridge_->songState();
    statusChanged();
  });
}

void SongDocument::open() {
  whenChangesAreSettled([this] {
    if (const auto chosen = chooseSongToOpen(window_, "Open Song")) openFile(*chosen, true);
  });
}

void SongDocument::reopenLastSession() {
  // Checked again here, as the action's enabled state was set at start.
  const auto last = recovery_.lastSession();
  if (!last) {
    showError(window_, "There is no earlier session to reopen", "The previous run left no song behind.");
    return;
  }
  reopenSession(last->string());
}

void SongDocument::reopenSession(const std::string& path) {
  const auto& kept = recovery_.lastSessions();
  // The path arrives as an action parameter, so it is accepted only if it is among the sessions
  // kept.
  if (std::none_of(kept.begin(), kept.end(), [&](const files::EndedSession& s) { return s.path == path; })) {
    showError(window_, "There is no such earlier session", path + " is not one of the sessions kept.");
    return;
  }
  // Opened as no document: the recovery file must not become the place Save writes to.
  whenChangesAreSettled([this, path] { openFile(path, false); });
}

void SongDocument::save() {
  // A song without a file has no place to be saved to yet, so Save becomes Save As.
  if (path_.empty()) return saveAs();
  saveTo(path_, {});
}

void SongDocument::saveAs() {
  if (const auto chosen = chooseSongToSave(window_, path_)) saveTo(*chosen, {});
}

// Text and revision are taken together on the main loop, then written on the worker. If the song
// is at revision 7 and an edit makes it 8 during the write, savedRevision_ becomes 7 and the song
// still counts as unsaved.
void SongDocument::saveTo(const std::string& path, Then then) {
  if (!bridge_) return;
  std::string text = files::songFileText(bridge_->song(), bridge_->transport().masterVolume());
  const std::uint64_t revision = bridge_->songState();
  files_.submit([this, path, text = std::move(text), revision, then = std::move(then)](std::stop_token) {
    std::string error = files::replaceFile(path, text);
    return [this, path, error = std::move(error), revision, then] {
      if (!error.empty()) {
        showError(window_, "The song was not saved", error + "\nThe file there before is as it was.");
        return;
      }
      // The path changes only after the write has succeeded, so a failed Save As leaves the song
      // tied to its former file.
      path_ = path;
      savedRevision_ = revision;
      songChanged();  // the recovery file learns that it is saved, and the title that it is
      // Last, since `then` may replace the song and must find path and revision settled.
      if (then) then();
    };
  });
}

// Reads and parses on the worker, and replaces the song on the main loop only when both have
// succeeded. `asDocument` false is for recovered sessions.
void SongDocument::openFile(const std::string& path, bool asDocument) {
  files_.submit([this, path, asDocument](std::stop_token) -> std::function<void()> {
    files::ReadFile read = files::readWholeFile(path, kLargestSongFile);
    if (!read.error.empty()) {
      return [this, error = std::move(read.error)] {
        showError(window_, "The song was not opened", error + "\nThe panel is as it was.");
      };
    }
    // Held by shared pointer because the result travels in a std::function, whose copies then
    // share one parsed song.
    auto song = std::make_shared<std::variant<files::SongFile, files::SongFileError>>(files::readSongFile(read.bytes));
    return [this, path, asDocument, song] {
      if (auto* error = std::get_if<files::SongFileError>(song.get())) {
        showError(window_, "The song was not opened",
                  path + " is not a song this program opens:\n" + error->text + "\nThe panel is as it was.");
        return;
      }
      // The window may have closed while the file was being read.
      if (!bridge_) return;
      auto& file = std::get<files::SongFile>(*song);
      // Asked before file.song is moved out below; the message, too, is made from the file while
      // it is whole.
      const bool changed = file.changed();
      if (changed && messages_) messages_->show(GTK_MESSAGE_INFO, changesOnOpening(path, file));
      else if (messages_) messages_->close();  // what it said was about the song before
      replaceSong(std::move(file.song), file.masterVolume);
      if (asDocument) {
        path_ = path;
        // A song altered to fit differs from its file, so it counts as unsaved from the start.
        savedRevision_ = changed ? kNeverSaved : bridge_->songState();
      } else {
        path_.clear();  // the recovered song belongs to no file: Save asks where
        savedRevision_ = kNeverSaved;
      }
      statusChanged();
    };
  });
}

// An import replaces the song, so it goes through the same question about unsaved changes as Open
// does.
void SongDocument::importMidi() {
  whenChangesAreSettled([this] {
    if (const auto chosen = chooseMidiToImport(window_)) importMidiFile(*chosen);
  });
}

// The MIDI file is read and parsed on the worker; merging it with the live song waits for the main
// loop, as that needs the bridge.
void SongDocument::importMidiFile(const std::string& path) {
  files_.submit([this, path](std::stop_token) -> std::function<void()> {
    files::ReadFile read = files::readWholeFile(path, kLargestMidiFile);
    std::string error = std::move(read.error);
    auto imported = std::make_shared<midi::MidiImport>();
    if (error.empty()) {
      try {
        *imported = midi::songFromMidi(read.bytes);
      } catch (const midi::MidiFileError& failure) {
        // The parser reports a bad file by throwing; it is turned into text here, so that it
        // reaches the user the same way as a read error.
        error = path + ": " + failure.what();
      }
    }
    return [this, path, error = std::move(error), imported] {
      if (!error.empty()) {
        showError(window_, "The MIDI file was not imported", error + "\nThe panel is as it was.");
        return;
      }
      if (!bridge_) return;
      // The file's notes on the live song's sound; through the song file's reader, so a tempo
      // beyond the panel's is brought into its range and said.
      sequencer::Song song = bridge_->song();
      // Only the notes and how they are played come from the file. The rest of the live song
      // stays, including its tempo when the MIDI file gives none.
      song.patterns = imported->song.patterns;
      song.variation = imported->song.variation;
      song.swing = imported->song.swing;
      song.alt = imported->song.alt;
      if (imported->tempoGiven) song.bpm = imported->song.bpm;
      const double masterVolume = bridge_->transport().masterVolume();
      auto file = files::readSongFile(files::songFileText(song, masterVolume));
      if (auto* refused = std::get_if<files::SongFileError>(&file)) {
        showError(window_, "The MIDI file was not imported", refused->text + "\nThe panel is as it was.");
        return;
      }
      auto& fitted = std::get<files::SongFile>(file);
      std::string text = std::filesystem::path(path).filename().string() + " imported: " +
                         std::to_string(imported->notesRead) + " notes on steps, variation " + song.variation + ".";
      // Both what the import skipped and what was moved into range go into one message.
      std::vector<std::string> notes = imported->skipped;
      notes.insert(notes.end(), fitted.adjusted.begin(), fitted.adjusted.end());
      if (!notes.empty()) text += " " + joined(notes, "; ") + ".";
      replaceSong(std::move(fitted.song), fitted.masterVolume);
      path_.clear();  // the imported song belongs to no file: Save asks where
      savedRevision_ = kNeverSaved;
      statusChanged();
      // Skipped notes or data make it a warning; a value merely brought into range stays plain
      // information.
      if (messages_) messages_->show(imported->skipped.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_WARNING, text);
    };
  });
}

// The callers check bridge_ first, and set path_ and savedRevision_ afterwards. songReplaced_ runs
// once the bridge has the new song.
void SongDocument::replaceSong(sequencer::Song song, double masterVolume) {
  bridge_->replaceSong(std::move(song), masterVolume);
  if (songReplaced_) songReplaced_();
}

// The title follows each change at once, the recovery file with a delay. A running timer is not
// restarted, so steady editing cannot put the write off: changes at 0, 100 and 200 ms give one
// write at about 250 ms, and one at 300 ms starts the next wait.
void SongDocument::songChanged() {
  statusChanged();
  if (recoveryTimer_ || recovery_.own().empty()) return;
  recoveryTimer_ = g_timeout_add(kRecoveryDelayMs, [](gpointer self) -> gboolean {
    auto& document = documentOf(self);
    // GLib removes the source when this callback returns, so the id must be forgotten, or no new
    // timer would start and a dead id could be removed later.
    document.recoveryTimer_ = 0;
    document.writeRecovery();
    return G_SOURCE_REMOVE;
  }, this);
}

// The text, its number and the saved flag are taken together on the main loop, so they describe
// the same state of the song when the worker writes them.
void SongDocument::writeRecovery() {
  if (!bridge_) return;
  std::string text = files::songFileText(bridge_->song(), bridge_->transport().masterVolume());
  files_.submit([this, writer = recoveryWriter_, snapshot = ++recoveryWriter_->taken, text = std::move(text),
                 saved = !unsaved()](std::stop_token) -> std::function<void()> {
    std::optional<std::string> error = writer->write(snapshot, text, saved);
    // A newer snapshot was written first, so this one has no outcome to report. An empty error, in
    // contrast, is passed on, as it ends an earlier failure.
    if (!error) return {};
    return [this, error = std::move(*error)] { recoveryWritten(error); };
  });
}

// Speaks only when the state changes: the first failure is shown, further ones are silent, and the
// first success after them takes the warning back.
void SongDocument::recoveryWritten(const std::string& error) {
  if (error.empty()) {
    if (!recoveryFailing_) return;
    recoveryFailing_ = false;
    // Compared with the stored text so that a newer message is left on the bar.
    if (messages_ && messages_->text() == recoveryFailure_) messages_->close();
    std::fprintf(stderr, "kelvane: changes are kept for recovery again\n");
    return;
  }
  if (recoveryFailing_) return;  // told already
  recoveryFailing_ = true;
  recoveryFailure_ = "Changes are not being kept for recovery, so a crash or a power cut would lose them: " + error +
                     ". Save the song to keep it.";
  if (messages_) messages_->show(GTK_MESSAGE_WARNING, recoveryFailure_);
  else std::fprintf(stderr, "kelvane: %s\n", recoveryFailure_.c_str());
}

void SongDocument::exportAudio() {
  if (!bridge_) return;
  // export_ is set for as long as an export runs, which allows one at a time.
  if (export_) {
    showError(window_, "An export is already running", "Wait for it to finish, or cancel it.");
    return;
  }
  // Builds the job from the song, metal list and transport as they are at the call. It needs a
  // bridge, so both uses below come after a check.
  auto jobFor = [this](const ExportChoice& choice) {
    return files::AudioExport{.song = bridge_->song(), .metalHz = metalList_.snapshot(),
                              .threads = sequencer::renderThreadsBesideLive(bridge_->transport().running()),
                              .length = choice.length, .normalizeDb = choice.normalizeDb, .path = choice.path};
  };
  // The function lets the dialog test a choice before accepting it; an empty text means there is
  // no problem.
  const auto choice = chooseExport(window_, lastExport_, [&](const ExportChoice& chosen) {
    return bridge_ ? files::exportProblem(jobFor(chosen)) : std::string();
  });
  // bridge_ is checked again in case the window was closed while the dialog was up.
  if (!choice || !bridge_) return;
  // Remembered before the export starts, so the next dialog begins with this choice even if the
  // export fails or is cancelled.
  lastExport_ = *choice;
  export_ = std::make_unique<ExportProgress>(window_, jobFor(*choice),
                                             [this](const std::string& error, const std::string& report) {
                                               exportFinished(error, report);
                                             });
}

// Tells three outcomes apart: an error text means failure, neither text means the user cancelled,
// and a report alone means success. Resetting export_ lets the next export start.
void SongDocument::exportFinished(const std::string& error, const std::string& report) {
  export_.reset();
  if (!error.empty()) showError(window_, "The audio was not exported", error);
  else if (report.empty()) std::fprintf(stderr, "kelvane: the export was cancelled; no file was written\n");
  else if (messages_) messages_->show(GTK_MESSAGE_INFO, "Export Audio: " + report);
}

void SongDocument::exportMidi() {
  if (!bridge_) return;
  auto jobFor = [this](const ExportChoice& choice) {
    return files::MidiExport{.song = bridge_->song(), .length = choice.length, .path = choice.path};
  };
  // Applies only while no MIDI path is known. After an audio export to "beat.wav" the dialog
  // suggests "beat.mid" in the same folder.
  if (lastMidiExport_.path.empty() && !lastExport_.path.empty()) {
    // Beside the last audio export, under its name, for the same length.
    lastMidiExport_.path = std::filesystem::path(lastExport_.path).replace_extension(".mid").string();
    lastMidiExport_.length = lastExport_.length;
  }
  const auto choice = chooseMidiExport(window_, lastMidiExport_, [&](const ExportChoice& chosen) {
    // A missing bridge gives an empty text, as there is no song to build a job from; the check
    // after the dialog then stops the export.
    return bridge_ ? files::midiExportProblem(jobFor(chosen)) : std::string();
  });
  if (!choice || !bridge_) return;
  lastMidiExport_ = *choice;
  // Quick (a few megabytes at most), but a file: written on the worker, in turn with the saves.
  files_.submit([this, job = jobFor(*choice)](std::stop_token) -> std::function<void()> {
    std::string report, error;
    // An exception must not leave the worker's job, so its text is carried to the main loop and
    // shown there.
    try {
      report = files::writeMidiExport(job);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    // Uses window_ and messages_, which belong to the main loop, so the outcome is shown from
    // there.
    return [this, report = std::move(report), error = std::move(error)] {
      if (!error.empty()) showError(window_, "The MIDI file was not exported", error);
      else if (messages_) messages_->show(GTK_MESSAGE_INFO, "Export MIDI: " + report);
    };
  });
}

}  // namespace kelvane::shell::gtk
