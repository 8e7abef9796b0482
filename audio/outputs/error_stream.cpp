/*
 * Replaces std::cerr's stream buffer, once per process, with one that has no put area, so each
 * character or string goes to write() at once while a NoCancellation object is alive.
 */
#include "audio/outputs/error_stream.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "audio/outputs/no_cancellation.h"

namespace kelvane {
namespace {

// Unbuffered, as std::cerr's own: each piece goes straight to file descriptor 2.
class CancellationSafeErrorBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    return xsputn(&one, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const NoCancellation held;
    std::streamsize done = 0;
    // write() is itself a cancellation point and may take only part of the text: with 12 bytes
    // asked and 5 taken, the next pass sends the other 7. A short total tells the stream that
    // writing failed.
    while (done < count) {
      const ssize_t n = ::write(STDERR_FILENO, text + done, static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
};

}  // namespace

void makeErrorStreamCancellationSafe() {
  static std::once_flag once;
  std::call_once(once, [] {
    static CancellationSafeErrorBuffer buffer;
    std::cerr.rdbuf(&buffer);
  });
}

}  // namespace kelvane
