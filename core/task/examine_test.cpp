/*
 * Checks is_rules_path and escape_for_display against tables of inputs and expected answers; a
 * failure message names the input that missed.
 */
#include "core/task/examine.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(Examine, RulesPaths) {
  for (const char* yes : {"AGENTS.md", "sub/CLAUDE.md", "a/claude.local.md", ".claude",
                          ".Claude/settings.json", "x/.CLAUDE/y/z", ".github/workflows/ci.yml",
                          ".GitHub/Workflows", ".gitlab-ci.yml", ".github"})
    EXPECT_TRUE(is_rules_path(yes)) << yes;
  // Near misses: a longer suffix, another extension, a missing dot, or a CI name away from the top
  // folder, as in x/.gitlab-ci.yml.
  for (const char* no : {"README.md", ".github/CODEOWNERS", "agents.md.bak", "docs/agents.mdx",
                         "x/.gitlab-ci.yml", "claude/settings.json", "workflows/.github"})
    EXPECT_FALSE(is_rules_path(no)) << no;
}

TEST(Examine, DisplayEscapes) {
  struct Case {
    std::string in, out;
  };
  // The NUL case passes its length, 7, because building the string from a bare literal would stop
  // at the NUL.
  const Case cases[] = {
      {"plain\ttab\nline", "plain\ttab\nline"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0cr\r", 7), "nul\\0cr\\r"},
      {"\x1b[31m\x7f", "\\u{1b}[31m\\u{7f}"},
      {"\xc2\x85 \xc2\xad", "\\u{85} \\u{ad}"},
      {"a\u200bb\u202ec\U000E0041", "a\\u{200b}b\\u{202e}c\\u{e0041}"},
      {"caf\u00e9 \u4e2d", "caf\u00e9 \u4e2d"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_for_display(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qmr
