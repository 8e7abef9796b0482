#pragma once
// Errors of the sequencer's own making; the engine's (kelvane::audio::AudioError) pass through.
#include <stdexcept>
#include <string>

namespace kelvane::sequencer {

// What every error below is: catch this for any failure of the song layer.
class SequencerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A song lacks something a scheduled step needs, or its tempo cannot move time forward.
class SongError : public SequencerError {
 public:
  using SequencerError::SequencerError;
};

// A render that cannot be made: no frames, too many frames, an unusable tempo.
class RenderError : public SequencerError {
 public:
  using SequencerError::SequencerError;
};

// A note list or song in JSON that does not have the expected shape; the message names the place.
class FormatError : public SequencerError {
 public:
  using SequencerError::SequencerError;
};

}  // namespace kelvane::sequencer
