// Only the page origin's own addresses pass; look-alikes that merely start with the same letters do not.
#include "host/shell/page_origin.hpp"

#include <gtest/gtest.h>

namespace kelvane::shell {
namespace {

TEST(PageOrigin, AcceptsTheOriginAndPathsUnderItOnly) {
  EXPECT_TRUE(isOnOrigin("kelvane://app", "kelvane://app"));
  EXPECT_TRUE(isOnOrigin("kelvane://app/index.html", "kelvane://app"));
  EXPECT_TRUE(isOnOrigin("http://127.0.0.1:1420/", "http://127.0.0.1:1420"));
  EXPECT_FALSE(isOnOrigin("kelvane://apple/index.html", "kelvane://app"));
  EXPECT_FALSE(isOnOrigin("kelvane://app.example.com/", "kelvane://app"));
  EXPECT_FALSE(isOnOrigin("kelvane://ap", "kelvane://app"));
  EXPECT_FALSE(isOnOrigin("http://127.0.0.1:14200/", "http://127.0.0.1:1420"));
  EXPECT_FALSE(isOnOrigin("about:blank", "kelvane://app"));
  EXPECT_FALSE(isOnOrigin("", "kelvane://app"));
}

}  // namespace
}  // namespace kelvane::shell
