/*
 * Checks the random source through properties that fail only by extreme chance, since the values
 * cannot be foreseen.
 */
#include "core/sys/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace qmr::sys {
namespace {

TEST(RandomBytes, FillsTheWholeBufferAnew) {
  std::array<unsigned char, 64> a{}, b{};
  ASSERT_TRUE(random_bytes(a).ok());
  ASSERT_TRUE(random_bytes(b).ok());
  EXPECT_NE(a, b);
  // 64 zero bytes in a row would be a buffer left unwritten.
  EXPECT_NE(a, (std::array<unsigned char, 64>{}));
  // An empty span succeeds without a read.
  ASSERT_TRUE(random_bytes(std::span<unsigned char>()).ok());
}

TEST(RandomId, EightBase32Characters) {
  std::set<std::string> seen;
  for (int k = 0; k < 200; ++k) {
    std::string id = random_id();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos) << id;
    seen.insert(id);
  }
  // Among 2^40 possible ids, 200 draws should hardly ever repeat.
  EXPECT_GT(seen.size(), 190u);
}

}  // namespace
}  // namespace qmr::sys
