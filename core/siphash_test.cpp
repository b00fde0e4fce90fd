#include "core/siphash.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(SipHash13, ReferenceVectors) {
  EXPECT_EQ(siphash13(0, 0, ""), 0xd1fba762150c532cULL);
  EXPECT_EQ(siphash13(0, 0, "siphash"), 0x8264ceeccb16bcbeULL);
}

}  // namespace
}  // namespace qmr
