#include "host/shell/gtk/song_document.hpp"

#include "host/files/atomic_file.hpp"
#include "sequencer/grouped_render.h"
#include "host/files/song_file.hpp"
#include "host/shell/gtk/export_progress.hpp"
#include "host/shell/gtk/file_dialogs.hpp"
#include "host/shell/gtk/main_loop_post.hpp"

#include <cstdio>
#include <mutex>
#include <variant>

namespace kelvane::shell::gtk {
namespace {

// Changes reach the recovery file at most this often.
constexpr guint kRecoveryDelayMs = 250;
// A song file is a few kilobytes; anything far larger is no song.
constexpr std::size_t kLargestSongFile = 1 << 20;
// A revision the bridge never has: a song opened with changes counts as changed from the start.
constexpr std::uint64_t kNeverSaved = ~std::uint64_t{0};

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
  std::filesystem::path path;
  std::mutex mutex;
  std::uint64_t taken = 0;    // main loop only: snapshots numbered in the order taken
  std::uint64_t written = 0;  // guarded by mutex

  const files::RecoveryFiles* files = nullptr;

  // `saved`: the song is as in its file, so the next start need not offer it back.
  void write(std::uint64_t snapshot, const std::string& text, bool saved) {
    std::lock_guard lock(mutex);
    if (snapshot <= written) return;
    if (std::string error = files::replaceFile(path, text); !error.empty()) {
      std::fprintf(stderr, "kelvane: the recovery file is not up to date: %s\n", error.c_str());
      return;
    }
    written = snapshot;
    if (std::string error = files->markOwnSaved(saved); !error.empty())
      std::fprintf(stderr, "kelvane: the recovery file's mark is not up to date: %s\n", error.c_str());
  }
};

namespace {

SongDocument& documentOf(gpointer data) { return *static_cast<SongDocument*>(data); }

const GActionEntry kActions[] = {
    {"new-song", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).newSong(); }, nullptr, nullptr, nullptr, {}},
    {"open-song", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).open(); }, nullptr, nullptr, nullptr, {}},
    {"save-song", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).save(); }, nullptr, nullptr, nullptr, {}},
    {"save-song-as", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).saveAs(); }, nullptr, nullptr, nullptr,
     {}},
    {"export-audio", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).exportAudio(); }, nullptr, nullptr,
     nullptr, {}},
    {"reopen-last-session", [](GSimpleAction*, GVariant*, gpointer d) { documentOf(d).reopenLastSession(); }, nullptr,
     nullptr, nullptr, {}},
};

// GNOME's usual keys.
const std::pair<const char*, const char*> kShortcuts[] = {
    {"app.new-song", "<Primary>n"},
    {"app.open-song", "<Primary>o"},
    {"app.save-song", "<Primary>s"},
    {"app.save-song-as", "<Primary><Shift>s"},
    {"app.export-audio", "<Primary>e"},
};

}  // namespace

SongDocument::SongDocument(std::filesystem::path recoveryFolder, const audio::MetalList& metalList)
    : metalList_(metalList),
      recovery_(std::move(recoveryFolder)),
      recoveryWriter_(std::make_shared<RecoveryWriter>()),
      files_(postToMainLoop, 1) {
  recoveryWriter_->path = recovery_.own();
  recoveryWriter_->files = &recovery_;
  if (!recovery_.error().empty())
    std::fprintf(stderr, "kelvane: no recovery file this time: %s\n", recovery_.error().c_str());
}

SongDocument::~SongDocument() {
  export_.reset();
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
  g_simple_action_set_enabled(G_SIMPLE_ACTION(reopen), recovery_.lastSession().has_value());
}

void SongDocument::tell(GtkMessageType type, const std::string& text) { messages_->show(type, text); }

void SongDocument::attach(bridge::PanelBridge& bridge, std::function<void()> songReplaced) {
  bridge_ = &bridge;
  songReplaced_ = std::move(songReplaced);
  savedRevision_ = bridge.songState();
  bridge.onChange([this] { songChanged(); });
  statusChanged();
  offerLastSession();
}

GtkWidget* SongDocument::messageBar() {
  if (!messages_) messages_ = std::make_unique<MessageBar>();
  return messages_->widget();
}

void SongDocument::offerLastSession() {
  if (offeredLastSession_ || !recovery_.lastSessionUnsaved() || !messages_) return;
  offeredLastSession_ = true;
  messages_->show(GTK_MESSAGE_QUESTION, "The last session ended with changes that were not saved.",
                  {{"_Reopen Last Session", [this] { reopenLastSession(); }}});
}

void SongDocument::detach() {
  export_.reset();
  if (recoveryTimer_ && bridge_ && !recovery_.own().empty()) {
    // The window is closing: the last change is written now, as no later moment comes. A few
    // kilobytes into the data folder.
    g_source_remove(recoveryTimer_);
    recoveryTimer_ = 0;
    recoveryWriter_->write(++recoveryWriter_->taken,
                           files::songFileText(bridge_->song(), bridge_->transport().masterVolume()), !unsaved());
  }
  if (bridge_) bridge_->onChange({});
  bridge_ = nullptr;
  songReplaced_ = {};
  window_ = nullptr;
}

bool SongDocument::unsaved() const { return bridge_ && bridge_->songState() != savedRevision_; }

void SongDocument::whenChangesAreSettled(Then then) {
  if (!unsaved()) return then();
  switch (askAboutUnsaved(window_)) {
    case UnsavedAnswer::Save:
      if (path_.empty()) {
        const auto chosen = chooseSongToSave(window_, path_);
        if (chosen) saveTo(*chosen, std::move(then));
      } else {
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
    replaceSong(sequencer::demoSong(), 0.8);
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
  const auto last = recovery_.lastSession();
  if (!last) {
    showError(window_, "There is no earlier session to reopen", "The previous run left no song behind.");
    return;
  }
  whenChangesAreSettled([this, path = last->string()] { openFile(path, false); });
}

void SongDocument::save() {
  if (path_.empty()) return saveAs();
  saveTo(path_, {});
}

void SongDocument::saveAs() {
  if (const auto chosen = chooseSongToSave(window_, path_)) saveTo(*chosen, {});
}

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
      path_ = path;
      savedRevision_ = revision;
      songChanged();  // the recovery file learns that it is saved, and the title that it is
      if (then) then();
    };
  });
}

void SongDocument::openFile(const std::string& path, bool asDocument) {
  files_.submit([this, path, asDocument](std::stop_token) -> std::function<void()> {
    files::ReadFile read = files::readWholeFile(path, kLargestSongFile);
    if (!read.error.empty()) {
      return [this, error = std::move(read.error)] {
        showError(window_, "The song was not opened", error + "\nThe panel is as it was.");
      };
    }
    auto song = std::make_shared<std::variant<files::SongFile, files::SongFileError>>(files::readSongFile(read.bytes));
    return [this, path, asDocument, song] {
      if (auto* error = std::get_if<files::SongFileError>(song.get())) {
        showError(window_, "The song was not opened",
                  path + " is not a song this program opens:\n" + error->text + "\nThe panel is as it was.");
        return;
      }
      if (!bridge_) return;
      auto& file = std::get<files::SongFile>(*song);
      const bool changed = file.changed();
      if (changed && messages_) messages_->show(GTK_MESSAGE_INFO, changesOnOpening(path, file));
      else if (messages_) messages_->close();  // what it said was about the song before
      replaceSong(std::move(file.song), file.masterVolume);
      if (asDocument) {
        path_ = path;
        savedRevision_ = changed ? kNeverSaved : bridge_->songState();
      } else {
        path_.clear();  // the recovered song belongs to no file: Save asks where
        savedRevision_ = kNeverSaved;
      }
      statusChanged();
    };
  });
}

void SongDocument::replaceSong(sequencer::Song song, double masterVolume) {
  bridge_->replaceSong(std::move(song), masterVolume);
  if (songReplaced_) songReplaced_();
}

void SongDocument::songChanged() {
  statusChanged();
  if (recoveryTimer_ || recovery_.own().empty()) return;
  recoveryTimer_ = g_timeout_add(kRecoveryDelayMs, [](gpointer self) -> gboolean {
    auto& document = documentOf(self);
    document.recoveryTimer_ = 0;
    document.writeRecovery();
    return G_SOURCE_REMOVE;
  }, this);
}

void SongDocument::writeRecovery() {
  if (!bridge_) return;
  std::string text = files::songFileText(bridge_->song(), bridge_->transport().masterVolume());
  files_.submit([writer = recoveryWriter_, snapshot = ++recoveryWriter_->taken, text = std::move(text),
                 saved = !unsaved()](std::stop_token) -> std::function<void()> {
    writer->write(snapshot, text, saved);
    return {};
  });
}

void SongDocument::exportAudio() {
  if (!bridge_) return;
  if (export_) {
    showError(window_, "An export is already running", "Wait for it to finish, or cancel it.");
    return;
  }
  auto jobFor = [this](const ExportChoice& choice) {
    return files::AudioExport{.song = bridge_->song(), .metalHz = metalList_.snapshot(),
                              .threads = sequencer::renderThreadsBesideLive(bridge_->transport().running()),
                              .length = choice.length, .normalizeDb = choice.normalizeDb, .path = choice.path};
  };
  const auto choice = chooseExport(window_, lastExport_, [&](const ExportChoice& chosen) {
    return bridge_ ? files::exportProblem(jobFor(chosen)) : std::string();
  });
  if (!choice || !bridge_) return;
  lastExport_ = *choice;
  export_ = std::make_unique<ExportProgress>(window_, jobFor(*choice),
                                             [this](const std::string& error, const std::string& report) {
                                               exportFinished(error, report);
                                             });
}

void SongDocument::exportFinished(const std::string& error, const std::string& report) {
  export_.reset();
  if (!error.empty()) showError(window_, "The audio was not exported", error);
  else if (report.empty()) std::fprintf(stderr, "kelvane: the export was cancelled; no file was written\n");
  else if (messages_) messages_->show(GTK_MESSAGE_INFO, "Export Audio: " + report);
}

}  // namespace kelvane::shell::gtk
