/*
 * Checks that a text follows the flag at the moment of the call and that the exchange answers the
 * former value. The flag outlives a test, so each sets it first.
 */
#include "app/core/texts/lang.h"

#include <gtest/gtest.h>

namespace qmr::app {
namespace {

TEST(Lang, TheTextOfTheMomentFollowsTheFlag) {
  set_ui_german(true);
  const std::string german = app_text_now("updates-not-configured");
  set_ui_german(false);
  EXPECT_NE(app_text_now("updates-not-configured"), german);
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
