/*
 * Decodes a Brotli stream held whole in memory by growing the output one chunk at a time until the
 * decoder reports an end or a failure, and returns decoder failures as a BrotliError value.
 */
#include "host/assets/brotli_decode.hpp"

#include <brotli/decode.h>

#include <memory>

namespace kelvane {

std::variant<std::vector<std::uint8_t>, BrotliError> brotliDecode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return BrotliError{"cannot create a Brotli decoder"};

  std::vector<std::uint8_t> out;
  std::size_t availableIn = stream.size();
  const std::uint8_t* nextIn = stream.data();
  for (;;) {
    const std::size_t chunk = 16 * 1024;
    const std::size_t used = out.size();
    // Growing may move the buffer, so nextOut is worked out afresh from `used` on every round.
    out.resize(used + chunk);
    std::size_t availableOut = chunk;
    std::uint8_t* nextOut = out.data() + used;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    // Cuts off what the decoder left unfilled: with 100 bytes written, availableOut is 16284 and
    // the size becomes used + 100.
    out.resize(used + chunk - availableOut);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (availableIn != 0) return BrotliError{"bytes follow the end of the Brotli stream"};
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The first call was offered the whole input, so wanting more means the stream was cut
      // short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return BrotliError{"the Brotli stream is truncated"};
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return BrotliError{std::string("corrupt Brotli stream: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))};
    }
  }
}

}  // namespace kelvane
