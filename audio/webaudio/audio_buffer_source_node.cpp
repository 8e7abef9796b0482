#include "audio/webaudio/audio_buffer_source_node.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/webaudio/audio_buffer.h"
#include "audio/webaudio/base_audio_context.h"
#include "audio/render/engine.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {

namespace {
// Carries samples to the render side; comes back as garbage holding what it replaced.
struct SamplesHandoff final : render::Garbage {
  std::shared_ptr<const std::vector<float>> samples;
  double rate = 0;
};
}  // namespace

namespace render {

class BufferSourceRender final : public RenderNode {
 public:
  BufferSourceRender(std::shared_ptr<const std::vector<float>> s, double rate, bool l, bool whole)
      : RenderNode(true), samples(std::move(s)), bufferRate(rate), loop(l), wholeFrames(whole) {}

  bool process(const Quantum& q, const float* /*input*/, float* output) override {
    const Frame first = q.firstFrame;
    const Frame end = first + static_cast<Frame>(kRenderQuantumFrames);
    if (stopFrame_ <= first || startFrame_ >= end || !samples || ended_) return false;
    const auto begin = static_cast<std::size_t>(std::max(first, startFrame_) - first);
    const auto stopAt = static_cast<std::size_t>(std::min(end, stopFrame_) - first);

    const std::vector<float>& data = *samples;
    const std::size_t size = data.size();
    const auto length = static_cast<double>(size);
    const double step = bufferRate / q.sampleRate;
    const Frame from = first + static_cast<Frame>(begin);
    // Playhead in buffer frames: the offset plus the time since the exact start time.
    auto playhead = [&] {
      double position = 0;
      if (wholeFrames && step == 1.0) {
        // Rounded where the source starts and counted on in whole frames from there, so that every
        // quantum rounds the same position.
        const double atStart = offsetFrames + (q.timeOf(startFrame_) - startTime_) * bufferRate;
        position = std::round(atStart) + static_cast<double>(from - startFrame_);
      } else {
        position = offsetFrames + (q.timeOf(from) - startTime_) * bufferRate;
      }
      return loop ? std::fmod(position, length) : position;
    };
    if (step == 1.0 && loop) {
      // The buffer's own rate: the playhead's fraction stays the same, so runs between wraps are
      // plain interpolations of neighbouring samples. Whole-frame reads carry the frame on from the
      // quantum before, where the playhead would land on it again.
      std::size_t index = keptIndex;
      double frac = 0;
      if (!(wholeFrames && from == keptFrame)) {
        double position = playhead();
        if (position < 0) position += length;
        index = static_cast<std::size_t>(position);
        frac = position - static_cast<double>(index);
      }
      std::fill(output, output + begin, 0.0f);
      std::fill(output + stopAt, output + kRenderQuantumFrames, 0.0f);
      std::size_t i = begin;
      while (i < stopAt) {
        if (index >= size) index -= size;
        const std::size_t run = std::min(stopAt - i, size - 1 - index);  // frames before the last sample
        if (frac == 0) {
          std::copy(data.data() + index, data.data() + index + run, output + i);
        } else {
          for (std::size_t k = 0; k < run; ++k) {
            const float a = data[index + k];
            output[i + k] = static_cast<float>(a + (data[index + k + 1] - a) * frac);
          }
        }
        i += run;
        index += run;
        if (i < stopAt) {  // the last sample, which leans on the first
          const float a = data[index];
          output[i++] = frac == 0 ? a : static_cast<float>(a + (data[0] - a) * frac);
          index = 0;
        }
      }
      if (wholeFrames) {
        keptFrame = first + static_cast<Frame>(stopAt);
        keptIndex = index;
      }
      return stopAt > begin;
    }
    std::fill(output, output + kRenderQuantumFrames, 0.0f);
    double position = playhead();
    bool audible = false;
    for (std::size_t i = begin; i < stopAt; ++i, position += step) {
      if (position >= length) {
        if (!loop) {
          ended_ = true;
          break;
        }
        position -= length;
      }
      const auto i0 = static_cast<std::size_t>(position);
      const double frac = position - static_cast<double>(i0);
      const float a = data[i0];
      const float b = i0 + 1 < size ? data[i0 + 1] : (loop ? data[0] : 0.0f);
      output[i] = frac == 0 ? a : static_cast<float>(a + (b - a) * frac);
      audible = true;
    }
    return audible;
  }

  std::shared_ptr<const std::vector<float>> samples;
  double bufferRate;
  bool loop;
  bool wholeFrames;
  double offsetFrames = 0;
  // A looping whole-frame read's next frame and the buffer frame it reads (until the buffer changes).
  Frame keptFrame = -1;
  std::size_t keptIndex = 0;
};

}  // namespace render

namespace {
render::BufferSourceRender* makeRender(const AudioBufferSourceOptions& o) {
  if (o.buffer)
    return new render::BufferSourceRender(o.buffer->channelStorage(0), o.buffer->sampleRate(), o.loop,
                                          o.readsWholeFrames);
  return new render::BufferSourceRender(nullptr, 0, o.loop, o.readsWholeFrames);
}
}  // namespace

AudioBufferSourceNode::AudioBufferSourceNode(BaseAudioContext& context, const AudioBufferSourceOptions& options)
    : AudioBufferSourceNode(context, makeRender(options), options) {}

AudioBufferSourceNode::AudioBufferSourceNode(BaseAudioContext& context, render::BufferSourceRender* renderNode,
                                             const AudioBufferSourceOptions& options)
    : AudioScheduledSourceNode(context, renderNode, 0, 1),
      render_(renderNode),
      buffer_(options.buffer),
      loop_(options.loop) {}

void AudioBufferSourceNode::setBuffer(std::shared_ptr<AudioBuffer> buffer) {
  if (buffer_ && buffer) throw InvalidStateError("AudioBufferSourceNode.buffer: a buffer was already given");
  buffer_ = std::move(buffer);
  auto* handoff = new SamplesHandoff;
  if (buffer_) {
    handoff->samples = buffer_->channelStorage(0);
    handoff->rate = buffer_->sampleRate();
  }
  render::BufferSourceRender* node = render_;
  engine().submit([node, handoff](render::Graph& g) {
    std::swap(node->samples, handoff->samples);
    node->bufferRate = handoff->rate;
    node->keptFrame = -1;
    g.retireLater(handoff);
  });
}

void AudioBufferSourceNode::setLoop(bool loop) {
  loop_ = loop;
  render::BufferSourceRender* node = render_;
  engine().submit([node, loop](render::Graph&) { node->loop = loop; });
}

void AudioBufferSourceNode::start(double when, double offset) {
  checkWhen("start", when);
  if (!std::isfinite(offset)) throw TypeError("AudioBufferSourceNode.start: the offset must be a finite number");
  if (offset < 0) throw RangeError("AudioBufferSourceNode.start: the offset must not be negative (got " + std::to_string(offset) + ")");
  markStarted("start");
  // The offset is clamped to the buffer's duration; its frames count at the buffer's rate.
  const double duration = buffer_ ? buffer_->duration() : 0;
  const double rate = buffer_ ? buffer_->sampleRate() : 0;
  const double offsetFrames = std::min(offset, duration) * rate;
  render::RenderNode* base = renderNode();
  render::BufferSourceRender* node = render_;
  engine().roomForSchedules(2);  // its start, and its stop once it wakes
  engine().submit([node, base, when, offsetFrames](render::Graph& g) {
    node->offsetFrames = offsetFrames;
    g.start(base, when);
  });
}

}  // namespace kelvane::audio
