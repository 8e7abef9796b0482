#include "host/shell/gtk/file_dialogs.hpp"

#include <cstdio>
#include <filesystem>

namespace kelvane::shell::gtk {
namespace {

GtkFileFilter* filter(const char* name, std::initializer_list<const char*> patterns) {
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, name);
  for (const char* pattern : patterns) gtk_file_filter_add_pattern(f, pattern);
  return f;
}

void addSongFilters(GtkFileChooser* chooser) {
  gtk_file_chooser_add_filter(chooser, filter("Songs (*.json)", {"*.json", "*.JSON"}));
  gtk_file_chooser_add_filter(chooser, filter("All files", {"*"}));
}

GtkWidget* chooser(GtkWindow* parent, const char* title, GtkFileChooserAction action, const char* accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

// Runs the chooser; the file chosen, or nothing when it was cancelled.
std::optional<std::string> run(GtkWidget* dialog) {
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace

std::optional<std::string> chooseSongToOpen(GtkWindow* parent, const char* title) {
  GtkWidget* dialog = chooser(parent, title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  addSongFilters(GTK_FILE_CHOOSER(dialog));
  return run(dialog);
}

std::optional<std::string> chooseSongToSave(GtkWindow* parent, const std::string& current) {
  GtkWidget* dialog = chooser(parent, "Save Song", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
  addSongFilters(files);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (current.empty()) gtk_file_chooser_set_current_name(files, "song.json");
  else gtk_file_chooser_set_filename(files, current.c_str());
  std::optional<std::string> chosen = run(dialog);
  // A name typed without an extension gets the songs' one.
  if (chosen && std::filesystem::path(*chosen).extension().empty()) *chosen += ".json";
  return chosen;
}

std::optional<ExportChoice> chooseExport(GtkWindow* parent, const files::ExportLength& last) {
  GtkWidget* dialog = chooser(parent, "Export Audio", GTK_FILE_CHOOSER_ACTION_SAVE, "_Export");
  GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_add_filter(files, filter("Sound files (WAV, FLAC, OGG)", {"*.wav", "*.flac", "*.ogg"}));
  gtk_file_chooser_add_filter(files, filter("WAV", {"*.wav"}));
  gtk_file_chooser_add_filter(files, filter("FLAC", {"*.flac"}));
  gtk_file_chooser_add_filter(files, filter("OGG Vorbis", {"*.ogg"}));
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_name(files, "song.wav");

  // The length, below the files: an amount and its unit.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* amount = gtk_spin_button_new_with_range(0.1, 10000, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(amount), 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(amount), last.amount);
  gtk_entry_set_activates_default(GTK_ENTRY(amount), TRUE);  // Return there exports, as in the name
  GtkWidget* unit = gtk_combo_box_text_new();
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(unit), "bars", "bars");
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(unit), "seconds", "seconds");
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(unit), last.unit == files::ExportLength::Unit::Bars ? "bars" : "seconds");
  GtkWidget* label = gtk_label_new_with_mnemonic("_Length:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), amount);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), amount, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), unit, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_file_chooser_set_extra_widget(files, row);

  std::optional<ExportChoice> choice;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(files)) {
      gtk_spin_button_update(GTK_SPIN_BUTTON(amount));
      const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(unit));
      const bool bars = id && std::string(id) == "bars";
      choice = ExportChoice{
          .path = name,
          .length = {.unit = bars ? files::ExportLength::Unit::Bars : files::ExportLength::Unit::Seconds,
                     .amount = gtk_spin_button_get_value(GTK_SPIN_BUTTON(amount))}};
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return choice;
}

UnsavedAnswer askAboutUnsaved(GtkWindow* parent) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "Save the changes to the song?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Changes that are not saved will be lost.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Unsaved Changes");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Discard", GTK_RESPONSE_REJECT, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_ACCEPT) return UnsavedAnswer::Save;
  if (response == GTK_RESPONSE_REJECT) return UnsavedAnswer::Discard;
  return UnsavedAnswer::Cancel;
}

void showError(GtkWindow* parent, const std::string& title, const std::string& detail) {
  std::fprintf(stderr, "kelvane: %s: %s\n", title.c_str(), detail.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace kelvane::shell::gtk
