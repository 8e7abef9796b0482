#pragma once
// The dialogs of the File menu: GTK's own file chooser (filtered on songs or on sound files), the
// question about unsaved changes, and error messages. Each runs modally over the window; the main
// loop keeps running meanwhile (the transport plays, renders are answered).
#include "host/files/audio_export.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace kelvane::shell::gtk {

std::optional<std::string> chooseSongToOpen(GtkWindow* parent, const char* title);
// `current` is the file the song came from, if any: the chooser starts there.
std::optional<std::string> chooseSongToSave(GtkWindow* parent, const std::string& current);

struct ExportChoice {
  std::string path;
  files::ExportLength length;
};
std::optional<ExportChoice> chooseExport(GtkWindow* parent, const files::ExportLength& last);

enum class UnsavedAnswer { Save, Discard, Cancel };
UnsavedAnswer askAboutUnsaved(GtkWindow* parent);

// Shown without waiting; closed by the user. Also written to standard error.
void showError(GtkWindow* parent, const std::string& title, const std::string& detail);

}  // namespace kelvane::shell::gtk
