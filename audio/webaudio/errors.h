#pragma once
// Errors thrown on the control thread at the call that is wrong, named after the
// DOMException and JavaScript error kinds the W3C Web Audio API uses.
#include <stdexcept>
#include <string>

namespace kelvane::audio {

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind, e.g. a non-finite number.
class TypeError : public AudioError {
 public:
  explicit TypeError(const std::string& what) : AudioError("TypeError: " + what) {}
};

// A number outside the range an operation accepts, e.g. a negative time.
class RangeError : public AudioError {
 public:
  explicit RangeError(const std::string& what) : AudioError("RangeError: " + what) {}
};

// A call that the object's current state does not allow, e.g. a second start().
class InvalidStateError : public AudioError {
 public:
  explicit InvalidStateError(const std::string& what) : AudioError("InvalidStateError: " + what) {}
};

// An argument the engine does not support, e.g. a channel count other than 1.
class NotSupportedError : public AudioError {
 public:
  explicit NotSupportedError(const std::string& what) : AudioError("NotSupportedError: " + what) {}
};

}  // namespace kelvane::audio

namespace kelvane::audio {

// A connection between objects that do not belong together, e.g. nodes of two contexts.
class InvalidAccessError : public AudioError {
 public:
  explicit InvalidAccessError(const std::string& what) : AudioError("InvalidAccessError: " + what) {}
};

// An index outside an object's bounds, e.g. a channel the buffer does not have.
class IndexSizeError : public AudioError {
 public:
  explicit IndexSizeError(const std::string& what) : AudioError("IndexSizeError: " + what) {}
};

}  // namespace kelvane::audio
