#pragma once
// The window's sound output: the user's choice of system, device, buffer and rate (settings.ini,
// or the command line for one run), the device opened on a worker thread at start-up so the main
// loop never waits on a sound server, the live context made on it at the first START, and what
// becomes of the device later (lost, back, switched) told in the message bar.
#include "audio/outputs/device_output.h"
#include "audio/outputs/reconnecting_output.h"
#include "audio/webaudio/audio_context.h"
#include "host/settings/settings_file.hpp"
#include "host/shell/gtk/shell_state.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::shell::gtk {

// What the user chose; empty and 0 mean the default.
struct OutputChoice {
  std::string system, device;
  unsigned bufferFrames = 0, sampleRate = 0;

  audio::DeviceOutputOptions options() const;
  bool operator==(const OutputChoice&) const = default;
};

class SoundOutput {
 public:
  // Reads the settings (a broken file is told once, and the defaults used), takes the command
  // line's choices over them for this run, and starts opening the device.
  explicit SoundOutput(ShellState& state);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // The transport's context factory: on the device opened at start-up (or, while it is still
  // opening, on the null output until it is ready).
  std::shared_ptr<audio::AudioContext> makeLiveContext();

  const OutputChoice& choice() const { return choice_; }
  // From Preferences: kept in settings.ini and put into effect at once (opened on the worker; a
  // new rate moves live play to a new context at it).
  void choose(const OutputChoice& choice);
  // "PulseAudio device "First", 48000 Hz, 128-frame buffers …" and the latency, the underruns.
  std::string status() const;
  double latencySeconds() const;
  double liveRate() const;  // the live engine's rate, 0 before it exists
  // Told on the main loop whenever status() may have changed.
  void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  struct Opened;
  void opened(std::shared_ptr<Opened> result);
  void tell(GtkMessageType type, const std::string& text);
  void untell(const std::string& prefix);
  static gboolean tick(gpointer self);
  void save();

  ShellState& state_;
  settings::Settings settings_;
  OutputChoice choice_;
  OutputChoice asked_;  // what start-up began to open
  bool quietFailure_ = false;  // a failure to open that start-up has already told
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<audio::DeviceOutput> ready_;  // opened at start-up, until the first START takes it
  bool opening_ = true;
  std::weak_ptr<audio::AudioContext> context_;
  audio::ReconnectingOutput* output_ = nullptr;  // the live context's, while it lives
  std::vector<std::pair<GtkMessageType, std::string>> untold_;  // until the window shows them
  std::string shownPrefix_;
  std::string noDeviceNote_;  // no device opened and none was chosen: said on standard error at START
  guint timer_ = 0;
  std::function<void()> changed_;
};

}  // namespace kelvane::shell::gtk
