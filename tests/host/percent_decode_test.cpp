#include "host/assets/percent_decode.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

TEST(PercentDecodeUtf8, DecodesEscapesAndReplacesInvalidSequences) {
  const std::string r(kFFFD);
  const struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"plain/path.js", "plain/path.js"},
      {"a%20b%2Fc", "a b/c"},
      {"%E2%82%AC", "\xE2\x82\xAC"},              // euro sign
      {"%F0%9F%A5%81", "\xF0\x9F\xA5\x81"},        // drum, four bytes
      {"x%FFy", "x" + r + "y"},                    // never a UTF-8 byte
      {"%C3", r},                                  // truncated at the end
      {"%E2%82x", r + "x"},                        // truncated sequence is one maximal subpart
      {"%C0%AF", r + r},                           // overlong encoding of "/"
      {"%ED%A0%80", r + r + r},                    // UTF-16 surrogate
      {"%F4%90%80%80", r + r + r + r},             // beyond U+10FFFF
      {"%zz%4", "%zz%4"},                          // not escapes: kept as written
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecodeUtf8(c.in), c.out) << "input: " << c.in;
}

}  // namespace
}  // namespace kelvane
