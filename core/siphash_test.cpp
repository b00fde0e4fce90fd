/*
 * Checks the one-shot hash against fixed values, then the hash in pieces against the one-shot
 * hash.
 */
#include "core/siphash.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(SipHash13, ReferenceVectors) {
  EXPECT_EQ(siphash13(0, 0, ""), 0xd1fba762150c532cULL);
  EXPECT_EQ(siphash13(0, 0, "siphash"), 0x8264ceeccb16bcbeULL);
}

// Taken in pieces, kept and taken up again at any split, the hash is the one of the whole.
TEST(SipHash13, InPiecesAndResumedIsTheWholeHash) {
  std::string text;
  // Forty letters make five whole words, so the splits below stop at every possible count of
  // held-back bytes, 0 to 7. The middle piece may be empty, fill the held-back word or run past
  // it.
  for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); second += 3) {
      SipHash13 h(1, 2);
      h.add(std::string_view(text).substr(0, first));
      auto resumed = SipHash13::resume(h.state());
      ASSERT_TRUE(resumed.has_value()) << first;
      resumed->add(std::string_view(text).substr(first, second - first));
      resumed->add(std::string_view(text).substr(second));
      EXPECT_EQ(resumed->value(), siphash13(1, 2, text)) << first << " " << second;
      // Neither state() nor the resumed copy may change the object they came from.
      EXPECT_EQ(h.value(), siphash13(1, 2, text.substr(0, first))) << first;
    }
  }
  SipHash13 h(0, 0);
  h.add("abc");
  std::string state = h.state();
  // The state still says length 3, but two bytes are left over here and four in the next line.
  EXPECT_FALSE(SipHash13::resume(state.substr(0, state.size() - 1)).has_value());
  EXPECT_FALSE(SipHash13::resume(state + "d").has_value());
  EXPECT_FALSE(SipHash13::resume("").has_value());
}

}  // namespace
}  // namespace qmr
