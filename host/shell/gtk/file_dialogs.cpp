/*
 * Holds the shell's dialogs: choosers for songs, MIDI files and exports, and the questions and
 * messages shown around them. The choosers share one builder and block in gtk_dialog_run; the two
 * export choosers add a row of fields and stay open until the caller's check accepts the choice or
 * the user cancels. askAboutClipping and showError return at once instead and finish from the
 * dialog's "response" signal. Where a blocking dialog is used, its fields and file name are read
 * first and the dialog is destroyed afterwards, since destroying it takes the widgets along.
 */
#include "host/shell/gtk/file_dialogs.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kelvane::shell::gtk {
namespace {

// Returns a floating reference, which the chooser takes over when the filter is added, so callers
// free nothing. Patterns match with case, hence both spellings in several lists.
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

// GTK's chooser may give the keyboard focus to its location entry before the entry is realized
// (when it last showed the entry); a key arriving then is refused with a critical. The entry is
// realized first, so the key reaches it.
gboolean realizeFocusFirst(GtkWidget* window, GdkEvent*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
  return FALSE;  // the key goes on as usual
}

// The caller has to destroy the dialog: run() does so for the plain choosers, and the export
// choosers do it after their loops.
GtkWidget* chooser(GtkWindow* parent, const char* title, GtkFileChooserAction action, const char* accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(realizeFocusFirst), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(realizeFocusFirst), nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Limited to local files, so that a choice can be given as a file name and not just as a URI.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

// Runs the chooser; the file chosen, or nothing when it was cancelled.
std::optional<std::string> run(GtkWidget* dialog) {
  std::optional<std::string> chosen;
  // Cancel and closing the window both give another response and leave the result empty, as does a
  // chooser that has no file name to give.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  // Destroyed after the name was read, and on the cancelled path too.
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace

std::optional<std::string> chooseSongToOpen(GtkWindow* parent, const char* title) {
  GtkWidget* dialog = chooser(parent, title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  addSongFilters(GTK_FILE_CHOOSER(dialog));
  return run(dialog);
}

std::optional<std::string> chooseMidiToImport(GtkWindow* parent) {
  GtkWidget* dialog = chooser(parent, "Import MIDI", GTK_FILE_CHOOSER_ACTION_OPEN, "_Import");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog),
                              filter("MIDI files (*.mid)", {"*.mid", "*.midi", "*.MID", "*.MIDI"}));
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter("All files", {"*"}));
  return run(dialog);
}

// With no current file a name is suggested; otherwise the chooser opens on that file's folder with
// its name filled in. The result is empty when the user cancels.
std::optional<std::string> chooseSongToSave(GtkWindow* parent, const std::string& current) {
  GtkWidget* dialog = chooser(parent, "Save Song", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
  addSongFilters(files);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (current.empty()) gtk_file_chooser_set_current_name(files, "song.kelvane.json");
  else gtk_file_chooser_set_filename(files, current.c_str());
  std::optional<std::string> chosen = run(dialog);
  // A name typed without an extension gets the songs' own, which the desktop knows them by.
  if (chosen && std::filesystem::path(*chosen).extension().empty()) *chosen += ".kelvane.json";
  // "beat" comes back as "beat.kelvane.json", while "beat.v2" already counts as having an
  // extension and stays as typed.
  return chosen;
}

namespace {

// Ties the label's underlined letter to the field, so that Alt and the letter move the focus
// there.
GtkWidget* labelFor(const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  return label;
}

// The spin button clamps to its range: a value of 0.05 in a field that starts at 0.1 shows as 0.1.
// digits is the number of decimals shown.
GtkWidget* numberField(double low, double high, double step, int digits, double value) {
  GtkWidget* field = gtk_spin_button_new_with_range(low, high, step);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(field), static_cast<guint>(digits));
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(field), value);
  gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);  // Return there exports, as in the name
  return field;
}

// The fields below the files, on one row so the dialog stays low: length and unit, tail, and the
// peak to normalise to.
struct ExportFields {
  // Borrowed pointers: the row holds the other widgets, and the chooser holds the row once it is
  // set as the extra widget. They end with the dialog, so read() must come before it is destroyed.
  GtkWidget* row;
  GtkWidget* amount;
  GtkWidget* unit;
  GtkWidget* tail;
  GtkWidget* normalize;
  GtkWidget* peak;

  // Fills the fields from the last choice, so a repeated export starts from the same settings.
  explicit ExportFields(const ExportChoice& last) {
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    amount = numberField(0.1, 10000, 1, 1, last.length.amount);
    unit = gtk_combo_box_text_new();
    // The first string is the id that read() compares, the second the text shown. The shown text
    // can change freely; the id cannot without read().
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(unit), "bars", "bars");
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(unit), "seconds", "seconds");
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(unit),
                                last.length.unit == files::ExportLength::Unit::Bars ? "bars" : "seconds");
    tail = numberField(0, 60, 0.5, 1, last.length.tail);
    gtk_widget_set_tooltip_text(tail, "Seconds rendered after the last step, so its notes ring out");
    normalize = gtk_check_button_new_with_mnemonic("N_ormalise to");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(normalize), last.normalizeDb.has_value());
    // The field shows the default level even when normalising is off, so ticking the box offers a
    // usable value. The range ends at 0 dBFS, which is full scale.
    peak = numberField(-200, 0, 0.5, 1, last.normalizeDb.value_or(files::kDefaultNormalizeDb));
    gtk_widget_set_tooltip_text(peak, "The whole export is scaled so that its loudest sample is this level");
    // Set by hand, because the "toggled" handler is connected after the box got its first state
    // and does not run for it.
    gtk_widget_set_sensitive(peak, last.normalizeDb.has_value());
    g_signal_connect(normalize, "toggled", G_CALLBACK(+[](GtkToggleButton* check, gpointer field) {
                       gtk_widget_set_sensitive(GTK_WIDGET(field), gtk_toggle_button_get_active(check));
                     }), peak);
    // The order here is the order on the row, from left to right.
    GtkWidget* parts[] = {labelFor("_Length:", amount), amount, unit, gtk_separator_new(GTK_ORIENTATION_VERTICAL),
                          labelFor("_Tail:", tail), tail, gtk_label_new("s"),
                          gtk_separator_new(GTK_ORIENTATION_VERTICAL), normalize, peak, gtk_label_new("dBFS peak")};
    for (GtkWidget* part : parts) gtk_box_pack_start(GTK_BOX(row), part, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
  }

  ExportChoice read(std::string path) const {
    // Takes over text typed but not yet applied. Someone who types 12 over 8 and goes straight to
    // Export would otherwise get 8.
    for (GtkWidget* field : {amount, tail, peak}) gtk_spin_button_update(GTK_SPIN_BUTTON(field));
    const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(unit));
    // The id is null when nothing is selected; that case falls to seconds.
    const bool bars = id && std::string(id) == "bars";
    ExportChoice choice{
        .path = std::move(path),
        .length = {.unit = bars ? files::ExportLength::Unit::Bars : files::ExportLength::Unit::Seconds,
                   .amount = gtk_spin_button_get_value(GTK_SPIN_BUTTON(amount)),
                   .tail = gtk_spin_button_get_value(GTK_SPIN_BUTTON(tail))}};
    // With the box off, normalizeDb stays empty and the greyed level is ignored.
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(normalize)))
      choice.normalizeDb = gtk_spin_button_get_value(GTK_SPIN_BUTTON(peak));
    return choice;
  }
};

void fitOnScreen(GtkWidget* dialog, gpointer) {
  // These numbers are used when the dialog has no GdkWindow or no monitor is found for it.
  GdkRectangle area{0, 0, 1280, 800};
  GdkDisplay* display = gtk_widget_get_display(dialog);
  if (GdkWindow* window = gtk_widget_get_window(dialog))
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window))
      gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  // Room for a title bar the window manager may add.
  const int tallest = std::max(300, area.height - 80), widest = std::max(400, area.width - 40);
  // A dialog that fits keeps the size and place it already has.
  if (height <= tallest && width <= widest) return;
  width = std::min(width, widest);
  // Once anything is too large the height also drops to 600 at most, even if only the width was
  // over.
  height = std::min(height, std::min(tallest, 600));
  gtk_window_resize(GTK_WINDOW(dialog), width, height);
  // The area's own x and y are added because a second monitor, or a desktop panel, can make it
  // start away from 0.
  gtk_window_move(GTK_WINDOW(dialog), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Said over the dialog that stays open; `what` is "audio" or "MIDI", `title` the dialog's.
void refuseOver(GtkWindow* dialog, const std::string& problem, const std::string& what = "audio",
                const std::string& title = "Export Audio") {
  // Also written to stderr, so the reason stays readable after the message is closed.
  std::fprintf(stderr, "kelvane: The %s was not exported: %s\n", what.c_str(), problem.c_str());
  GtkWidget* message = gtk_message_dialog_new(dialog, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                              "The %s cannot be exported like this", what.c_str());
  // The text goes in as an argument to "%s", so a percent sign in a file name is not read as a
  // format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(message), "%s", problem.c_str());
  gtk_window_set_title(GTK_WINDOW(message), (title + ": Not Like This").c_str());
  // Blocks until the message is closed; the export loop then runs its chooser again.
  gtk_dialog_run(GTK_DIALOG(message));
  gtk_widget_destroy(message);
}

// Export MIDI's field below the files: the length and its unit (a MIDI file has no tail and no level).
struct MidiExportFields {
  // Borrowed from the dialog in the same way as the widgets of ExportFields.
  GtkWidget* row;
  GtkWidget* amount;
  GtkWidget* unit;

  explicit MidiExportFields(const ExportChoice& last) {
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    amount = numberField(0.1, 10000, 1, 1, last.length.amount);
    unit = gtk_combo_box_text_new();
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(unit), "bars", "bars");
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(unit), "seconds", "seconds");
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(unit),
                                last.length.unit == files::ExportLength::Unit::Bars ? "bars" : "seconds");
    for (GtkWidget* part : {labelFor("_Length:", amount), amount, unit})
      gtk_box_pack_start(GTK_BOX(row), part, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
  }

  // Fills the same ExportChoice as the audio export, with the tail at 0 and normalizeDb empty, so
  // that both choosers can share the type and the form of the check.
  ExportChoice read(std::string path) const {
    gtk_spin_button_update(GTK_SPIN_BUTTON(amount));
    const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(unit));
    const bool bars = id && std::string(id) == "bars";
    return {.path = std::move(path),
            .length = {.unit = bars ? files::ExportLength::Unit::Bars : files::ExportLength::Unit::Seconds,
                       .amount = gtk_spin_button_get_value(GTK_SPIN_BUTTON(amount)),
                       .tail = 0},
            .normalizeDb = std::nullopt};
  }
};

}  // namespace

// The check returns an empty string for a choice it accepts and otherwise the reason to show. A
// refused choice leaves the dialog open with the fields as they were, so one value can be
// corrected without starting again. The result is empty only when the user leaves the dialog
// without an accepted choice.
std::optional<ExportChoice> chooseExport(GtkWindow* parent, const ExportChoice& last,
                                         const std::function<std::string(const ExportChoice&)>& problem) {
  GtkWidget* dialog = chooser(parent, "Export Audio", GTK_FILE_CHOOSER_ACTION_SAVE, "_Export");
  GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_add_filter(files, filter("Sound files (WAV, FLAC, OGG)", {"*.wav", "*.flac", "*.ogg"}));
  gtk_file_chooser_add_filter(files, filter("WAV", {"*.wav"}));
  gtk_file_chooser_add_filter(files, filter("FLAC", {"*.flac"}));
  gtk_file_chooser_add_filter(files, filter("OGG Vorbis", {"*.ogg"}));
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (last.path.empty()) gtk_file_chooser_set_current_name(files, "song.wav");
  else gtk_file_chooser_set_filename(files, last.path.c_str());
  // Has to be built before the loop and read inside it, while the dialog still owns the widgets.
  const ExportFields fields(last);
  gtk_file_chooser_set_extra_widget(files, fields.row);
  // The chooser sizes itself as it is shown (from the size it last had, or its font): taller than
  // an 800-pixel screen with the fields below. Made to fit the screen's work area once shown.
  g_signal_connect_after(dialog, "map", G_CALLBACK(fitOnScreen), nullptr);

  std::optional<ExportChoice> choice;
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(files);
    // Accepted without a file name: the dialog simply runs again.
    if (!name) continue;
    // read() takes a std::string, so the name is copied before GLib's buffer is freed on the next
    // line.
    ExportChoice chosen = fields.read(name);
    g_free(name);
    if (const std::string fault = problem(chosen); !fault.empty()) {
      refuseOver(GTK_WINDOW(dialog), fault);
      continue;
    }
    choice = std::move(chosen);
    break;
  }
  // Reached after an accepted choice as well as after a cancel; the pointers in fields are not to
  // be used from here on.
  gtk_widget_destroy(dialog);
  return choice;
}

// The same loop as chooseExport, with the MIDI fields and an extension added before the check.
std::optional<ExportChoice> chooseMidiExport(GtkWindow* parent, const ExportChoice& last,
                                             const std::function<std::string(const ExportChoice&)>& problem) {
  GtkWidget* dialog = chooser(parent, "Export MIDI", GTK_FILE_CHOOSER_ACTION_SAVE, "_Export");
  GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_add_filter(files, filter("MIDI files (*.mid)", {"*.mid", "*.midi", "*.MID", "*.MIDI"}));
  gtk_file_chooser_add_filter(files, filter("All files", {"*"}));
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (last.path.empty()) gtk_file_chooser_set_current_name(files, "song.mid");
  else gtk_file_chooser_set_filename(files, last.path.c_str());
  const MidiExportFields fields(last);
  gtk_file_chooser_set_extra_widget(files, fields.row);
  g_signal_connect_after(dialog, "map", G_CALLBACK(fitOnScreen), nullptr);

  std::optional<ExportChoice> choice;
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(files);
    if (!name) continue;
    ExportChoice chosen = fields.read(name);
    g_free(name);
    // A name typed without an extension gets the MIDI files' one.
    if (std::filesystem::path(chosen.path).extension().empty()) chosen.path += ".mid";
    // Checked with the extension in place: "loop" is judged as "loop.mid", the path that is also
    // returned.
    if (const std::string fault = problem(chosen); !fault.empty()) {
      refuseOver(GTK_WINDOW(dialog), fault, "MIDI", "Export MIDI");
      continue;
    }
    choice = std::move(chosen);
    break;
  }
  gtk_widget_destroy(dialog);
  return choice;
}

// Returns while the dialog is still open, and the answer arrives later from the main loop. The
// caller gets the widget so that it can destroy the question; in that case answered is not called.
GtkWidget* askAboutClipping(GtkWindow* parent, const std::string& title, const std::string& detail,
                            std::function<void(ClipAnswer)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "The Export Would Clip");
  std::fprintf(stderr, "kelvane: %s: %s\n", title.c_str(), detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Export Clipped", GTK_RESPONSE_REJECT,
                         "_Normalise", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Moved to the heap because it must outlive this call. The dialog owns it as object data and
  // deletes it when it goes, whether or not an answer came.
  auto* held = new std::function<void(ClipAnswer)>(std::move(answered));
  g_object_set_data_full(G_OBJECT(dialog), "answered", held,
                         [](gpointer f) { delete static_cast<std::function<void(ClipAnswer)>*>(f); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer f) {
                     // Taken first: the answer may destroy whoever asked, and with it this dialog.
                     auto answer = std::move(*static_cast<std::function<void(ClipAnswer)>*>(f));
                     // Disconnected before the dialog is destroyed, so that the handler cannot run
                     // a second time with the emptied function.
                     g_signal_handlers_disconnect_by_data(self, f);
                     gtk_widget_destroy(GTK_WIDGET(self));
                     // Called last and from the local copy, when the dialog is already destroyed,
                     // as the asker may delete itself here. Closing the window gives neither of
                     // the two named responses and counts as Cancel.
                     answer(response == GTK_RESPONSE_ACCEPT   ? ClipAnswer::Normalise
                            : response == GTK_RESPONSE_REJECT ? ClipAnswer::ExportClipped
                                                              : ClipAnswer::Cancel);
                   }), held);
  gtk_widget_show(dialog);
  return dialog;
}

// Modal and blocking, so the caller has its answer before it goes on to replace or close the song.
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
  // Closing the window or pressing Escape also ends here, so the changes are discarded only by the
  // Discard button.
  return UnsavedAnswer::Cancel;
}

// Does not wait: the call returns with the message still open, and the caller must not count on
// its having been read.
void showError(GtkWindow* parent, const std::string& title, const std::string& detail) {
  std::fprintf(stderr, "kelvane: %s: %s\n", title.c_str(), detail.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // gtk_widget_destroy serves as the handler itself: the dialog arrives as its first argument, and
  // the response code after it is ignored.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace kelvane::shell::gtk
