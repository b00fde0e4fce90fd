/*
 * Checks how the start command and the author's environment are put together, as plain values and
 * without running a tool.
 */
#include "app/core/members/member_start.h"

#include <gtest/gtest.h>

namespace qmr::app {
namespace {

TEST(MemberStartCommand, WordsAndEnvironmentInOrder) {
  const EnvChanges identity = {{"QMR_AUTHOR_NAME", "Ann"}, {"QMR_AUTHOR_EMAIL", "ann@example.com"}};
  Command with = start_command("/opt/qmr", "shop", "developer", "2", "work", identity);
  EXPECT_EQ(with.program, "/opt/qmr");
  EXPECT_EQ(with.args, (qmr::Args{"--refusals-json", "shop", "developer", "2"}));
  // The whole list is compared, so order counts: the first three pairs come from cli_command, then
  // the identity, then the key.
  EXPECT_EQ(with.env, (EnvChanges{{"QMR_BIN", "/opt/qmr"},
                                  {"QMR_WORKTREE", kUnsetEnv},
                                  {"QMR_ROLE", kUnsetEnv},
                                  {"QMR_AUTHOR_NAME", "Ann"},
                                  {"QMR_AUTHOR_EMAIL", "ann@example.com"},
                                  {"QMR_CREDENTIAL", "work"}}));

  // A missing suffix adds no empty word, while a missing label still adds QMR_CREDENTIAL as a
  // variable to remove.
  Command without = start_command("qmr", "shop", "reviewer", std::nullopt, std::nullopt, {});
  EXPECT_EQ(without.args, (qmr::Args{"--refusals-json", "shop", "reviewer"}));
  EXPECT_EQ(without.env, (EnvChanges{{"QMR_BIN", "qmr"},
                                     {"QMR_WORKTREE", kUnsetEnv},
                                     {"QMR_ROLE", kUnsetEnv},
                                     {"QMR_CREDENTIAL", kUnsetEnv}}));
}

TEST(MemberStartCommand, AuthorEnvOnlyForTheExactProject) {
  const std::map<std::string, Identity> identities = {{"Shop", {"Ann", "ann@example.com"}}};
  EXPECT_EQ(author_env(identities, "Shop"),
            (EnvChanges{{"QMR_AUTHOR_NAME", "Ann"}, {"QMR_AUTHOR_EMAIL", "ann@example.com"}}));
  // The lookup tells upper from lower case, so "shop" does not get the identity of "Shop".
  EXPECT_TRUE(author_env(identities, "shop").empty());
}

}  // namespace
}  // namespace qmr::app
