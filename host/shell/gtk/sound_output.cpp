#include "host/shell/gtk/sound_output.hpp"

#include "audio/outputs/device_list.h"
#include "host/shell/gtk/main_loop_post.hpp"
#include "host/shell/gtk/song_document.hpp"

#include <cstdio>
#include <sstream>
#include <thread>

namespace kelvane::shell::gtk {
namespace {

constexpr guint kPollMilliseconds = 200;
constexpr const char* kLostPrefix = "Sound output lost";

std::string nameOf(const OutputChoice& choice) {
  if (choice.system.empty()) return "the default output";
  return choice.device.empty() ? audio::outputSystemTitle(choice.system) + "'s default output"
                               : choice.system + ":" + choice.device;
}

}  // namespace

audio::DeviceOutputOptions OutputChoice::options() const {
  audio::DeviceOutputOptions options;
  options.system = system;
  options.device = device;
  options.bufferFrames = bufferFrames;
  if (sampleRate) options.sampleRate = sampleRate;
  return options;
}

// What the start-up worker hands the main loop.
struct SoundOutput::Opened {
  OutputChoice choice;  // what was opened (the default when the chosen one was not there)
  std::unique_ptr<audio::DeviceOutput> device;
  std::string message;  // for the message bar: why the choice was not honoured
  std::string stderrOnly;
};

SoundOutput::SoundOutput(ShellState& state) : state_(state), settings_(settings::Settings::load()) {
  if (!settings_.problem().empty())
    tell(GTK_MESSAGE_WARNING, "Settings could not be read (" + settings_.problem() +
                                  "); the defaults are used, and the file is replaced at the next change");
  choice_.system = settings_.get("output.system").value_or("");
  choice_.device = settings_.get("output.device").value_or("");
  if (choice_.system.empty()) choice_.device.clear();
  choice_.bufferFrames = static_cast<unsigned>(
      settings_.getNumber("output.buffer", audio::kLeastBufferFrames, audio::kMostBufferFrames).value_or(0));
  choice_.sampleRate = static_cast<unsigned>(settings_.getNumber("output.rate", 8000, 384000).value_or(0));
  const LaunchOptions& launch = state_.launch;
  if (launch.outputBuffer) choice_.bufferFrames = *launch.outputBuffer;
  if (launch.outputRate) choice_.sampleRate = *launch.outputRate;
  asked_ = choice_;

  // Listing and opening talk to the sound servers: never on the main loop.
  std::thread([choice = choice_, named = launch.outputDevice, alive = std::weak_ptr<bool>(alive_), this]() mutable {
    auto result = std::make_shared<Opened>();
    if (named) {
      const auto found = audio::findOutputDevice(audio::listOutputDevices(), *named);
      if (found) {
        choice.system = found->system;
        choice.device = found->device;
      } else {
        result->message = "--device " + *named + ": no such output; playing through the default output";
        choice.system.clear();
        choice.device.clear();
      }
    }
    try {
      result->device = std::make_unique<audio::DeviceOutput>(choice.options());
    } catch (const std::exception& e) {
      if (!choice.system.empty()) {
        const std::string gone = nameOf(choice);
        choice.system.clear();
        choice.device.clear();
        try {
          result->device = std::make_unique<audio::DeviceOutput>(choice.options());
          result->message = "The sound output " + gone + " is not available; playing through the default output (" +
                            e.what() + ")";
        } catch (const std::exception& again) {
          result->message = "The sound output " + gone + " is not available, nor any other (" + again.what() +
                            "); playing to the null output (no sound)";
        }
      } else {
        // No choice was made and nothing plays: said as before the window had a choice to offer.
        result->stderrOnly = std::string(e.what()) + "; playing to the null output instead (no sound)";
      }
    }
    result->choice = std::move(choice);
    postToMainLoop([alive, this, result] {
      if (alive.lock()) opened(result);
    });
  }).detach();
  timer_ = g_timeout_add(kPollMilliseconds, tick, this);
}

SoundOutput::~SoundOutput() {
  if (state_.sound == this) state_.sound = nullptr;
  *alive_ = false;
  alive_.reset();
  if (timer_) g_source_remove(timer_);
}

void SoundOutput::opened(std::shared_ptr<Opened> result) {
  opening_ = false;
  // The run plays what opened; settings.ini keeps what the user chose, unless they choose again.
  choice_.system = result->choice.system;
  choice_.device = result->choice.device;
  if (!result->message.empty()) tell(GTK_MESSAGE_WARNING, result->message);
  // Said when something first plays, as it was before the device was opened at start-up.
  noDeviceNote_ = result->stderrOnly;
  if (output_) {
    // A START came first and plays on the null output while the output opens the choice itself;
    // when the choice gave way to the default, the default is what it opens now.
    if (!(result->choice == asked_)) output_->choose(choice_.options());
  } else {
    ready_ = std::move(result->device);
  }
  if (changed_) changed_();
}

std::shared_ptr<audio::AudioContext> SoundOutput::makeLiveContext() {
  audio::DeviceOutputOptions options = choice_.options();
  if (ready_) options.sampleRate = static_cast<unsigned>(ready_->sampleRate());
  // Without a device (still opening, or none opened at start-up, which was told) the null output
  // plays while the output opens the choice itself.
  quietFailure_ = !ready_ && !opening_;
  if (ready_) std::fprintf(stderr, "kelvane: output: %s\n", ready_->description().c_str());
  if (!noDeviceNote_.empty()) std::fprintf(stderr, "kelvane: %s\n", noDeviceNote_.c_str());
  noDeviceNote_.clear();
  auto output = std::make_unique<audio::ReconnectingOutput>(options, std::move(ready_));
  output_ = output.get();
  auto context = audio::AudioContext::create({std::move(output)});
  context_ = context;
  if (changed_) changed_();
  return context;
}

void SoundOutput::choose(const OutputChoice& choice) {
  quietFailure_ = false;
  const bool rateChanged = choice.sampleRate != choice_.sampleRate;
  choice_ = choice;
  save();
  if (output_ && !context_.expired()) {
    const unsigned wanted = choice_.sampleRate ? choice_.sampleRate : 48000;
    if (rateChanged && wanted != static_cast<unsigned>(output_->sampleRate()) && state_.bridge) {
      // The live engine renders at the device's rate: play moves to a new context at the new rate
      // (made by makeLiveContext, its device opened on the worker), from the step it had reached.
      state_.bridge->renewLiveContext();
      quietFailure_ = false;
    } else {
      output_->choose(choice_.options());
    }
  } else {
    ready_.reset();
    opening_ = false;
  }
  if (changed_) changed_();
}

void SoundOutput::save() {
  auto put = [this](const char* key, const std::string& value) {
    if (value.empty() || value == "0") settings_.erase(key);
    else settings_.set(key, value);
  };
  put("output.system", choice_.system);
  put("output.device", choice_.device);
  put("output.buffer", std::to_string(choice_.bufferFrames));
  put("output.rate", std::to_string(choice_.sampleRate));
  if (const std::string problem = settings_.save(); !problem.empty())
    tell(GTK_MESSAGE_WARNING, "Settings could not be saved: " + problem);
}

std::string SoundOutput::status() const {
  if (output_ && !context_.expired()) {
    const audio::RenderTimingReport timing = output_->renderTiming();
    std::ostringstream s;
    s << output_->description() << "; " << timing.underruns << (timing.underruns == 1 ? " underrun" : " underruns");
    if (const std::string scheduling = output_->schedulingReport(); !scheduling.empty()) s << "; render thread: " << scheduling;
    return s.str();
  }
  if (ready_) return ready_->description() + " (ready; plays at START)";
  return opening_ ? "Opening the sound output…" : "The null output (no sound) plays at START";
}

double SoundOutput::latencySeconds() const {
  if (output_ && !context_.expired()) return output_->device() ? output_->device()->latencySeconds() : 0;
  return ready_ ? ready_->latencySeconds() : 0;
}

double SoundOutput::liveRate() const { return output_ && !context_.expired() ? output_->sampleRate() : 0; }

void SoundOutput::tell(GtkMessageType type, const std::string& text) {
  if (state_.window && state_.document) {
    state_.document->tell(type, text);
    shownPrefix_ = text.starts_with(kLostPrefix) ? kLostPrefix : "";
  } else {
    untold_.emplace_back(type, text);
  }
}

void SoundOutput::untell(const std::string& prefix) {
  if (state_.window && state_.document && shownPrefix_ == prefix) state_.document->untell(prefix);
}

gboolean SoundOutput::tick(gpointer data) {
  auto& self = *static_cast<SoundOutput*>(data);
  if (self.state_.window && !self.untold_.empty()) {
    auto untold = std::move(self.untold_);
    self.untold_.clear();
    for (const auto& [type, text] : untold) self.tell(type, text);
  }
  if (self.context_.expired()) {
    self.output_ = nullptr;
    return G_SOURCE_CONTINUE;
  }
  bool changed = false;
  const auto events = self.output_->poll();
  for (const audio::OutputEvent& event : events) {
    changed = true;
    // The message bar writes what it shows to standard error; what it does not show is written here.
    if (event.kind == audio::OutputEvent::Kind::Back || event.kind == audio::OutputEvent::Kind::Switched)
      std::fprintf(stderr, "kelvane: %s\n", event.text.c_str());
    switch (event.kind) {
      case audio::OutputEvent::Kind::Lost: self.tell(GTK_MESSAGE_WARNING, event.text); break;
      case audio::OutputEvent::Kind::Back: self.untell(kLostPrefix); break;
      case audio::OutputEvent::Kind::Switched: self.untell(kLostPrefix); break;
      case audio::OutputEvent::Kind::ChoiceFailed:
        if (!self.quietFailure_) self.tell(GTK_MESSAGE_WARNING, event.text);
        break;
    }
  }
  if (!events.empty()) self.quietFailure_ = false;
  if (changed && self.changed_) self.changed_();
  return G_SOURCE_CONTINUE;
}

}  // namespace kelvane::shell::gtk
