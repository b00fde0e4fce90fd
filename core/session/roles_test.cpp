/*
 * Checks where the roles folder comes from, how its files are joined and normalised, and what the
 * built-in texts contain. The folder cases write real files below an Isolated directory, while the
 * built-in cases pass nullopt as the folder. The last test reads the wording itself, so changing a
 * checked heading or a `qmr task` verb in the built-in texts can fail here.
 */
#include "core/session/roles.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::write_file;

TEST(Roles, FolderFromEnvironmentOrNone) {
  const Environment given = testing::env_of({{"QMR_ROLES_DIR", "/no/such/folder"}});
  EXPECT_EQ(roles_dir(given), "/no/such/folder");
  // roles_dir returned this folder unchecked, so its absence shows only when role_text reads from
  // it.
  auto text = role_text(roles_dir(given), "developer");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "no role file for 'developer' — see /no/such/folder");
  // The test program has no roles folder two levels above it.
  EXPECT_EQ(roles_dir(testing::env_of({{"QMR_ROLES_DIR", ""}})), std::nullopt);
}

TEST(Roles, FolderTextsWithAdditionsAndLineEnds) {
  testing::Isolated iso;
  const std::string dir = iso.path("roles");
  testing::make_dirs(dir);
  // Both files use CRLF, so the expected text proves that the addition is normalised too and
  // follows without a separator.
  write_file(dir + "/reviewer.md", "# Reviewer\r\nline\r\n");
  write_file(dir + "/reviewer.reviewing.md", "more\r\n");
  write_file(dir + "/developer.md", "");
  write_file(dir + "/developer.working.md", "only the addition\n");
  write_file(dir + "/maintainer.md", "# M\n");

  EXPECT_EQ(role_text(dir, "reviewer").value(), "# Reviewer\nline\nmore\n");
  EXPECT_EQ(role_text(dir, "maintainer").value(), "# M\n");
  // An empty role file is no text, whatever its addition holds; no built-in fallback.
  EXPECT_EQ(role_text(dir, "developer").error().text(), "no role file for 'developer' — see " + dir);
  // No _base.md was written, and the built-in _base does not stand in for it.
  EXPECT_FALSE(role_text(dir, "_base"));
}

TEST(Roles, BuiltInTexts) {
  EXPECT_EQ(role_text(std::nullopt, "tester").error().text(),
            "no role file for 'tester' — see the roles built into qmr");
  const struct {
    const char* role;
    const char* title;
  } roles[] = {{"none", "# Role: none\n"},
               {"_base", "# Every role\n"},
               {"developer", "# Role: developer\n"},
               {"reviewer", "# Role: reviewer\n"},
               {"maintainer", "# Role: maintainer\n"}};
  for (const auto& r : roles) {
    auto text = role_text(std::nullopt, r.role);
    ASSERT_TRUE(text) << r.role;
    EXPECT_TRUE(text->starts_with(r.title)) << r.role;
    EXPECT_EQ(text->find('\r'), std::string::npos);
  }
  // Headings that the supervisor's nudge and the restart's handover request point at.
  for (const char* role : {"developer", "reviewer", "maintainer"})
    EXPECT_NE(role_text(std::nullopt, role)->find("\n## Finding work\n"), std::string::npos) << role;
  // The searched prefixes include indentation and padding, so realigning these handover lines
  // breaks the check.
  const std::string base = role_text(std::nullopt, "_base").value();
  EXPECT_NE(base.find("\n## Handing over\n"), std::string::npos);
  for (const char* line : {"    Working on:   ", "    In progress:  ", "    Next:         ",
                           "    Not checked:  "})
    EXPECT_NE(base.find(line), std::string::npos) << line;
  // Every command of this program they name is written "qmr …" and is a real verb.
  std::regex verb("qmr task ([a-z-]+)");
  // Each verb needs a space on both sides, also where two literals meet, because the lookup adds
  // them to match whole words: " block " is not found although "unblock" is listed.
  const std::string verbs =
      " list show new state note remark record claim release submit verdict sync who supports "
      "trunk requests standing fetch examine take-over diff integrate mark unmark blocked-by "
      "unblock ";
  for (const char* role : {"_base", "developer", "reviewer", "maintainer"}) {
    std::string text = role_text(std::nullopt, role).value();
    // The iterator points into text, so the named copy must outlive the loop. Group 1 takes
    // hyphens, so "qmr task take-over" yields "take-over".
    for (std::sregex_iterator it(text.begin(), text.end(), verb), end; it != end; ++it)
      EXPECT_NE(verbs.find(" " + (*it)[1].str() + " "), std::string::npos) << role << ": " << it->str();
  }
}

}  // namespace
}  // namespace qmr
