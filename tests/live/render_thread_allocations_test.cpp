// Nothing the engine does on the render thread allocates or frees memory. Every new/delete of the
// process and every malloc/free our own code calls (the link wraps them) is counted while a
// thread-local flag is set, and the flag is set only around the engine's quantum render: what the
// sound library does around it is not ours to count. A live context plays hundreds of notes (every
// instrument and the accent on every step at 300 bpm, so open hats are choked every step and voices
// end and are released all along) while the transport starts and stops. After the first quantum
// the count must stay at zero. The device run goes through a real PulseAudio server (with_pulse.sh).
// A graph built past the room a live graph starts with must not grow on the render thread either.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio/webaudio/audio_context.h"
#include "audio/outputs/device_output.h"
#include "audio/outputs/null_output.h"
#include "midi/incoming_notes.h"
#include "midi/message_reader.h"
#include "midi/midi_input.h"
#include "sequencer/song.h"
#include "sequencer/timer_queue.h"
#include "sequencer/transport.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
void __real_free(void* p);
}

namespace {
thread_local bool tCounting = false;
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gFrees{0};

void countAllocation() {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
void countFree(void* p) {
  if (tCounting && p) gFrees.fetch_add(1, std::memory_order_relaxed);
}
void* allocate(std::size_t size) {
  countAllocation();
  if (void* p = __real_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* allocateAligned(std::size_t size, std::align_val_t align) {
  countAllocation();
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;  // not wrapped: counted here only
  throw std::bad_alloc();
}
void release(void* p) {
  countFree(p);
  __real_free(p);
}
}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t size) {
  countAllocation();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  countAllocation();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
  countAllocation();
  return __real_realloc(p, size);
}
void __wrap_free(void* p) {
  countFree(p);
  __real_free(p);
}
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  countAllocation();
  return __real_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  countAllocation();
  return __real_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace kelvane {
namespace {

using namespace sequencer;

// Passes everything to the real output and counts what the engine's quantum render allocates.
class CountingOutput : public audio::AudioOutput, private audio::AudioOutput::Renderer {
 public:
  explicit CountingOutput(std::unique_ptr<audio::AudioOutput> inner) : inner_(std::move(inner)) {}
  double sampleRate() const override { return inner_->sampleRate(); }
  void start(audio::AudioOutput::Renderer& renderer) override {
    engine_ = &renderer;
    inner_->start(*this);
  }
  void stop() override { inner_->stop(); }
  std::string description() const override { return inner_->description(); }

  std::atomic<std::uint64_t> quanta{0};
  std::atomic<std::uint64_t> allocationsAfterFirst{0};
  std::atomic<std::uint64_t> freesAfterFirst{0};
  std::string threadName;  // of the thread that rendered the first quantum

 private:
  void renderQuantum(float* out) noexcept override {
    if (quanta.load(std::memory_order_relaxed) == 0) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      threadName = name;
    }
    const std::uint64_t allocationsBefore = gAllocations.load(), freesBefore = gFrees.load();
    tCounting = true;
    engine_->renderQuantum(out);
    tCounting = false;
    if (quanta.fetch_add(1, std::memory_order_relaxed) > 0) {
      allocationsAfterFirst.fetch_add(gAllocations.load() - allocationsBefore, std::memory_order_relaxed);
      freesAfterFirst.fetch_add(gFrees.load() - freesBefore, std::memory_order_relaxed);
    }
  }

  std::unique_ptr<audio::AudioOutput> inner_;
  audio::AudioOutput::Renderer* engine_ = nullptr;
};

Song everyStepSong() {
  Song song = defaultSong();
  for (auto track : TRACKS) song.patterns[0][std::string(track)].fill(true);
  song.bpm = 300;
  return song;
}

// Plays the dense song for `seconds`, stopping and starting the transport every 0.6 s; returns the
// output for its counts.
void playAndCount(std::function<std::unique_ptr<audio::AudioOutput>()> makeOutput, double seconds) {
  Song song = everyStepSong();
  TimerQueue timers;
  CountingOutput* counting = nullptr;
  Transport transport(song, timers, {}, [&] {
    auto output = std::make_unique<CountingOutput>(makeOutput());
    counting = output.get();
    return audio::AudioContext::create({std::move(output)});
  });
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  auto nowMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); };
  transport.toggleTransport();
  double nextToggle = 600;
  while (nowMs() < seconds * 1000) {
    timers.advanceTo(nowMs());
    if (nowMs() >= nextToggle) {
      transport.toggleTransport();
      nextToggle += 600;
    }
    transport.liveContext()->collectGarbage();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (transport.running()) transport.toggleTransport();
  transport.liveContext()->close();
  ASSERT_NE(counting, nullptr);
  EXPECT_GT(counting->quanta.load(), seconds * 48000 / 128 / 2) << "the output hardly rendered";
  EXPECT_EQ(counting->threadName, "kelvane-audio");
  EXPECT_EQ(counting->allocationsAfterFirst.load(), 0u) << "allocations on the render thread";
  EXPECT_EQ(counting->freesAfterFirst.load(), 0u) << "frees on the render thread";
}

TEST(RenderThreadAllocations, NoneOnTheNullOutput) {
  playAndCount([] { return std::make_unique<audio::NullOutput>(48000); }, 4);
}

TEST(RenderThreadAllocations, NoneOnTheDeviceOutput) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "runs under with_pulse.sh";
  playAndCount([] { return std::make_unique<audio::DeviceOutput>(audio::DeviceOutputOptions{}); }, 4);
}

TEST(RenderThreadAllocations, NoneWhileALiveGraphOutgrowsTheRoomItStartedWith) {
  // More awake nodes than the graph has blocks at first (4096), all feeding one gain (far more
  // inputs than a node holds inside itself), and more starts waiting than its heaps first hold
  // (8192): the control side must hand over the room before the render thread needs it.
  constexpr int kSounding = 4400, kWaiting = 8400;
  auto output = std::make_unique<CountingOutput>(std::make_unique<audio::NullOutput>(48000));
  CountingOutput* counting = output.get();
  auto context = audio::AudioContext::create({std::move(output)});
  auto bus = context->createGain({0.0001f});
  bus->connect(context->destination());
  std::vector<std::shared_ptr<audio::OscillatorNode>> oscillators;
  for (int i = 0; i < kSounding + kWaiting; ++i) {
    auto osc = context->createOscillator({audio::OscillatorType::Sine, 100.0f + static_cast<float>(i % 500)});
    osc->connect(bus);
    const bool sounding = i < kSounding;
    osc->start(sounding ? 0 : 3600);
    osc->stop(sounding ? 60 : 3660);
    oscillators.push_back(std::move(osc));
    context->collectGarbage();
  }
  std::size_t awake = 0;
  for (int wait = 0; wait < 500 && awake <= kSounding; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    context->collectGarbage();
    awake = context->awakeNodeCount();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few quanta of the whole graph
  context->close();
  EXPECT_GT(awake, static_cast<std::size_t>(kSounding)) << "the oscillators never all sounded";
  EXPECT_GT(counting->quanta.load(), 10u);
  EXPECT_EQ(counting->allocationsAfterFirst.load(), 0u) << "allocations on the render thread";
  EXPECT_EQ(counting->freesAfterFirst.load(), 0u) << "frees on the render thread";
}

TEST(RenderThreadAllocations, NoneUnderAMidiNoteFlood) {
  // What MIDI in does, without a MIDI system: a thread reads a stream of 10 000 messages a second
  // (a note-on of every mapped drum in five, the rest clocks, note-offs and other channels' notes)
  // into the fixed queue, and the control thread plays the notes through the live transport.
  Song song = defaultSong();
  TimerQueue timers;
  CountingOutput* counting = nullptr;
  Transport transport(song, timers, {}, [&] {
    auto output = std::make_unique<CountingOutput>(std::make_unique<audio::NullOutput>(48000));
    counting = output.get();
    return audio::AudioContext::create({std::move(output)});
  });
  transport.prepareLiveContext();
  midi::MessageQueue<16384> queue;
  midi::IncomingNotes notes(transport, 0.006);
  std::atomic<bool> done{false};
  std::thread input([&] {
    midi::MessageReader reader(10);
    const std::uint8_t notesIn[] = {35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                                    49, 50, 51, 56, 57, 62, 63, 64, 70, 75};
    std::uint64_t sent = 0;
    const auto begin = std::chrono::steady_clock::now();
    while (!done.load()) {
      for (int i = 0; i < 10; ++i, ++sent) {
        std::vector<std::uint8_t> bytes;
        switch (sent % 5) {
          case 0: bytes = {0x99, notesIn[(sent / 5) % std::size(notesIn)], static_cast<std::uint8_t>(1 + sent % 127)}; break;
          case 1: bytes = {0xF8}; break;
          case 2: bytes = {0x89, 36, 0}; break;
          case 3: bytes = {static_cast<std::uint8_t>(0x90 | (sent % 9)), 36, 100}; break;
          default: bytes = {0xF0, 1, 2, 3, 0xF7}; break;
        }
        const double stamp = midi::steadySeconds();
        reader.read(std::span<const std::uint8_t>(bytes), [&](const midi::ShortMessage& m) { queue.push({stamp, m}); });
      }
      std::this_thread::sleep_until(begin + std::chrono::microseconds(sent * 100));
    }
  });
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
    while (const auto item = queue.pop()) notes.take(*item);
    transport.liveContext()->collectGarbage();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  input.join();
  transport.liveContext()->close();
  ASSERT_NE(counting, nullptr);
  EXPECT_GT(notes.played(), 2000u) << "the flood hardly played";
  EXPECT_EQ(notes.failed(), 0u) << notes.firstFailure();
  EXPECT_EQ(counting->allocationsAfterFirst.load(), 0u) << "allocations on the render thread";
  EXPECT_EQ(counting->freesAfterFirst.load(), 0u) << "frees on the render thread";
}

}  // namespace
}  // namespace kelvane
