/*
 * Checks on a real temporary folder that a second creation fails with EEXIST and leaves the first
 * content alone, for files and links alike.
 */
#include "core/init/new_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

TEST(NewFile, NeverOverAnythingThatIsThere) {
  testing::Isolated iso;
  const std::string file = iso.path("AGENTS.md");
  ASSERT_TRUE(write_new_file(file, "# Agents\n").ok());
  EXPECT_EQ(testing::read_file(file), "# Agents\n");

  auto again = write_new_file(file, "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_EQ(testing::read_file(file), "# Agents\n");

  // A dangling link is not followed to create its target.
  const std::string link = iso.path("linked.md");
  // The target does not exist, so following the link would create target.md, which the last check
  // rules out.
  fs::create_symlink(iso.path("target.md"), link);
  auto through = write_new_file(link, "x");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), EEXIST);
  EXPECT_FALSE(fs::exists(iso.path("target.md")));
}

}  // namespace
}  // namespace qmr
