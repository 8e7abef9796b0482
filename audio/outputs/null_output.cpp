/*
 * Runs a thread that renders one quantum after another at real-time pace and passes each through
 * the guard and then the tap. One run is allowed at a time; stop() clears running_ and joins the
 * thread, so the renderer, held by reference, must live until stop() returns.
 */
#include "audio/outputs/null_output.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "audio/render/render_quantum.h"

namespace kelvane::audio {

NullOutput::NullOutput(double sampleRate, std::function<void(const float*, std::size_t)> tap)
    : sampleRate_(sampleRate), tap_(std::move(tap)), timing_(kRenderQuantumFrames / sampleRate) {}

NullOutput::~NullOutput() { stop(); }

void NullOutput::start(Renderer& renderer) {
  if (running_.exchange(true)) throw std::logic_error("NullOutput.start: already running");
  thread_ = std::thread([this, &renderer] {
    pthread_setname_np(pthread_self(), kRenderThreadName);
    realtime_.request();
    using Clock = std::chrono::steady_clock;
    // Deadlines are counted from this moment and the total of frames, so one late wake-up does not
    // shift the later ones: at 48000 Hz, the quantum after 375 others of 128 frames is due exactly
    // one second on.
    const auto begin = Clock::now();
    std::uint64_t frames = 0;
    float block[kRenderQuantumFrames];
    while (running_.load(std::memory_order_acquire)) {
      // The deadline of the next quantum is when the frames before it have played.
      const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(frames) / sampleRate_));
      // When behind, quanta run without sleeping until they catch up, and each that begins over 5
      // ms late is counted.
      const auto now = Clock::now();
      if (now < due) std::this_thread::sleep_until(due);
      // A device's buffer would have run dry: the output's underrun.
      else if (now - due > std::chrono::milliseconds(5)) timing_.countUnderrun();
      timing_.beginQuantum();
      renderer.renderQuantum(block);
      timing_.endQuantum();
      guard_.apply(block, kRenderQuantumFrames);
      if (tap_) tap_(block, kRenderQuantumFrames);
      frames += kRenderQuantumFrames;
    }
  });
}

void NullOutput::stop() {
  running_.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  if (const std::string warning = guard_.takeWarning(); !warning.empty()) std::fprintf(stderr, "kelvane: %s\n", warning.c_str());
}

std::string NullOutput::description() const {
  std::ostringstream s;
  s << "null output (no device), " << sampleRate_ << " Hz, real-time pace";
  return s.str();
}

}  // namespace kelvane::audio
