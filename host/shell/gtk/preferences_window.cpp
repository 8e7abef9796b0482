/*
 * Runs one Preferences window for the sound output, opened or raised by the app.preferences
 * action. Building the window fills its combos from the current OutputChoice, then starts a worker
 * that lists the devices; the list is posted back to the main loop, where the combos are filled
 * again. A pick by the user edits a copy of the choice, hands it to SoundOutput and refills the
 * combos from what that then holds. Timer, signals and the posted list reach the object by raw
 * pointer, so its life is tied to the GTK window's destroy signal.
 */
#include "host/shell/gtk/preferences_window.hpp"

#include "audio/outputs/device_list.h"
#include "host/shell/gtk/main_loop_post.hpp"
#include "host/shell/gtk/sound_output.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

namespace kelvane::shell::gtk {
namespace {

// Each value also serves, as decimal text, as the row's id in the buffer combo. 0 is not here
// because fillChoices() adds it as the default row.
constexpr unsigned kBufferChoices[] = {64, 128, 256, 512, 1024, 2048, 4096};

// Made with new and deleted in destroyed() when GTK destroys the window, so nothing else may
// delete it.
class PreferencesWindow {
 public:
  // The order matters at the end: the signals are connected first, the combos are filled from an
  // empty device list so that the window shows at once, and the slow listing starts last.
  explicit PreferencesWindow(ShellState& state) : state_(state) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Preferences");
    if (state_.window) gtk_window_set_transient_for(GTK_WINDOW(window_), state_.window);
    gtk_window_set_default_size(GTK_WINDOW(window_), 560, -1);
    gtk_container_set_border_width(GTK_CONTAINER(window_), 12);

    // One frame for each kind of port; the sound output's first.
    GtkWidget* sections = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_add(GTK_CONTAINER(window_), sections);
    GtkWidget* frame = gtk_frame_new("Sound output");
    gtk_box_pack_start(GTK_BOX(sections), frame, FALSE, FALSE, 0);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_container_add(GTK_CONTAINER(frame), grid);

    system_ = gtk_combo_box_text_new();
    device_ = gtk_combo_box_text_new();
    buffer_ = gtk_combo_box_text_new();
    rate_ = gtk_combo_box_text_new();
    latency_ = gtk_label_new("");
    status_ = gtk_label_new("Listing the sound outputs…");
    for (GtkWidget* label : {latency_, status_}) {
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    }
    int row = 0;
    // Adds one title and widget pair and moves on to the next row. The label is returned so that
    // the sample rate's can be hidden together with its combo. The underscore in a title marks the
    // Alt key that focuses the widget.
    auto addRow = [&](const char* title, GtkWidget* widget) {
      GtkWidget* label = gtk_label_new_with_mnemonic(title);
      gtk_label_set_xalign(GTK_LABEL(label), 1);
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
      gtk_widget_set_hexpand(widget, TRUE);
      gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), widget, 1, row, 1, 1);
      ++row;
      return label;
    };
    addRow("Audio _system", system_);
    addRow("_Output", device_);
    addRow("_Buffer", buffer_);
    rateLabel_ = addRow("Sample _rate", rate_);
    addRow("Latency", latency_);
    addRow("Status", status_);

    // One handler serves the four combos and tells them apart by pointer.
    for (GtkWidget* combo : {system_, device_, buffer_, rate_})
      g_signal_connect(combo, "changed", G_CALLBACK(changed), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(destroyed), this);
    if (state_.sound) state_.sound->onChange([this] { showStatus(); });
    // Reads latency and status anew once a second; the timer runs on until the destructor removes
    // it.
    refreshTimer_ = g_timeout_add(1000, [](gpointer self) -> gboolean {
      static_cast<PreferencesWindow*>(self)->showStatus();
      return G_SOURCE_CONTINUE;
    }, this);
    fillChoices();
    showStatus();
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(device_);
    listDevices();
  }

  ~PreferencesWindow() {
    *alive_ = false;
    // The timer and the onChange callback both hold a raw pointer to this object, so both must go
    // before it does.
    if (refreshTimer_) g_source_remove(refreshTimer_);
    if (state_.sound) state_.sound->onChange({});
  }

  void present() { gtk_window_present(GTK_WINDOW(window_)); }

  // The window now open, or null; showPreferences() sets it and destroyed() clears it.
  static PreferencesWindow* open;

 private:
  // Talks to the sound servers on a worker; the answer comes back to the main loop.
  void listDevices() {
    // The thread is detached and may finish after the window has gone. A weak pointer does not
    // keep alive_ in being, so lock() fails once the object is deleted, and `this` must not be
    // touched before that check. The check and the deletion both happen on the main loop, so
    // neither can come in the middle of the other.
    std::weak_ptr<bool> alive = alive_;
    std::thread([alive, this] {
      auto list = std::make_shared<audio::OutputDeviceList>(audio::listOutputDevices());
      postToMainLoop([alive, this, list] {
        if (!alive.lock()) return;
        devices_ = *list;
        // Set before fillChoices(), which from now on marks a chosen device missing from the list
        // as not available.
        listed_ = true;
        fillChoices();
        showStatus();
      });
    }).detach();
  }

  OutputChoice shownChoice() const { return state_.sound ? state_.sound->choice() : OutputChoice{}; }

  // The device whose rates the rate choice offers: the chosen one, else its system's default.
  const audio::OutputDeviceInfo* deviceFor(const OutputChoice& choice) const {
    const audio::OutputDeviceInfo* fallback = nullptr;
    for (const auto& d : devices_.devices) {
      if (!choice.system.empty() && d.system != choice.system) continue;
      if (!choice.device.empty() && d.device == choice.device) return &d;
      // A default device stands in only when no device is chosen; with no system chosen either,
      // the first default in the list wins. A chosen device that is not listed gives null, and the
      // rate combo then has just its default row.
      if (!fallback && (choice.device.empty() && d.isDefault)) fallback = &d;
    }
    return fallback;
  }

  // Rebuilds the four combos from the output's current choice and the last device list. Clearing a
  // combo and setting its active row both emit "changed", so filling_ stays true throughout;
  // without it, changed() would take half-filled combos for the user's picks and call back into
  // this method.
  void fillChoices() {
    filling_ = true;
    const OutputChoice choice = shownChoice();
    auto clear = [](GtkWidget* combo) { gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo)); };
    for (GtkWidget* combo : {system_, device_, buffer_, rate_}) clear(combo);

    auto text = GTK_COMBO_BOX_TEXT(system_);
    gtk_combo_box_text_append(text, "", "Automatic (the first that plays)");
    for (std::string_view system : audio::kOutputSystems) {
      // The chosen system is offered even when it has no listed device, so the choice stays
      // visible before the list arrives.
      bool offered = system == choice.system;
      for (const auto& d : devices_.devices) offered = offered || d.system == system;
      // A string_view need not end in a null character, hence the copy into a std::string for GTK.
      if (offered) gtk_combo_box_text_append(text, std::string(system).c_str(), audio::outputSystemTitle(system).c_str());
    }
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(system_), choice.system.c_str());

    text = GTK_COMBO_BOX_TEXT(device_);
    gtk_combo_box_text_append(text, "", choice.system.empty() ? "The default output" : "The system's default output");
    bool chosenListed = choice.device.empty();
    for (const auto& d : devices_.devices) {
      if (!choice.system.empty() && d.system != choice.system) continue;
      // For a description "Speakers" and a device "hw:0" the label is "Speakers (hw:0)", with the
      // system's title in front while the system is automatic and ", default" behind for a default
      // device.
      std::string label = d.description;
      if (d.description != d.device) label += " (" + d.device + ")";
      if (choice.system.empty()) label = audio::outputSystemTitle(d.system) + ": " + label;
      if (d.isDefault) label += ", default";
      gtk_combo_box_text_append(text, d.stableName().c_str(), label.c_str());
      chosenListed = chosenListed || (d.system == choice.system && d.device == choice.device);
    }
    // Has to be spelled as stableName() spells it, or the active row is not found. The empty id is
    // the default row's.
    const std::string chosen = choice.device.empty() ? "" : choice.system + ":" + choice.device;
    if (!chosenListed) {
      // Kept while it is away, so that choosing nothing else keeps it.
      gtk_combo_box_text_append(text, chosen.c_str(), (choice.device + (listed_ ? " (not available)" : "")).c_str());
    }
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(device_), chosen.c_str());

    text = GTK_COMBO_BOX_TEXT(buffer_);
    gtk_combo_box_text_append(text, "0", "Default (128 frames; PulseAudio keeps 40 ms)");
    for (unsigned frames : kBufferChoices)
      gtk_combo_box_text_append(text, std::to_string(frames).c_str(), (std::to_string(frames) + " frames").c_str());
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(buffer_), std::to_string(choice.bufferFrames).c_str());

    text = GTK_COMBO_BOX_TEXT(rate_);
    gtk_combo_box_text_append(text, "0", "Default (48000 Hz when offered)");
    const audio::OutputDeviceInfo* device = deviceFor(choice);
    // Counts the device's rates, not the default row, to decide below whether the combo is shown.
    // A rate set earlier keeps it visible even for a device with one rate, so that it can be set
    // back to the default.
    const std::size_t rates = device ? device->sampleRates.size() : 0;
    if (device)
      for (unsigned rate : device->sampleRates)
        gtk_combo_box_text_append(text, std::to_string(rate).c_str(), (std::to_string(rate) + " Hz").c_str());
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(rate_), std::to_string(choice.sampleRate).c_str());
    // Only a device that offers several rates has a choice to make.
    gtk_widget_set_visible(rate_, rates > 1 || choice.sampleRate != 0);
    gtk_widget_set_visible(rateLabel_, rates > 1 || choice.sampleRate != 0);
    filling_ = false;
  }

  void showStatus() {
    if (!state_.sound) return;
    const double latency = state_.sound->latencySeconds();
    char line[160];
    // Seconds become milliseconds: 0.0107 shows as "10.7 ms". Zero or less counts as not known.
    if (latency > 0) std::snprintf(line, sizeof line, "%.1f ms (the device's buffer and what its system adds)", latency * 1000);
    else std::snprintf(line, sizeof line, "not known until the device plays");
    gtk_label_set_text(GTK_LABEL(latency_), line);
    gtk_label_set_text(GTK_LABEL(status_), state_.sound->status().c_str());
  }

  // Turns the picked row's id into a change of one part of the choice, leaving the other parts as
  // they are, and applies it at once.
  static void changed(GtkComboBox* combo, gpointer data) {
    auto& self = *static_cast<PreferencesWindow*>(data);
    if (self.filling_ || !self.state_.sound) return;
    OutputChoice choice = self.shownChoice();
    const char* id = gtk_combo_box_get_active_id(combo);
    const std::string value = id ? id : "";
    if (GTK_WIDGET(combo) == self.system_) {
      choice.system = value;
      // A device name belongs to its system, so a new system starts with its default output.
      choice.device.clear();
    } else if (GTK_WIDGET(combo) == self.device_) {
      // Splits at the first colon, as a device name may hold more of them: "alsa:hw:0" gives the
      // system "alsa" and the device "hw:0". The empty id clears the device and keeps the system.
      const auto colon = value.find(':');
      if (value.empty()) choice.device.clear();
      else if (colon != std::string::npos) {
        choice.system = value.substr(0, colon);
        choice.device = value.substr(colon + 1);
      }
    } else if (GTK_WIDGET(combo) == self.buffer_) {
      // The ids here are decimal numbers written by fillChoices(), which is what stoul needs; no
      // active row counts as 0, the default.
      choice.bufferFrames = static_cast<unsigned>(std::stoul(value.empty() ? "0" : value));
    } else {
      choice.sampleRate = static_cast<unsigned>(std::stoul(value.empty() ? "0" : value));
    }
    self.state_.sound->choose(choice);
    // The device and rate rows depend on the choice just made, so they are built again.
    self.fillChoices();
    self.showStatus();
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<PreferencesWindow*>(data);
    // Cleared before the delete, so the next activation builds a new window.
    if (open == self) open = nullptr;
    delete self;
  }

  ShellState& state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkWidget* window_;
  GtkWidget *system_, *device_, *buffer_, *rate_, *rateLabel_ = nullptr;
  GtkWidget *latency_, *status_;
  audio::OutputDeviceList devices_;
  bool listed_ = false, filling_ = false;
  guint refreshTimer_ = 0;
};

PreferencesWindow* PreferencesWindow::open = nullptr;

void showPreferences(GSimpleAction*, GVariant*, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  // The object registers itself with its GTK window, which is what later deletes it.
  if (!PreferencesWindow::open) PreferencesWindow::open = new PreferencesWindow(state);
  PreferencesWindow::open->present();
}

}  // namespace

void installPreferences(ShellState& state) {
  static const GActionEntry entries[] = {{"preferences", showPreferences, nullptr, nullptr, nullptr, {}}};
  // The address of `state` is the action's user data, so `state` must live as long as the action
  // can be activated.
  g_action_map_add_action_entries(G_ACTION_MAP(state.application), entries, G_N_ELEMENTS(entries), &state);
  const char* accelerators[] = {"<Primary>comma", nullptr};
  gtk_application_set_accels_for_action(state.application, "app.preferences", accelerators);
}

// The caller receives the reference that g_menu_new() creates. The item finds its action by the
// name "app.preferences", which must match the entry in installPreferences().
GMenu* preferencesSection() {
  GMenu* section = g_menu_new();
  g_menu_append(section, "Pr_eferences…", "app.preferences");
  return section;
}

}  // namespace kelvane::shell::gtk
