#include "app/core/texts/lang.h"

#include <gtest/gtest.h>

namespace qmr::app {
namespace {

TEST(Lang, PickFollowsTheFlag) {
  set_ui_german(true);
  EXPECT_EQ(pick({"yes", "ja"}), "ja");
  set_ui_german(false);
  EXPECT_EQ(pick({"yes", "ja"}), "yes");
}

TEST(Lang, ExchangeAnswersTheReplacedValue) {
  set_ui_german(false);
  EXPECT_FALSE(exchange_ui_german(true));
  EXPECT_TRUE(exchange_ui_german(true));
  EXPECT_TRUE(exchange_ui_german(false));
  EXPECT_FALSE(ui_german());
}

}  // namespace
}  // namespace qmr::app
