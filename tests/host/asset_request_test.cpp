// The asset scheme's request handler, without GTK: a small table of known assets and one row
// per request shape the web view (or a stray link) can send.

#include "host/assets/asset_request.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Passed to each request and expected back, unchanged, as the Access-Control-Allow-Origin value.
// It has no trailing slash, so the "bare origin" row below is exactly this text.
constexpr std::string_view kOrigin = "kelvane://app";

// Compressed assets kept alive for the tables that point at them.
class FixtureTable {
 public:
  // Works in two passes: the first compresses each file and stores its key and stream, the second
  // builds the table entries. Iterating a map gives the entries in key order, whatever order the
  // initialiser lists them in.
  explicit FixtureTable(const std::map<std::string, std::string>& files) {
    for (const auto& [key, content] : files) {
      // Sized for the encoder's worst case plus 64 spare bytes. `size` goes in as the room
      // available and comes back as the stream's length, so the resize below must follow the call,
      // or the asset would carry trailing zero bytes.
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                        &size, out.data()));
      out.resize(size);
      keys_.push_back(key);
      streams_.push_back(std::move(out));
    }
    // Entries point into keys_ and streams_, so they are made only once both vectors have stopped
    // growing. A push_back that reallocates would move the strings, and the characters of a short
    // string live inside the string object itself.
    for (std::size_t i = 0; i < keys_.size(); ++i) assets_.push_back({keys_[i], streams_[i]});
  }
  // The result refers to this object's storage, so the fixture has to outlive each table taken
  // from it. The tests keep it as a local for the whole test body.
  AssetTable table() const { return {assets_}; }

 private:
  // These two vectors own the bytes that assets_ points at. Changing either one after construction
  // would invalidate the entries.
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<Asset> assets_;
};

// Each content is different, so a response body tells which entry answered. "/about.html" and
// "/docs/index.html" are there for the two fallback rows, "/about" and "/docs". In the last key
// each hex escape ends by itself, because neither 't' nor '.' is a hex digit.
const std::map<std::string, std::string> kPanelFiles = {
    {"/index.html", "the document"},
    {"/assets/index-Ceb7JpOl.js", "the script"},
    {"/assets/index-C5J-Bfuc.css", "the stylesheet"},
    {"/about.html", "about page"},
    {"/docs/index.html", "docs index"},
    {"/\xC3\xA9t\xC3\xA9.css", "summer"},  // "été.css"
};

std::string bodyText(const AssetResponse& response) { return {response.body.begin(), response.body.end()}; }

// One row of the table below. `what` also becomes the test's name, so two rows must still differ
// once their punctuation and blanks have been replaced by underscores.
struct RequestCase {
  const char* what;
  std::string url;
  std::string body;
  std::string contentType;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.what << ": " << c.url; }

class AssetRequest : public testing::TestWithParam<RequestCase> {};

// The status is 200 for each row, including unknown paths and another origin's URL: those are
// answered with the document, not with an error.
TEST_P(AssetRequest, AnswersFromTheTable) {
  const FixtureTable fixture(kPanelFiles);
  const RequestCase& c = GetParam();
  const AssetResponse response = answerAssetRequest(fixture.table(), c.url, kOrigin);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(bodyText(response), c.body);
  EXPECT_EQ(response.contentType, c.contentType);
  // Exactly these two headers, in every answer: no policy, no caching headers.
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Comparing whole vectors checks the number and the order of the headers as well as their
  // values.
  EXPECT_EQ(response.headers,
            (Headers{{"Content-Type", c.contentType}, {"Access-Control-Allow-Origin", std::string(kOrigin)}}));
}

const std::string kJs = "text/javascript";
// The escape rows show where decoding stops. %2D and %2d both become '-', so the hashed names are
// found. %C0%AF is an overlong form of '/', and that row expects the document, so it must not be
// turned into a slash that would reach the script.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetRequest,
    testing::Values(
        RequestCase{"bare origin", "kelvane://app", "the document", "text/html"},
        RequestCase{"root", "kelvane://app/", "the document", "text/html"},
        RequestCase{"document key", "kelvane://app/index.html", "the document", "text/html"},
        RequestCase{"query and fragment", "kelvane://app/index.html?x=1&y=/#top", "the document", "text/html"},
        RequestCase{"fragment before a query mark", "kelvane://app/index.html#a?b", "the document", "text/html"},
        RequestCase{"script", "kelvane://app/assets/index-Ceb7JpOl.js", "the script", kJs},
        RequestCase{"stylesheet", "kelvane://app/assets/index-C5J-Bfuc.css", "the stylesheet", "text/css"},
        RequestCase{"one trailing slash", "kelvane://app/assets/index-Ceb7JpOl.js/", "the script", kJs},
        RequestCase{"percent-encoded hyphen", "kelvane://app/assets/index%2DCeb7JpOl.js", "the script", kJs},
        RequestCase{"lower-case escape", "kelvane://app/assets/index%2dC5J%2dBfuc.css", "the stylesheet",
                    "text/css"},
        RequestCase{"encoded UTF-8 name", "kelvane://app/%C3%A9t%C3%A9.css", "summer", "text/css"},
        RequestCase{"invalid UTF-8 escapes", "kelvane://app/%FF%C3.js", "the document", "text/html"},
        RequestCase{"overlong UTF-8 for '/'", "kelvane://app/assets%C0%AFindex-Ceb7JpOl.js", "the document",
                    "text/html"},
        RequestCase{"truncated escape stays literal", "kelvane://app/index.html%2", "the document", "text/html"},
        RequestCase{"'.html' fallback", "kelvane://app/about", "about page", "text/html"},
        RequestCase{"'/index.html' fallback", "kelvane://app/docs", "docs index", "text/html"},
        RequestCase{"unknown path", "kelvane://app/no/such/thing", "the document", "text/html"},
        RequestCase{"unknown image is not labelled as one", "kelvane://app/logo.png", "the document", "text/html"},
        RequestCase{"traversal stays in the table", "kelvane://app/../../etc/passwd", "the document", "text/html"},
        RequestCase{"another origin's URL", "https://example.com/assets/index-Ceb7JpOl.js", "the document",
                    "text/html"}),
    [](const testing::TestParamInfo<RequestCase>& param) {
      // GoogleTest accepts only letters, digits and underscores here, so "'.html' fallback"
      // becomes "__html__fallback". The cast matters because isalnum is undefined for negative
      // char values.
      std::string name;
      for (const char c : std::string_view(param.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// With no "/index.html" in the table, the last fallback has nothing to give. This is the case in
// which an unknown path ends in 500 rather than in the document.
TEST(AssetRequestErrors, TableWithoutTheDocumentAnswers500WithTheError) {
  const FixtureTable fixture(std::map<std::string, std::string>{{"/assets/index-Ceb7JpOl.js", "the script"}});
  const AssetResponse response = answerAssetRequest(fixture.table(), "kelvane://app/missing.css", kOrigin);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.contentType, "text/plain");
  // The error names the path that was asked for, "/missing.css", not the absent document.
  EXPECT_NE(bodyText(response).find("/missing.css"), std::string::npos) << bodyText(response);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(response.headers,
            (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kOrigin)}}));
}

// Here the key is found and decoding is what fails, so the error path differs from that of the
// test above.
TEST(AssetRequestErrors, CorruptStreamAnswers500InsteadOfGarbage) {
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const Asset assets[] = {{"/index.html", garbage}};
  const AssetResponse response = answerAssetRequest(AssetTable{assets}, "kelvane://app/", kOrigin);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.contentType, "text/plain");
  // The request was for "/", yet the error names "/index.html", the key whose stream could not be
  // decoded.
  EXPECT_NE(bodyText(response).find("/index.html"), std::string::npos) << bodyText(response);
}

TEST(AssetRequestErrors, EachRequestGetsItsOwnBuffer) {
  const FixtureTable fixture(kPanelFiles);
  AssetResponse first = answerAssetRequest(fixture.table(), "kelvane://app/", kOrigin);
  // Assigning the same number of bytes overwrites the body in place. If responses shared a buffer,
  // the second answer would read back as a row of x's.
  first.body.assign(first.body.size(), 'x');
  EXPECT_EQ(bodyText(answerAssetRequest(fixture.table(), "kelvane://app/", kOrigin)), "the document");
}

}  // namespace
}  // namespace kelvane
