/*
 * Checks placeholder filling and the choice of language by the process-wide flag.
 */
#include "app/core/lang.h"

#include <gtest/gtest.h>

namespace qmr::app {
namespace {

// Inserted values are not scanned again: `y` holding "{z}" stays "{z}", although no parameter `z`
// exists.
TEST(Lang, FillTakesEveryPlaceholderOrNothing) {
  struct Case {
    std::string_view text;
    std::map<std::string, std::string> params;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", {}, "plain"},
      {"a {x} b {y}", {{"x", "1"}, {"y", "{z}"}}, "a 1 b {z}"},
      {"a {x} b {y}", {{"x", "1"}}, std::nullopt},
      {"open {x", {{"x", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, c.params), c.want) << c.text;
}

TEST(Lang, PickFollowsTheFlag) {
  set_ui_german(true);
  EXPECT_EQ(pick({"yes", "ja"}), "ja");
  // Also leaves the flag at English, its start value, for later tests.
  set_ui_german(false);
  EXPECT_EQ(pick({"yes", "ja"}), "yes");
}

}  // namespace
}  // namespace qmr::app
