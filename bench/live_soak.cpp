// Soak of live play: the dense song (every instrument on every step, 300 bpm) played by the
// transport in real time, through the null output (default) or the sound device (--device).
// Prints underruns, the render thread's CPU and wall time per quantum (median, 99.9th percentile,
// worst, also as a share of the quantum's 2.67 ms), the first quanta over a tenth of it, and the
// resident memory at the start and the end. --render-cpu pins the render thread to one core;
// --trace writes one line per quantum (its CPU and wall time against what it did) for study.
//
//   build/release/bench/live_soak                 # ten minutes, null output
//   build/release/bench/live_soak --seconds 30    # a short try
//   tests/live/with_pulse.sh bash -c 'parecord --device=kelvane_test.monitor --latency-msec=5 >/dev/null &
//     sleep 2.5; build/release/bench/live_soak --device; kill %1'   # PulseAudio null sink, 128 frames
#include <pthread.h>
#include <sched.h>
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
#include "audio/render/engine.h"
#include "audio/render/render_quantum.h"
#include "bench/dense_song.h"
#include "sequencer/song.h"
#include "sequencer/timer_queue.h"
#include "sequencer/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kelvane;

// Notes the first quanta whose render took more CPU time than a tenth of the quantum (the
// target for the 99.9th percentile), with the wall time they took; nothing is allocated on the
// render thread. The percentiles come from the output's own account (RenderTiming).
class TimedOutput : public audio::AudioOutput, private audio::AudioOutput::Renderer {
 public:
  struct Slow {
    std::uint64_t quantum = 0;
    std::int64_t cpuNs = 0, wallNs = 0;
  };

  // One quantum as --trace writes it.
  struct Traced {
    std::int64_t cpuNs = 0, wallNs = 0;
    audio::detail::Engine::Activity after;  // the engine's counts once the quantum was rendered
    std::uint32_t nodes = 0, awake = 0;
  };

  TimedOutput(std::unique_ptr<audio::AudioOutput> inner, int renderCpu, std::size_t traceQuanta)
      : inner_(std::move(inner)), renderCpu_(renderCpu), trace_(traceQuanta) {}
  // Before start: the engine whose counts the trace records.
  void watch(audio::detail::Engine* engine) { engine_ = engine; }
  double sampleRate() const override { return inner_->sampleRate(); }
  void start(audio::AudioOutput::Renderer& renderer) override {
    renderer_ = &renderer;
    inner_->start(*this);
  }
  void stop() override { inner_->stop(); }
  std::string description() const override { return inner_->description(); }
  audio::RenderTimingReport renderTiming() const override { return inner_->renderTiming(); }

  audio::AudioOutput& inner() { return *inner_; }
  // Read after stop().
  std::uint64_t slowCount() const { return slowCount_; }
  const std::vector<Traced>& trace() const { return trace_; }
  std::uint64_t traced() const { return std::min<std::uint64_t>(quanta_, trace_.size()); }
  std::vector<Slow> firstSlow() const {
    return {slow_.begin(), slow_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(slowCount_, slow_.size()))};
  }

 private:
  void renderQuantum(float* out) noexcept override {
    if (quanta_ == 0 && renderCpu_ >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(renderCpu_, &set);
      pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    const std::int64_t wall0 = clockNs(CLOCK_MONOTONIC), cpu0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
    renderer_->renderQuantum(out);
    const std::int64_t cpu = clockNs(CLOCK_THREAD_CPUTIME_ID) - cpu0, wall = clockNs(CLOCK_MONOTONIC) - wall0;
    if (static_cast<double>(cpu) > budgetNs() / 10) {
      if (slowCount_ < slow_.size()) slow_[slowCount_] = {quanta_, cpu, wall};
      ++slowCount_;
    }
    if (quanta_ < trace_.size() && engine_)
      trace_[quanta_] = {cpu, wall, engine_->activity(), static_cast<std::uint32_t>(engine_->renderNodeCount()),
                         static_cast<std::uint32_t>(engine_->awakeNodeCount())};
    ++quanta_;
  }
  double budgetNs() const { return static_cast<double>(audio::kRenderQuantumFrames) / inner_->sampleRate() * 1e9; }
  static std::int64_t clockNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }

  std::unique_ptr<audio::AudioOutput> inner_;
  audio::AudioOutput::Renderer* renderer_ = nullptr;
  std::uint64_t quanta_ = 0, slowCount_ = 0;
  std::array<Slow, 64> slow_{};
  audio::detail::Engine* engine_ = nullptr;
  int renderCpu_;
  std::vector<Traced> trace_;
};

// Time this machine's virtual CPUs waited for the host (steal), in seconds, from /proc/stat.
double stolenSeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  long long user, nice, system, idle, iowait, irq, softirq, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double quantile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// Where the time goes, from the trace (the first 5 s left out): CPU time per quantum for quanta
// that applied commands, that started or stopped sources (and applied none), and that did
// neither; and how the median moved from one second to the next, which the machine's other work
// moves (it takes the caches while the render thread sleeps) and the render's own does not.
void summariseTrace(const std::vector<TimedOutput::Traced>& trace, std::size_t count, double quantumSeconds) {
  const auto perSecond = static_cast<std::size_t>(1 / quantumSeconds);
  std::vector<double> withCommands, withStarts, neither, secondMedians, second;
  for (std::size_t q = 5 * perSecond; q < count; ++q) {
    const auto& now = trace[q];
    const auto& before = trace[q - 1];
    const double us = static_cast<double>(now.cpuNs) / 1000;
    if (now.after.commands != before.after.commands) withCommands.push_back(us);
    else if (now.after.heapPops != before.after.heapPops) withStarts.push_back(us);
    else neither.push_back(us);
    second.push_back(us);
    if (second.size() == perSecond) {
      secondMedians.push_back(quantile(second, 0.5));
      second.clear();
    }
  }
  std::printf("CPU time per quantum by what it did:");
  const char* separator = " ";
  for (auto [what, values] : {std::pair<const char*, std::vector<double>*>{"applied commands", &withCommands},
                              {"started or stopped sources", &withStarts}, {"neither", &neither}}) {
    std::printf("%s%s %zu, median %.0f us, 99th percentile %.0f us", separator, what, values->size(),
                quantile(*values, 0.5), quantile(*values, 0.99));
    separator = "; ";
  }
  std::printf("\nmedian CPU time per quantum, second by second: lowest %.0f us, median %.0f us, highest %.0f us\n",
              quantile(secondMedians, 0), quantile(secondMedians, 0.5), quantile(secondMedians, 1));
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Live soak: the dense song in real time; prints underruns, render time per quantum and memory."};
  double seconds = 600;
  bool device = false;
  unsigned bufferFrames = 0;
  int renderCpu = -1;
  std::string tracePath;
  app.add_option("--seconds", seconds, "how long to play (default 600)")->check(CLI::PositiveNumber);
  app.add_flag("--device", device, "play through the sound device instead of the null output");
  app.add_option("--buffer-frames", bufferFrames, "device buffer size (default 128 frames, PulseAudio keeping 40 ms; a size given asks PulseAudio for two of them)")->check(CLI::Range(64u, 4096u));
  app.add_option("--render-cpu", renderCpu, "pin the render thread to this core")->check(CLI::NonNegativeNumber);
  app.add_option("--trace", tracePath,
                 "write one line per quantum to this file: CPU and wall ns, then what the engine had done so far "
                 "(commands applied, starts and stops due, nodes retired: running totals) and the nodes it held and had awake after it");
  CLI11_PARSE(app, argc, argv);
  // Room for every quantum of the run and a little more, made before the render thread starts.
  const std::size_t traceQuanta = tracePath.empty() ? 0 : static_cast<std::size_t>(seconds * 48000 / 128) + 4096;

  if (renderCpu >= 0) {
    // The render thread has that core to itself: this thread, which builds the notes, goes elsewhere.
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (cpu != renderCpu) CPU_SET(cpu, &others);
    pthread_setaffinity_np(pthread_self(), sizeof others, &others);
  }
  sequencer::Song song = bench::denseSong();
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
    auto output = std::make_unique<TimedOutput>(std::move(inner), renderCpu, traceQuanta);
    timed = output.get();
    auto context = audio::AudioContext::create({std::move(output)});
    timed->watch(context->engine().get());
    return context;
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
              static_cast<unsigned long long>(timed->renderTiming().quanta), lights.load());
  std::printf("underruns: %llu (%s)\n", static_cast<unsigned long long>(underruns), underrunSource.c_str());
  const audio::RenderTimingReport timing = timed->renderTiming();
  std::printf("quanta over their CPU budget: %llu; quanta over a tenth of it: %llu",
              static_cast<unsigned long long>(timing.overBudget), static_cast<unsigned long long>(timed->slowCount()));
  for (const auto& slow : timed->firstSlow())
    std::printf("%s%.3f s: %.0f us CPU, %.0f us wall", slow.quantum == timed->firstSlow().front().quantum ? " (" : "; ",
                static_cast<double>(slow.quantum) * quantumUs / 1e6, static_cast<double>(slow.cpuNs) / 1000,
                static_cast<double>(slow.wallNs) / 1000);
  std::printf("%s\n", timed->slowCount() ? ")" : "");
  auto line = [&](const char* what, double median, double p999, double worst) {
    std::printf("%s per quantum (of %.0f us): median %.0f us (%.1f %%), 99.9th percentile %.0f us (%.1f %%), "
                "worst %.0f us (%.1f %%)\n",
                what, quantumUs, median * 1e6, share(median * 1e6), p999 * 1e6, share(p999 * 1e6), worst * 1e6,
                share(worst * 1e6));
  };
  line("CPU time ", timing.medianCpuSeconds, timing.p999CpuSeconds, timing.worstCpuSeconds);
  line("wall time", timing.medianWallSeconds, timing.p999WallSeconds, timing.worstWallSeconds);
  std::printf("page faults in renders: %llu; waits: %llu (%llu more while paging); CPU steal during the run: %.2f s\n",
              static_cast<unsigned long long>(timing.faults), static_cast<unsigned long long>(timing.waits),
              static_cast<unsigned long long>(timing.pagingWaits), stolenSeconds() - stolenAtStart);
  std::printf("resident memory: %ld KiB at START, %ld KiB after 10 s, %ld KiB at the end\n", rssStart, rssWarm, rssEnd);
  std::printf("render nodes: %zu at START, %zu after 10 s, %zu at the end\n", nodesStart, nodesWarm, nodesEnd);
  if (!tracePath.empty()) {
    std::FILE* file = std::fopen(tracePath.c_str(), "w");
    if (!file) {
      std::perror(tracePath.c_str());
      return 1;
    }
    std::fprintf(file, "cpu_ns wall_ns commands pops retired nodes awake\n");
    for (std::uint64_t q = 0; q < timed->traced(); ++q) {
      const auto& t = timed->trace()[q];
      std::fprintf(file, "%lld %lld %llu %llu %llu %u %u\n", static_cast<long long>(t.cpuNs),
                   static_cast<long long>(t.wallNs), static_cast<unsigned long long>(t.after.commands),
                   static_cast<unsigned long long>(t.after.heapPops),
                   static_cast<unsigned long long>(t.after.nodesRetired), t.nodes, t.awake);
    }
    std::fclose(file);
    summariseTrace(timed->trace(), timed->traced(), quantumUs / 1e6);
  }
  return 0;
}
