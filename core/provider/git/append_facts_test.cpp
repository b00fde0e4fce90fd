/*
 * Checks that remembered facts survive a round trip through their bytes, that they are refused for
 * another repository, another listing or cut-off bytes, and that moving a ref rewrites just its
 * own line of the listing.
 */
#include "core/provider/git/append_facts.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

// One ref name is the beginning of another here, so a match on part of a name would pick the wrong
// line.
const std::string kListing =
    "1111111111111111111111111111111111111111 refs/qmr/log/ab\n"
    "2222222222222222222222222222222222222222 refs/qmr/log/abc\n"
    "3333333333333333333333333333333333333333 refs/qmr/log/b\n";

TEST(AppendFacts, StandOnlyForTheirRepositoryAndListing) {
  // The quote and line feed in an id need JSON escaping, and the counter is the largest 64-bit
  // value, which a detour through a double would round.
  const AppendFacts facts{{"t1", "t\"2\n"}, {"a-developer-x", "b-person-y"}, 18446744073709551615u};
  const std::string bytes = append_facts_bytes("/repo/.git", kListing, facts);
  EXPECT_EQ(append_facts_from_bytes(bytes, "/repo/.git", kListing), facts);
  EXPECT_FALSE(append_facts_from_bytes(bytes, "/other/.git", kListing));
  EXPECT_FALSE(append_facts_from_bytes(bytes, "/repo/.git", kListing + "x"));
  // The cut takes the closing brace with it, so the bytes no longer parse.
  EXPECT_FALSE(append_facts_from_bytes(bytes.substr(0, bytes.size() - 3), "/repo/.git", kListing));

  // Empty lists and an absent counter must come back as facts, not as a refusal.
  const AppendFacts none{};
  EXPECT_EQ(append_facts_from_bytes(append_facts_bytes("/r", "", none), "/r", ""), none);
}

TEST(AppendFacts, TheListingAnAppendLeaves) {
  const std::string moved = "4444444444444444444444444444444444444444";
  const struct {
    const char* ref;
    const char* old_tip;
    std::optional<std::string> listing;
  } cases[] = {
      {"refs/qmr/log/abc", "2222222222222222222222222222222222222222",
       "1111111111111111111111111111111111111111 refs/qmr/log/ab\n" + moved +
           " refs/qmr/log/abc\n"
           "3333333333333333333333333333333333333333 refs/qmr/log/b\n"},
      {"refs/qmr/log/b", "3333333333333333333333333333333333333333",
       "1111111111111111111111111111111111111111 refs/qmr/log/ab\n"
       "2222222222222222222222222222222222222222 refs/qmr/log/abc\n" +
           moved + " refs/qmr/log/b\n"},
      // Only the very line of the ref at its old tip.
      {"refs/qmr/log/a", "1111111111111111111111111111111111111111", std::nullopt},
      {"refs/qmr/log/ab", "2222222222222222222222222222222222222222", std::nullopt},
      {"refs/qmr/log/new", "5555555555555555555555555555555555555555", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(moved_listing(kListing, c.ref, c.old_tip, moved), c.listing) << c.ref;
}

}  // namespace
}  // namespace qmr
