#pragma once
// Plays an AudioBuffer's first channel (W3C Web Audio AudioBufferSourceNode), once or, with
// `loop`, over and over; start() may begin at an offset into the buffer.
#include <memory>

#include "audio/webaudio/audio_node.h"

namespace kelvane::audio {

class AudioBuffer;
namespace render {
class BufferSourceRender;
}

struct AudioBufferSourceOptions {
  std::shared_ptr<AudioBuffer> buffer;
  bool loop = false;
  // Not a Web Audio option. At the buffer's own rate, play whole frames of the buffer: the playhead
  // where the source starts (the offset plus the start time's part of a frame) is rounded to the
  // nearest frame instead of falling between two frames. Noise needs it: interpolating between
  // neighbouring noise samples is a low-pass filter, which would dull every note by its own random
  // amount. Everything else keeps the standard's interpolated playback.
  bool readsWholeFrames = false;
};

class AudioBufferSourceNode : public AudioScheduledSourceNode {
 public:
  AudioBufferSourceNode(BaseAudioContext& context, const AudioBufferSourceOptions& options);

  const std::shared_ptr<AudioBuffer>& buffer() const { return buffer_; }
  // A buffer can be given once (here or in the options), as the standard says.
  void setBuffer(std::shared_ptr<AudioBuffer> buffer);
  bool loop() const { return loop_; }
  void setLoop(bool loop);

  using AudioScheduledSourceNode::start;
  // `offset` in seconds into the buffer; with `loop` it wraps around the buffer's end.
  void start(double when, double offset);

 private:
  AudioBufferSourceNode(BaseAudioContext& context, render::BufferSourceRender* renderNode,
                        const AudioBufferSourceOptions& options);
  render::BufferSourceRender* render_;
  std::shared_ptr<AudioBuffer> buffer_;
  bool loop_;
};

}  // namespace kelvane::audio
