/*
 * Pins the exact JSON of a refusal line, bare and full, and the removal of one leading "qmr: ".
 */
#include "core/init/refusal_answer.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(RefusalLine, WritesEveryMemberInOrder) {
  RefusalLine bare{"no-projects-dir", {}, "no folder", {}, std::nullopt, 1};
  EXPECT_EQ(write_refusal_line(bare),
            R"({"code":"no-projects-dir","params":{},"text":"no folder","details":[],"step":null,"exit":1})");

  // The params are given as reason, a and expected as a, reason, which shows the sorting by key.
  // The quotes, backslash, line feed and tab check the escaping.
  RefusalLine full{"upload-failed",
                   {{"reason", "a \"b\"\\c\nd"}, {"a", "1"}},
                   "the upload failed: x",
                   {"one", "two\tthree"},
                   "repository",
                   21};
  EXPECT_EQ(write_refusal_line(full),
            R"({"code":"upload-failed","params":{"a":"1","reason":"a \"b\"\\c\nd"},)"
            R"("text":"the upload failed: x","details":["one","two\tthree"],"step":"repository","exit":21})");
}

TEST(RefusalLine, PrefixRemovedOnce) {
  EXPECT_EQ(without_qmr_prefix("qmr: qmr: x"), "qmr: x");
  EXPECT_EQ(without_qmr_prefix("plain"), "plain");
}

}  // namespace
}  // namespace qmr
