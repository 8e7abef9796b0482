#pragma once
// Holds off thread cancellation while our code runs on a thread a sound or MIDI library owns.
// libjack ends its process thread with pthread_cancel when a client is closed after its server
// went away; a cancellation acted on inside our code would unwind through its noexcept frames
// and end the whole program ("terminate called without an active exception"). Held off, it acts
// at the library's next cancellation point instead, once our code has returned. No lock, no
// allocation: fit for the render thread.
#include <pthread.h>

namespace kelvane {

class NoCancellation {
 public:
  NoCancellation() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace kelvane
