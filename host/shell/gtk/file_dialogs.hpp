#pragma once
// The dialogs of the File menu: GTK's own file chooser (filtered on songs or on sound files), the
// question about unsaved changes, and error messages. Each runs modally over the window; the main
// loop keeps running meanwhile (the transport plays, renders are answered).
#include "host/files/audio_export.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace kelvane::shell::gtk {

std::optional<std::string> chooseSongToOpen(GtkWindow* parent, const char* title);
// A MIDI file to import.
std::optional<std::string> chooseMidiToImport(GtkWindow* parent);
// `current` is the file the song came from, if any: the chooser starts there.
std::optional<std::string> chooseSongToSave(GtkWindow* parent, const std::string& current);

struct ExportChoice {
  std::string path;
  files::ExportLength length;  // with its tail
  std::optional<double> normalizeDb;
};
// The file, length, tail and normalisation, starting from `last`. A choice `problem` finds fault
// with is said over the dialog, which stays open with everything as it was.
std::optional<ExportChoice> chooseExport(GtkWindow* parent, const ExportChoice& last,
                                         const std::function<std::string(const ExportChoice&)>& problem);

// Export MIDI's file and length (bars or seconds; no tail, no normalisation), as chooseExport.
std::optional<ExportChoice> chooseMidiExport(GtkWindow* parent, const ExportChoice& last,
                                             const std::function<std::string(const ExportChoice&)>& problem);

// Asked when an export would clip in its file's format; shown without waiting, `answered` runs
// once (a closed window is Cancel). Returns the dialog, which its owner may destroy unanswered.
enum class ClipAnswer { Normalise, ExportClipped, Cancel };
GtkWidget* askAboutClipping(GtkWindow* parent, const std::string& title, const std::string& detail,
                            std::function<void(ClipAnswer)> answered);

enum class UnsavedAnswer { Save, Discard, Cancel };
UnsavedAnswer askAboutUnsaved(GtkWindow* parent);

// Shown without waiting; closed by the user. Also written to standard error.
void showError(GtkWindow* parent, const std::string& title, const std::string& detail);

}  // namespace kelvane::shell::gtk
