/*
 * Pins the usage text's size in bytes, its line count and its line width, so an edit that alters
 * the length must update the numbers here.
 */
#include "core/cli.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace qmr {
namespace {

TEST(UsageText, HasItsFixedShape) {
  const std::string_view usage = usage_text();
  EXPECT_EQ(usage.size(), 7036u);
  // back() on an empty view is undefined, so the test stops here first.
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    const std::string_view line = usage.substr(start, end - start);
    EXPECT_LE(text::char_count(line), 79u) << line;
    EXPECT_EQ(line.find('\t'), std::string_view::npos) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 104u);
}

}  // namespace
}  // namespace qmr
