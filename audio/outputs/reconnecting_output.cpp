/*
 * Keeps the sound going across device changes by standing between the renderer and the output in
 * use: that output is started with this object as its renderer, so each quantum is rendered,
 * guarded and tapped here. On the control thread, poll() detects a lost or stalled device, swaps
 * in a null output and collects what the worker has opened. The worker opens devices and stops
 * retired outputs with the lock released. The two threads share the requests, the opened devices
 * and the retired outputs under mutex_, while current_ and device_ belong to the control thread.
 */
#include "audio/outputs/reconnecting_output.h"

#include <algorithm>
#include <cstdio>

#include "audio/outputs/device_list.h"
#include "audio/outputs/null_output.h"
#include "audio/render/render_quantum.h"

namespace kelvane::audio {

namespace {

using Clock = std::chrono::steady_clock;
// A running device that has taken no sound for this long has stopped (JACK's server going away
// says nothing; PulseAudio's calls back in bursts about 0.1 s apart).
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr auto kRetryInterval = std::chrono::seconds(1);

// "RtApiPulse::callbackEvent: audio write error, Connection terminated." → "audio write error,
// Connection terminated": the function's name means nothing to a user.
std::string plainReason(std::string text) {
  // Only text that starts with RtApi loses its prefix, so a colon in another message stays.
  if (text.rfind("RtApi", 0) == 0) {
    if (const auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

// Counters are added, while the worst quantum's fields are taken together from whichever report
// had the larger CPU time; on a tie the earlier one stays.
RenderTimingReport combineRenderTiming(const RenderTimingReport& earlier, const RenderTimingReport& later) {
  RenderTimingReport sum = later;
  if (sum.quantumSeconds == 0) sum.quantumSeconds = earlier.quantumSeconds;
  sum.quanta += earlier.quanta;
  sum.overBudget += earlier.overBudget;
  sum.waits += earlier.waits;
  sum.totalCpuSeconds += earlier.totalCpuSeconds;
  sum.underruns += earlier.underruns;
  sum.faults += earlier.faults;
  sum.pagingWaits += earlier.pagingWaits;
  if (earlier.worstCpuSeconds >= later.worstCpuSeconds) {
    sum.worstCpuSeconds = earlier.worstCpuSeconds;
    sum.worstQuantum = earlier.worstQuantum;
    sum.worstQuantumFaults = earlier.worstQuantumFaults;
  } else {
    // With 1000 earlier quanta, the later output's quantum 7 becomes 1007.
    sum.worstQuantum = later.worstQuantum + earlier.quanta;  // counted from the first output's first quantum
  }
  return sum;
}

ReconnectingOutput::ReconnectingOutput(DeviceOutputOptions choice) : choice_(std::move(choice)) {
  tap_ = std::move(choice_.tap);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly; otherwise a
  // device could call the tap a second time for the same samples.
  choice_.tap = {};
  try {
    auto device = std::make_unique<DeviceOutput>(choice_);
    sampleRate_ = device->sampleRate();
    device_ = device.get();
    deviceBufferFrames_.store(device_ ? device_->bufferFrames() : 0, std::memory_order_relaxed);
    current_ = std::move(device);
  } catch (const DeviceUnavailableError& e) {
    openProblem_ = e.what();
    sampleRate_ = choice_.sampleRate;
    current_ = std::make_unique<NullOutput>(sampleRate_);
  }
  // Whatever opens later feeds a context already made at this rate.
  choice_.sampleRate = static_cast<unsigned>(sampleRate_);
  choice_.exactRate = true;
  // Started last, since the worker reads members that must be set by then.
  worker_ = std::thread([this] { work(); });
}

ReconnectingOutput::ReconnectingOutput(DeviceOutputOptions choice, std::unique_ptr<DeviceOutput> opened)
    : choice_(std::move(choice)) {
  tap_ = std::move(choice_.tap);
  choice_.tap = {};
  sampleRate_ = opened ? opened->sampleRate() : choice_.sampleRate;
  choice_.sampleRate = static_cast<unsigned>(sampleRate_);
  choice_.exactRate = true;
  if (opened) {
    device_ = opened.get();
    deviceBufferFrames_.store(device_ ? device_->bufferFrames() : 0, std::memory_order_relaxed);
    current_ = std::move(opened);
  } else {
    current_ = std::make_unique<NullOutput>(sampleRate_);
    // No lock is needed before the worker exists. wantRetry_ stays false, so a failed open is
    // reported once as ChoiceFailed and not repeated.
    toOpen_ = choice_;
    request_ = 1;
  }
  worker_ = std::thread([this] { work(); });
}

// The output in use is stopped first, so the renderer is no longer called. The join waits for an
// open under way, and outputs the worker had not reached are then stopped here, without the lock,
// as no other thread is left to use the list.
ReconnectingOutput::~ReconnectingOutput() {
  stop();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  worker_.join();
  for (auto& output : retired_) output->stop();
}

void ReconnectingOutput::start(AudioOutput::Renderer& renderer) {
  if (running_) throw std::logic_error("ReconnectingOutput.start: already running");
  renderer_ = &renderer;
  try {
    current_->start(*this);
  } catch (const DeviceUnavailableError& e) {
    // The device opened but would not start: play on without it, and keep trying it.
    running_ = true;
    // running_ must already be true here, or replaceWith() would put the null output in place
    // without starting it.
    fallBackToNull();
    return;
  }
  running_ = true;
  lastFrames_ = 0;
  lastProgress_ = Clock::now();
}

void ReconnectingOutput::stop() {
  if (!running_) return;
  running_ = false;
  // stop() may wait on the sound server, so a device already lost is only detached.
  if (device_ && device_->lost()) device_->detach();
  else current_->stop();
  if (const std::string warning = guard_.takeWarning(); !warning.empty()) std::fprintf(stderr, "kelvane: %s\n", warning.c_str());
}

std::string ReconnectingOutput::description() const {
  std::string text = current_->description();
  if (retrying_) text += " (the sound device is being retried)";
  return text;
}

RenderTimingReport ReconnectingOutput::renderTiming() const {
  return combineRenderTiming(retiredTiming_, current_->renderTiming());
}

// Runs on the render thread of the output in use. replaceWith() cuts the old output off before it
// starts the next, so the renderer and the tap are not called by two outputs at once.
void ReconnectingOutput::renderQuantum(float* out) noexcept {
  renderer_->renderQuantum(out);
  guard_.apply(out, kRenderQuantumFrames);
  if (tap_) tap_(out, kRenderQuantumFrames);
}

// Cuts off the old output, adds up its timing, hands it to the worker and installs the next one.
// When not running it starts nothing; start() does that later.
void ReconnectingOutput::replaceWith(std::unique_ptr<AudioOutput> next, DeviceOutput* nextDevice) {
  if (running_) {
    // A device is only cut loose here: stopping it may wait on its server, which the worker does.
    if (device_) device_->detach();
    else current_->stop();
  }
  // Read once the old output no longer renders and before current_ is moved away, after which the
  // worker may free it.
  retiredTiming_ = combineRenderTiming(retiredTiming_, current_->renderTiming());
  {
    std::lock_guard lock(mutex_);
    retired_.push_back(std::move(current_));
  }
  wake_.notify_all();
  current_ = std::move(next);
  device_ = nextDevice;
  deviceBufferFrames_.store(device_ ? device_->bufferFrames() : 0, std::memory_order_relaxed);
  // The new device gets the full stall limit before it can be judged stopped.
  lastFrames_ = 0;
  lastProgress_ = Clock::now();
  // This may throw for a device that will not start. current_ and device_ already name it by then,
  // so fallBackToNull() can retire it like any other.
  if (running_) current_->start(*this);
}

// Retries choice_, the latest choice. request_ is not raised, because the retry still belongs to
// that choice.
void ReconnectingOutput::fallBackToNull() {
  replaceWith(std::make_unique<NullOutput>(sampleRate_), nullptr);
  retrying_ = true;
  {
    std::lock_guard lock(mutex_);
    wantRetry_ = true;
    toOpen_ = choice_;
  }
  wake_.notify_all();
}

std::vector<OutputEvent> ReconnectingOutput::poll() {
  std::vector<OutputEvent> events;
  if (device_ && running_) {
    std::string lost;
    if (device_->lost()) lost = plainReason(device_->lostReason());
    else if (const std::uint64_t frames = device_->framesHandedOver(); frames != lastFrames_) {
      lastFrames_ = frames;
      lastProgress_ = Clock::now();
    } else if (Clock::now() - lastProgress_ > kStallLimit) {
      lost = "the device stopped taking sound";
    }
    if (!lost.empty()) {
      // The names are copied first: fallBackToNull() clears device_ and hands the object to the
      // worker, which may free it.
      const std::string what = outputSystemTitle(device_->system()) + " device \"" + device_->deviceName() + "\"";
      fallBackToNull();
      events.push_back({OutputEvent::Kind::Lost, "Sound output lost: " + what + ": " + lost + "; retrying"});
    }
  }
  std::deque<Opened> arrived;
  std::uint64_t wanted = 0;
  {
    std::lock_guard lock(mutex_);
    // The results are taken out under the lock and handled without it, because replaceWith() and
    // fallBackToNull() lock mutex_ themselves and a std::mutex cannot be locked twice by one
    // thread.
    arrived.swap(opened_);
    wanted = request_;
  }
  for (Opened& result : arrived) {
    // If choose() raised the request from 1 to 2 while 1 was being opened, the result for 1 is
    // dropped here; its device goes to the worker, since closing it may wait on the server.
    if (result.request != wanted) {
      if (result.device) {
        std::lock_guard lock(mutex_);
        retired_.push_back(std::move(result.device));
      }
      continue;
    }
    if (!result.device) {
      if (!result.retry)
        events.push_back({OutputEvent::Kind::ChoiceFailed,
                          "Could not open the chosen output: " + plainReason(result.problem) + "; still playing through " +
                              current_->description()});
      continue;
    }
    DeviceOutput* device = result.device.get();
    // Kept before the swap, because retrying_ is cleared below and the event is Back only when a
    // retry ended a loss.
    const bool wasRetrying = retrying_;
    try {
      replaceWith(std::move(result.device), device);
    } catch (const std::exception& e) {
      // It opened but would not start: the null output takes over and the device is tried again.
      fallBackToNull();
      events.push_back({OutputEvent::Kind::Lost, "Sound output lost: " + plainReason(e.what()) + "; retrying"});
      continue;
    }
    retrying_ = false;
    {
      std::lock_guard lock(mutex_);
      wantRetry_ = false;
      toOpen_.reset();
    }
    events.push_back({wasRetrying && result.retry ? OutputEvent::Kind::Back : OutputEvent::Kind::Switched,
                      (wasRetrying && result.retry ? "Sound output back: " : "Sound output: ") + device->description()});
  }
  wake_.notify_all();
  return events;
}

void ReconnectingOutput::choose(DeviceOutputOptions choice) {
  choice.tap = {};
  choice.sampleRate = static_cast<unsigned>(sampleRate_);
  choice.exactRate = true;
  // Kept so that a later loss retries this choice and not the one before it.
  choice_ = choice;
  {
    std::lock_guard lock(mutex_);
    // Makes an open already under way stale for poll(), and ends the worker's pause between
    // retries.
    ++request_;
    toOpen_ = std::move(choice);
  }
  wake_.notify_all();
}

void ReconnectingOutput::work() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // Retired outputs go before any open, so a device that admits one client is closed before it
    // is opened again.
    if (!retired_.empty()) {
      auto done = std::move(retired_);
      retired_.clear();
      // Stopping may wait on a sound server; with the lock released, poll() and choose() need not
      // wait too.
      lock.unlock();
      for (auto& output : done) {
        output->stop();
        output.reset();
      }
      lock.lock();
      continue;
    }
    if (toOpen_) {
      const DeviceOutputOptions options = std::move(*toOpen_);
      toOpen_.reset();
      // Noted under the lock, so the result can be matched to the request it was opened for even
      // if a newer one arrives meanwhile.
      const std::uint64_t request = request_;
      const bool retry = wantRetry_;
      lock.unlock();
      Opened result{request, retry, nullptr, {}};
      try {
        result.device = std::make_unique<DeviceOutput>(options);
      } catch (const std::exception& e) {
        result.problem = e.what();
      }
      lock.lock();
      if (!result.device && retry) {
        // Tried again a second later, unless something newer has been asked for meanwhile.
        const bool interrupted =
            wake_.wait_for(lock, kRetryInterval, [&] { return quit_ || request_ != request || !wantRetry_; });
        // A failed retry is queued again here and not passed to poll(). A newer toOpen_ is not
        // overwritten.
        if (!interrupted && !toOpen_) toOpen_ = options;
        continue;
      }
      opened_.push_back(std::move(result));
      continue;
    }
    // Needs no predicate: the loop checks all the shared state again after waking, and the lock is
    // held from those checks until the wait, so no change slips between them.
    wake_.wait(lock);
  }
}

}  // namespace kelvane::audio
