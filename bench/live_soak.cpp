// Soak of live play: the dense song (every instrument on every step, 300 bpm) played by the
// transport in real time, through the null output (default) or the sound device (--device).
// Prints underruns, the render thread's time per quantum (median, 99.9th percentile, worst, also
// as a share of the quantum's 2.67 ms) and the resident memory at the start and the end.
//
//   build/release/bench/live_soak                 # ten minutes, null output
//   build/release/bench/live_soak --seconds 30    # a short try
//   tests/live/with_pulse.sh bash -c 'parecord --device=kelvane_test.monitor --latency-msec=5 >/dev/null &
//     sleep 2.5; build/release/bench/live_soak --device; kill %1'   # PulseAudio null sink, 128 frames
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/webaudio/audio_context.h"
#include "audio/outputs/device_output.h"
#include "audio/outputs/null_output.h"
#include "audio/render/render_quantum.h"
#include "sequencer/song.h"
#include "sequencer/timer_queue.h"
#include "sequencer/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kelvane;

// Times every quantum the wrapped output pulls, into a fixed histogram of 1 µs bins: nothing is
// allocated on the render thread.
class TimedOutput : public audio::AudioOutput, private audio::AudioOutput::Renderer {
 public:
  static constexpr std::size_t kBins = 50'000;  // up to 50 ms

  explicit TimedOutput(std::unique_ptr<audio::AudioOutput> inner) : inner_(std::move(inner)), bins_(kBins + 1) {}
  double sampleRate() const override { return inner_->sampleRate(); }
  void start(audio::AudioOutput::Renderer& renderer) override {
    renderer_ = &renderer;
    inner_->start(*this);
  }
  void stop() override { inner_->stop(); }
  std::string description() const override { return inner_->description(); }

  audio::AudioOutput& inner() { return *inner_; }
  // Read after stop().
  std::uint64_t quanta() const { return quanta_; }
  double quantileMicroseconds(double q) const {
    const auto wanted = static_cast<std::uint64_t>(q * static_cast<double>(quanta_));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < bins_.size(); ++i) {
      seen += bins_[i];
      if (seen > wanted) return static_cast<double>(i) + 0.5;
    }
    return static_cast<double>(kBins);
  }
  double worstMicroseconds() const { return worstNs_ / 1000.0; }
  // The most CPU time the thread spent on one quantum: a worst wall time far above it means the
  // thread was kept off the CPU, not that rendering was slow.
  double worstCpuMicroseconds() const { return worstCpuNs_ / 1000.0; }
  std::uint64_t overBudget() const { return overBudget_; }
  // The first quanta that took longer than the quantum: (index, nanoseconds).
  std::vector<std::pair<std::uint64_t, std::int64_t>> firstOverBudget() const {
    return {slowest_.begin(), slowest_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(overBudget_, slowest_.size()))};
  }

 private:
  void renderQuantum(float* out) noexcept override {
    const auto t0 = Clock::now();
    const double cpu0 = threadCpuNs();
    renderer_->renderQuantum(out);
    worstCpuNs_ = std::max(worstCpuNs_, threadCpuNs() - cpu0);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    ++bins_[std::min<std::size_t>(static_cast<std::size_t>(ns / 1000), kBins)];
    worstNs_ = std::max(worstNs_, static_cast<double>(ns));
    if (static_cast<double>(ns) > budgetNs()) {
      if (overBudget_ < slowest_.size()) slowest_[overBudget_] = {quanta_, ns};
      ++overBudget_;
    }
    ++quanta_;
  }
  double budgetNs() const { return static_cast<double>(audio::kRenderQuantumFrames) / inner_->sampleRate() * 1e9; }

  std::unique_ptr<audio::AudioOutput> inner_;
  audio::AudioOutput::Renderer* renderer_ = nullptr;
  std::vector<std::uint64_t> bins_;
  std::uint64_t quanta_ = 0, overBudget_ = 0;
  std::array<std::pair<std::uint64_t, std::int64_t>, 8> slowest_{};
  double worstNs_ = 0, worstCpuNs_ = 0;

  static double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  }
};

// Time this machine's virtual CPUs waited for the host (steal), in seconds, from /proc/stat.
double stolenSeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  long long user, nice, system, idle, iowait, irq, softirq, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

sequencer::Song denseSong() {
  sequencer::Song song = sequencer::defaultSong();
  song.bpm = 300;
  for (auto code : sequencer::INSTRUMENTS) song.patterns[0].at(std::string(code)).fill(true);
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Live soak: the dense song in real time; prints underruns, render time per quantum and memory."};
  double seconds = 600;
  bool device = false;
  unsigned bufferFrames = 0;
  app.add_option("--seconds", seconds, "how long to play (default 600)")->check(CLI::PositiveNumber);
  app.add_flag("--device", device, "play through the sound device instead of the null output");
  app.add_option("--buffer-frames", bufferFrames, "device buffer size (default 128 frames, PulseAudio keeping 40 ms; a size given asks PulseAudio for two of them)")->check(CLI::Range(64u, 4096u));
  CLI11_PARSE(app, argc, argv);

  sequencer::Song song = denseSong();
  sequencer::TimerQueue timers;
  std::atomic<int> lights{0};
  TimedOutput* timed = nullptr;
  sequencer::Transport transport(song, timers, {.lightStep = [&](int, double) { ++lights; }, .showRunning = {}}, [&] {
    std::unique_ptr<audio::AudioOutput> inner;
    if (device) {
      audio::DeviceOutputOptions options;
      options.bufferFrames = bufferFrames;
      inner = std::make_unique<audio::DeviceOutput>(options);
    } else inner = std::make_unique<audio::NullOutput>(48000);
    auto output = std::make_unique<TimedOutput>(std::move(inner));
    timed = output.get();
    return audio::AudioContext::create({std::move(output)});
  });

  const auto begin = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
  const double stolenAtStart = stolenSeconds();
  transport.toggleTransport();
  std::printf("output: %s\n", timed->description().c_str());
  const long rssStart = residentKiB();
  const std::size_t nodesStart = transport.liveContext()->renderNodeCount();
  long rssWarm = -1;
  std::size_t nodesWarm = 0;
  double nextReport = 60;
  while (elapsed() < seconds) {
    timers.advanceTo(elapsed() * 1000);
    if (rssWarm < 0 && elapsed() > 10) {
      rssWarm = residentKiB();
      nodesWarm = transport.liveContext()->renderNodeCount();
    }
    if (elapsed() >= nextReport) {
      std::fprintf(stderr, "%.0f s: %ld KiB resident, %zu render nodes\n", elapsed(), residentKiB(),
                   transport.liveContext()->renderNodeCount());
      nextReport += 60;
    }
    const double next = timers.nextDue().value_or(elapsed() * 1000 + 5);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::clamp(next - elapsed() * 1000, 0.0, 5.0)));
  }
  const long rssEnd = residentKiB();
  const std::size_t nodesEnd = transport.liveContext()->renderNodeCount();
  const double played = transport.liveContext()->currentTime();
  transport.toggleTransport();
  transport.liveContext()->close();

  const double quantumUs = static_cast<double>(audio::kRenderQuantumFrames) / timed->sampleRate() * 1e6;
  std::uint64_t underruns = 0;
  std::string underrunSource;
  if (auto* null = dynamic_cast<audio::NullOutput*>(&timed->inner())) {
    underruns = null->lateQuanta();
    underrunSource = "quanta rendered more than 5 ms after their real-time deadline";
  } else if (auto* dev = dynamic_cast<audio::DeviceOutput*>(&timed->inner())) {
    underruns = dev->underruns();
    underrunSource = "as reported by the device (PulseAudio through RtAudio reports none)";
  }
  auto share = [&](double us) { return us / quantumUs * 100; };
  std::printf("played %.1f s of audio in %.1f s; %llu quanta; %d steps lit\n", played, elapsed(),
              static_cast<unsigned long long>(timed->quanta()), lights.load());
  std::printf("underruns: %llu (%s)\n", static_cast<unsigned long long>(underruns), underrunSource.c_str());
  std::printf("quanta whose rendering took longer than the quantum: %llu",
              static_cast<unsigned long long>(timed->overBudget()));
  for (const auto& [index, ns] : timed->firstOverBudget()) {
    std::printf("%s%.1f s: %.0f us", index == timed->firstOverBudget().front().first ? " (" : ", ",
                static_cast<double>(index) * quantumUs / 1e6, static_cast<double>(ns) / 1000);
  }
  std::printf("%s\n", timed->overBudget() ? ")" : "");
  const double median = timed->quantileMicroseconds(0.5), p999 = timed->quantileMicroseconds(0.999),
               worst = timed->worstMicroseconds();
  std::printf("render time per quantum (of %.0f us): median %.0f us (%.1f %%), 99.9th percentile %.0f us (%.1f %%), "
              "worst %.0f us (%.1f %%)\n",
              quantumUs, median, share(median), p999, share(p999), worst, share(worst));
  std::printf("worst CPU time of the render thread on one quantum: %.0f us (%.1f %%); CPU steal during the run: %.2f s\n",
              timed->worstCpuMicroseconds(), share(timed->worstCpuMicroseconds()), stolenSeconds() - stolenAtStart);
  std::printf("resident memory: %ld KiB at START, %ld KiB after 10 s, %ld KiB at the end\n", rssStart, rssWarm, rssEnd);
  std::printf("render nodes: %zu at START, %zu after 10 s, %zu at the end\n", nodesStart, nodesWarm, nodesEnd);
  return 0;
}
