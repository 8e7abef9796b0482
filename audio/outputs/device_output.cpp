#include "audio/outputs/device_output.h"

#include <RtAudio.h>
#include <pthread.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace kelvane::audio {

namespace {

// Errors that reach us on the device's thread (a server that went away): say so, once.
void reportStreamError(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fprintf(stderr, "kelvane: audio device error: %s\n", text.c_str());
}

// ALSA prints its configuration errors straight to standard error while devices are probed
// (e.g. on a machine without a sound card); the reasons reach the caller through the exception.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

unsigned chooseRate(const RtAudio::DeviceInfo& info, unsigned wanted) {
  const auto& rates = info.sampleRates;
  if (rates.empty() || std::find(rates.begin(), rates.end(), wanted) != rates.end()) return wanted;
  if (info.preferredSampleRate) return info.preferredSampleRate;
  return rates.back();
}

}  // namespace

DeviceOutput::DeviceOutput(DeviceOutputOptions options) : options_(std::move(options)) {
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  std::ostringstream failures;
  if (options_.pulseLatencyMs > 0) {
    // Without a latency of its own, a PulseAudio stream gets the server's default of about two
    // seconds. libpulse takes the wish from this variable; one the user has set wins.
    setenv("PULSE_LATENCY_MSEC", std::to_string(options_.pulseLatencyMs).c_str(), /*overwrite=*/0);
  }
  snd_lib_error_set_handler(&quietAlsa);
  struct RestoreAlsa {
    ~RestoreAlsa() { snd_lib_error_set_handler(nullptr); }
  } restoreAlsa;
  for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA, RtAudio::UNIX_JACK}) {
    if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
    const std::string name = RtAudio::getApiDisplayName(api);
    try {
      auto device = std::make_unique<RtAudio>(api);
      device->showWarnings(false);
      if (device->getDeviceCount() == 0) {
        failures << "; " << name << ": no devices";
        continue;
      }
      const unsigned id = device->getDefaultOutputDevice();
      const RtAudio::DeviceInfo info = device->getDeviceInfo(id);
      if (!info.probed || info.outputChannels == 0) {
        failures << "; " << name << ": the default device has no outputs";
        continue;
      }
      RtAudio::StreamParameters out;
      out.deviceId = id;
      out.nChannels = std::min(2u, info.outputChannels);
      unsigned rate = chooseRate(info, options_.sampleRate);
      unsigned frames = options_.bufferFrames;
      RtAudio::StreamOptions streamOptions;
      streamOptions.streamName = "KELVANE";
      device->openStream(&out, nullptr, RTAUDIO_FLOAT32, rate, &frames, &DeviceOutput::onDeviceBuffer, this,
                         &streamOptions, &reportStreamError);
      device_ = std::move(device);
      api_ = name;
      deviceName_ = info.name;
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
  std::string reasons = failures.str();
  if (reasons.empty()) reasons = "; no audio API is compiled into RtAudio";
  throw DeviceUnavailableError("no audio device could be opened (" + reasons.substr(2) + ")");
}

DeviceOutput::~DeviceOutput() {
  stop();
  try {
    if (device_ && device_->isStreamOpen()) device_->closeStream();
  } catch (const RtAudioError&) {
    // Closing a stream whose server went away: nothing more to do.
  }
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
  try {
    // stopStream plays out what the device holds; once it returns the callback is not called again.
    if (device_->isStreamRunning()) device_->stopStream();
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
  // Said here for a program that does not ask while it plays (the window).
  if (const std::string warning = guard_.takeWarning(); !warning.empty()) std::fprintf(stderr, "kelvane: %s\n", warning.c_str());
}

int DeviceOutput::onDeviceBuffer(void* output, void*, unsigned frames, double, unsigned status, void* self) {
  auto& device = *static_cast<DeviceOutput*>(self);
  if (status & RTAUDIO_OUTPUT_UNDERFLOW) device.timing_.countUnderrun();
  device.fill(static_cast<float*>(output), frames);
  return 0;
}

void DeviceOutput::fill(float* output, unsigned frames) noexcept {
  // Marked busy before the renderer is read, so that stop() either sees this call or it sees no renderer.
  inCallback_.store(true, std::memory_order_seq_cst);
  // Read first: what start() set before storing the renderer is then in view.
  Renderer* renderer = renderer_.load(std::memory_order_seq_cst);
  if (!threadNamed_.load(std::memory_order_relaxed)) {
    pthread_setname_np(pthread_self(), kRenderThreadName);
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
