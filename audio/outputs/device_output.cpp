#include "audio/outputs/device_output.h"

#include <RtAudio.h>
#include <pthread.h>
#include <jack/jack.h>

#include "audio/outputs/alsa_messages.h"
#include "audio/outputs/error_stream.h"
#include "audio/outputs/no_cancellation.h"
#include "audio/outputs/device_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace kelvane::audio {

void markDeviceLost(const std::string& reason);

namespace {

// The device whose callback last ran on this thread: RtAudio's error callback carries no pointer
// of its own, and a failing stream reports on its callback's thread.
thread_local DeviceOutput* callbackOwner = nullptr;
// Set while a lost device is stopped and closed: its server is gone, and so is any need to say so.
thread_local bool closingLostDevice = false;

// Errors that reach us from a stream: a warning on the callback's thread other than an underrun
// means the device failed (PulseAudio: "audio write error, Connection terminated").
void reportStreamError(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::DEBUG_WARNING || closingLostDevice) return;
  if (type == RtAudioError::WARNING && text.find("underrun") != std::string::npos) return;
  if (callbackOwner) {
    markDeviceLost(text);
    return;
  }
  if (type == RtAudioError::WARNING) return;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fprintf(stderr, "kelvane: audio device error: %s\n", text.c_str());
}

// What the user set in the environment before we changed it, read once.
struct EnvironmentChoices {
  std::optional<std::string> pulseLatency;
  EnvironmentChoices() {
    if (const char* v = std::getenv("PULSE_LATENCY_MSEC")) pulseLatency = v;
  }
};
const EnvironmentChoices& environmentChoices() {
  static const EnvironmentChoices choices;
  return choices;
}

unsigned chooseRate(const RtAudio::DeviceInfo& info, unsigned wanted) {
  const auto& rates = info.sampleRates;
  if (rates.empty() || std::find(rates.begin(), rates.end(), wanted) != rates.end()) return wanted;
  if (info.preferredSampleRate) return info.preferredSampleRate;
  return rates.back();
}

// The description RtAudio knows a PulseAudio sink by; empty when the server has no such sink.
// Sinks that share one cannot be told apart by RtAudio: refused, as either might open.
std::string pulseSinkDescription(const std::string& sink) {
  const OutputDeviceList list = listOutputDevices("pulse");
  std::string description;
  for (const auto& info : list.devices)
    if (info.device == sink) description = info.description;
  if (description.empty()) return {};
  for (const auto& info : list.devices)
    if (info.device != sink && info.description == description)
      throw RtAudioError("the sinks " + sink + " and " + info.device + " share the description \"" + description +
                         "\", which RtAudio cannot tell apart");
  return description;
}

// JACK's buffer is the server's, for every client: RtAudio takes whatever it is, so a size the user
// chose is asked of the server before the stream opens. Says why not when it cannot be.
std::string setJackBufferSize(unsigned frames) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("KELVANE buffer", JackNoStartServer, &status);
  if (!client) return "no JACK server to ask";
  std::string problem;
  if (jack_get_buffer_size(client) != frames && jack_set_buffer_size(client, frames) != 0)
    problem = "the JACK server refused a buffer of " + std::to_string(frames) + " frames";
  jack_client_close(client);
  return problem;
}

}  // namespace

// Called on the device's own thread by reportStreamError.
void markDeviceLost(const std::string& reason) {
  DeviceOutput* device = callbackOwner;
  if (!device || device->lost_.load(std::memory_order_relaxed)) return;
  // std::string's text is copied into fixed room: the reason is read by the control thread.
  std::snprintf(device->lostReason_, sizeof device->lostReason_, "%s", reason.c_str());
  device->lost_.store(true, std::memory_order_release);
}

DeviceOutput::DeviceOutput(DeviceOutputOptions options) : options_(std::move(options)) {
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  const EnvironmentChoices& environment = environmentChoices();
  if (!environment.pulseLatency) {
    // Without a latency of its own, a PulseAudio stream gets the server's default of about two
    // seconds. libpulse takes the wish from this variable; one the user has set wins.
    const unsigned frames = options_.bufferFrames;
    const unsigned ms = frames == 0 ? options_.pulseLatencyMs
                                    : static_cast<unsigned>((2.0 * frames * 1000 + options_.sampleRate - 1) / options_.sampleRate);
    if (ms > 0) setenv("PULSE_LATENCY_MSEC", std::to_string(ms).c_str(), 1);
    else unsetenv("PULSE_LATENCY_MSEC");
  }

  silenceAlsaMessages();
  makeErrorStreamCancellationSafe();
  std::ostringstream failures;
  const std::pair<const char*, RtAudio::Api> systems[] = {
      {"pulse", RtAudio::LINUX_PULSE}, {"alsa", RtAudio::LINUX_ALSA}, {"jack", RtAudio::UNIX_JACK}};
  bool known = options_.system.empty();
  for (const auto& [system, api] : systems) {
    if (!options_.system.empty() && options_.system != system) continue;
    known = true;
    if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) {
      failures << "; " << RtAudio::getApiDisplayName(api) << ": not built into RtAudio";
      continue;
    }
    const std::string name = RtAudio::getApiDisplayName(api);
    try {
      auto device = std::make_unique<RtAudio>(api);
      device->showWarnings(false);
      if (device->getDeviceCount() == 0) {
        failures << "; " << name << ": no devices";
        continue;
      }
      unsigned id = device->getDefaultOutputDevice();
      if (!options_.device.empty()) {
        // RtAudio names PulseAudio's sinks by their descriptions, the other systems' devices by name.
        std::string wanted = options_.device;
        if (api == RtAudio::LINUX_PULSE) {
          const std::string description = pulseSinkDescription(options_.device);
          if (description.empty()) {
            failures << "; " << name << ": no sink named \"" << options_.device << "\"";
            continue;
          }
          wanted = description;
        }
        bool found = false;
        for (unsigned i = 0; i < device->getDeviceCount() && !found; ++i) {
          const RtAudio::DeviceInfo candidate = device->getDeviceInfo(i);
          if (candidate.name == wanted && candidate.outputChannels > 0) {
            id = i;
            found = true;
          }
        }
        if (!found) {
          failures << "; " << name << ": no device named \"" << wanted << "\"";
          continue;
        }
      }
      const RtAudio::DeviceInfo info = device->getDeviceInfo(id);
      if (!info.probed || info.outputChannels == 0) {
        failures << "; " << name << ": the device has no outputs";
        continue;
      }
      RtAudio::StreamParameters out;
      out.deviceId = id;
      out.nChannels = std::min(2u, info.outputChannels);
      unsigned rate = chooseRate(info, options_.sampleRate);
      if (options_.exactRate && rate != options_.sampleRate) {
        failures << "; " << name << ": the device does not run at " << options_.sampleRate << " Hz";
        continue;
      }
      unsigned frames = options_.bufferFrames ? options_.bufferFrames : kDefaultBufferFrames;
      if (api == RtAudio::UNIX_JACK && options_.bufferFrames) {
        if (const std::string problem = setJackBufferSize(options_.bufferFrames); !problem.empty()) {
          failures << "; " << name << ": " << problem;
          continue;
        }
      }
      RtAudio::StreamOptions streamOptions;
      streamOptions.streamName = "KELVANE";
      device->openStream(&out, nullptr, RTAUDIO_FLOAT32, rate, &frames, &DeviceOutput::onDeviceBuffer, this,
                         &streamOptions, &reportStreamError);
      device_ = std::move(device);
      api_ = name;
      system_ = system;
      deviceName_ = !options_.device.empty() ? options_.device : info.name;
      sampleRate_ = device_->getStreamSampleRate();
      timing_.setQuantumSeconds(kRenderQuantumFrames / sampleRate_);
      bufferFrames_ = frames;
      channels_ = out.nChannels;
      reportedLatencyFrames_ = device_->getStreamLatency();
      if (const char* asked = std::getenv("PULSE_LATENCY_MSEC"); asked && api == RtAudio::LINUX_PULSE) {
        pulseLatencyMs_ = std::atoi(asked);
      }
      return;
    } catch (const RtAudioError& e) {
      failures << "; " << name << ": " << e.getMessage();
    }
  }
  if (!known) throw DeviceUnavailableError("no audio system named \"" + options_.system + "\" (pulse, jack or alsa)");
  std::string reasons = failures.str();
  if (reasons.empty()) reasons = "; no audio API is compiled into RtAudio";
  throw DeviceUnavailableError((options_.system.empty() ? std::string("no audio device could be opened (")
                                                        : "the audio device " + options_.system +
                                                              (options_.device.empty() ? "" : ":" + options_.device) +
                                                              " could not be opened (") +
                               reasons.substr(2) + ")");
}

double DeviceOutput::latencySeconds() const {
  double seconds = static_cast<double>(bufferFrames_ + static_cast<unsigned long>(std::max(0L, reportedLatencyFrames_))) / sampleRate_;
  if (pulseLatencyMs_ > 0) seconds += pulseLatencyMs_ / 1000.0;
  return seconds;
}

std::string DeviceOutput::schedulingReport() const {
  if (system_ == "jack") {
    if (!threadNamed_.load(std::memory_order_relaxed)) return {};
    return "JACK's process thread, scheduled by its server (real-time when the server runs with it)";
  }
  return realtime_.describe();
}

std::string DeviceOutput::lostReason() const {
  if (!lost()) return {};
  return lostReason_;
}

void DeviceOutput::detach() noexcept {
  renderer_.store(nullptr, std::memory_order_seq_cst);
  while (inCallback_.load(std::memory_order_acquire)) std::this_thread::yield();
}

DeviceOutput::~DeviceOutput() {
  closingLostDevice = lost();
  stop();
  try {
    if (device_ && device_->isStreamOpen()) device_->closeStream();
  } catch (const RtAudioError&) {
    // Closing a stream whose server went away: nothing more to do.
  }
  closingLostDevice = false;
}

void DeviceOutput::start(Renderer& renderer) {
  if (running_) throw std::logic_error("DeviceOutput.start: already running");
  quantumUsed_ = kRenderQuantumFrames;
  firstCallback_ = {};
  threadNamed_.store(false, std::memory_order_relaxed);
  renderer_.store(&renderer, std::memory_order_release);
  try {
    device_->startStream();
  } catch (const RtAudioError& e) {
    renderer_.store(nullptr, std::memory_order_release);
    throw DeviceUnavailableError("the audio device did not start: " + e.getMessage());
  }
  running_ = true;
}

void DeviceOutput::stop() {
  if (!running_) return;
  running_ = false;
  const bool wasQuiet = closingLostDevice;
  closingLostDevice = wasQuiet || lost();
  try {
    // stopStream plays out what the device holds; once it returns the callback is not called again.
    // A lost device has nothing to play out. Nor is JACK's played out: RtAudio's JACK stopStream
    // waits on a condition without holding its mutex (undefined behaviour, which ThreadSanitizer
    // reports) for a drain that a stalled server never gives, and a JACK period holds a few ms.
    if (device_->isStreamRunning()) {
      if (lost() || device_->getCurrentApi() == RtAudio::UNIX_JACK) device_->abortStream();
      else device_->stopStream();
    }
  } catch (const RtAudioError&) {
    try {
      device_->abortStream();
    } catch (const RtAudioError&) {
    }
  }
  // RtAudio's stopStream can return while a callback it already began is still running (PulseAudio
  // calls ours outside its lock): no new render starts once the renderer is gone, and the one in
  // flight is waited for, so the caller may change the graph as soon as this returns.
  renderer_.store(nullptr, std::memory_order_seq_cst);
  while (inCallback_.load(std::memory_order_acquire)) std::this_thread::yield();
  closingLostDevice = wasQuiet;
  // Said here for a program that does not ask while it plays (the window).
  if (const std::string warning = guard_.takeWarning(); !warning.empty()) std::fprintf(stderr, "kelvane: %s\n", warning.c_str());
}

int DeviceOutput::onDeviceBuffer(void* output, void*, unsigned frames, double, unsigned status, void* self) {
  const NoCancellation held;
  auto& device = *static_cast<DeviceOutput*>(self);
  if (status & RTAUDIO_OUTPUT_UNDERFLOW) device.timing_.countUnderrun();
  device.fill(static_cast<float*>(output), frames);
  return 0;
}

void DeviceOutput::fill(float* output, unsigned frames) noexcept {
  callbackOwner = this;
  // Marked busy before the renderer is read, so that stop() either sees this call or it sees no renderer.
  inCallback_.store(true, std::memory_order_seq_cst);
  // Read first: what start() set before storing the renderer is then in view.
  Renderer* renderer = renderer_.load(std::memory_order_seq_cst);
  if (lost_.load(std::memory_order_acquire)) {
    // A failed stream may call back as fast as it can: the clock must not run ahead with it, and
    // a thread spinning at real-time priority would starve the one that cuts it loose.
    if (!droppedPriority_) {
      realtime_.drop();
      droppedPriority_ = true;
    }
    std::fill(output, output + static_cast<std::size_t>(frames) * channels_, 0.0f);
    inCallback_.store(false, std::memory_order_release);
    return;
  }
  if (!threadNamed_.load(std::memory_order_relaxed)) {
    pthread_setname_np(pthread_self(), kRenderThreadName);
    // JACK's process thread is the server's to schedule; RtAudio's own threads are ours.
    if (system_ != "jack") realtime_.request();
    threadNamed_.store(true, std::memory_order_relaxed);
  }
  const unsigned channels = channels_;
  for (unsigned done = 0; done < frames;) {
    if (quantumUsed_ == kRenderQuantumFrames) {
      if (renderer) {
        timing_.beginQuantum();
        renderer->renderQuantum(quantum_);
        timing_.endQuantum();
      } else std::fill(std::begin(quantum_), std::end(quantum_), 0.0f);
      guard_.apply(quantum_, kRenderQuantumFrames);
      quantumUsed_ = 0;
    }
    const std::size_t n = std::min<std::size_t>(frames - done, kRenderQuantumFrames - quantumUsed_);
    const float* mono = quantum_ + quantumUsed_;
    if (options_.tap) options_.tap(mono, n);
    float* frame = output + static_cast<std::size_t>(done) * channels;
    for (std::size_t i = 0; i < n; ++i, frame += channels) std::fill(frame, frame + channels, mono[i]);
    quantumUsed_ += n;
    done += static_cast<unsigned>(n);
  }
  framesHanded_.fetch_add(frames, std::memory_order_release);
  noteBuffered();
  inCallback_.store(false, std::memory_order_release);
}

void DeviceOutput::noteBuffered() noexcept {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (firstCallback_ == Clock::time_point{}) {
    firstCallback_ = now;
    peakWindowStart_ = now;
  }
  const double handed = static_cast<double>(framesHanded_.load(std::memory_order_relaxed)) / sampleRate_;
  const double ahead = handed - std::chrono::duration<double>(now - firstCallback_).count();
  windowPeak_ = std::max(windowPeak_, ahead);
  if (now - peakWindowStart_ > std::chrono::seconds(1)) {
    bufferedPeak_.store(windowPeak_, std::memory_order_relaxed);
    windowPeak_ = 0;
    peakWindowStart_ = now;
  }
}

std::string DeviceOutput::description() const {
  std::ostringstream s;
  s << api_ << " device \"" << deviceName_ << "\", " << sampleRate_ << " Hz, " << bufferFrames_
    << "-frame buffers, " << channels_ << (channels_ == 1 ? " channel" : " channels") << ", float32";
  if (pulseLatencyMs_ > 0) s << ", latency asked of PulseAudio " << pulseLatencyMs_ << " ms";
  if (reportedLatencyFrames_ > 0) {
    s << ", reported latency " << static_cast<double>(reportedLatencyFrames_) / sampleRate_ * 1000 << " ms";
  }
  return s.str();
}

}  // namespace kelvane::audio
