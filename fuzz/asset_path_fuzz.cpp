// The asset scheme's request handler on any URL: a response from the table, never a file of the
// system, and never a path outside the table's keys in its answer.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/asset_request.hpp"

namespace {

struct Table {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<kelvane::Asset> assets;
};

const kelvane::AssetTable& table() {
  static const Table made = [] {
    Table t;
    for (const char* key : {"/index.html", "/assets/index.js", "/assets/index.css", "/docs/index.html", "/\xC3\xA9t\xC3\xA9.css"}) {
      const std::string content = std::string("contents of ") + key;
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
      std::size_t size = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
      out.resize(size);
      t.keys.push_back(key);
      t.streams.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < t.keys.size(); ++i) t.assets.push_back({t.keys[i], t.streams[i]});
    return t;
  }();
  static const kelvane::AssetTable view{made.assets};
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const kelvane::AssetResponse response = kelvane::answerAssetRequest(table(), url, "kelvane://app");
  if (response.status == 200) {
    // Whatever was asked, the body is one of the table's files.
    const std::string body(response.body.begin(), response.body.end());
    if (!body.starts_with("contents of /")) std::abort();
  } else if (response.status != 500) {
    std::abort();
  }
  return 0;
}
