// The device output against a real PulseAudio server (run under with_pulse.sh): whatever buffer
// size the device works in, it is handed the render quanta whole, in order, nothing dropped or
// repeated, and its clock is the count of frames handed over.
#include "audio/outputs/device_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kelvane::audio {
namespace {

// A running count, within full scale (the output limits anything beyond it) and exact in float.
float countAt(std::uint64_t frame) { return static_cast<float>(frame % (1u << 20)) / static_cast<float>(1u << 20); }

// Writes a running count, so that any frame lost or repeated shows.
class CountingRenderer : public AudioOutput::Renderer {
 public:
  void renderQuantum(float* out) noexcept override {
    for (std::size_t i = 0; i < kRenderQuantumFrames; ++i) out[i] = countAt(next_++);
    quanta.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> quanta{0};

 private:
  std::uint64_t next_ = 0;
};

class DeviceOutputBuffers : public ::testing::TestWithParam<unsigned> {};

TEST_P(DeviceOutputBuffers, HandsTheQuantaToTheDeviceWholeAndInOrder) {
  std::vector<float> seen;
  seen.reserve(48000 * 4);
  DeviceOutputOptions options;
  options.bufferFrames = GetParam();
  options.tap = [&seen](const float* samples, std::size_t count) {
    if (seen.size() + count <= seen.capacity()) seen.insert(seen.end(), samples, samples + count);
  };
  DeviceOutput device(options);
  EXPECT_EQ(device.sampleRate(), 48000);
  EXPECT_EQ(device.channels(), 2u);
  CountingRenderer counter;
  device.start(counter);
  // Until a fifth of a second has gone to the device, however busy the machine; the deadline only
  // ends a hung run.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       device.framesHandedOver() < 9600 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  device.stop();
  const std::size_t quantaAtStop = counter.quanta.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(counter.quanta.load(), quantaAtStop) << "rendered after stop()";

  ASSERT_GT(seen.size(), 4800u) << device.description();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i], countAt(i)) << "frame " << i << " with " << device.bufferFrames() << "-frame buffers";
  }
  EXPECT_EQ(device.framesHandedOver(), seen.size());
  EXPECT_GE(quantaAtStop * kRenderQuantumFrames, seen.size());
  EXPECT_LT(quantaAtStop * kRenderQuantumFrames, seen.size() + kRenderQuantumFrames);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeviceOutputBuffers, ::testing::Values(128u, 200u, 256u));

}  // namespace
}  // namespace kelvane::audio
