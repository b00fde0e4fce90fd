/*
 * Checks which words may name a project, a role or a suffix, the exact refusal texts, and how a
 * member's name is joined. The texts are compared whole, so rewording a refusal means changing it
 * here too.
 */
#include "core/session/member_words.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

// Only the exact words "." and ".." are refused for their dots, so "..x" passes. A slash fails
// even at the end, as in "a/".
TEST(MemberWords, RepoWordIsOnePathComponent) {
  for (const char* ok : {"app", "my.app", "a b", "x-", "_x", "..x", "app:2"})
    EXPECT_TRUE(is_repo_word(ok)) << ok;
  for (const char* bad : {"", ".", "..", "-x", "--help", "a/b", "/abs", "a/"})
    EXPECT_FALSE(is_repo_word(bad)) << bad;
  auto r = check_repo_word("../etc");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "refused");
  EXPECT_EQ(r->text,
            "qmr: '../etc' is not a project name — a project is one entry of the projects "
            "directory: no '/', not '.' or '..', not beginning with '-'");
}

TEST(MemberWords, SuffixAndRoleCharacters) {
  for (const char* ok : {"", "2", "night", "a_b-C"}) EXPECT_TRUE(is_suffix_word(ok)) << ok;
  // The escaped bytes are one accented letter in UTF-8, which must fail although it is a letter.
  for (const char* bad : {"-2", "a b", "a/b", "a.b", "\xc3\xa9", "a:b"})
    EXPECT_FALSE(is_suffix_word(bad)) << bad;
  EXPECT_EQ(check_suffix_word("a/b")->text,
            "qmr: 'a/b' is not a member suffix (letters, digits, - and _, not beginning with -)");
  for (const char* ok : {"developer", "qa", "_base", "r2-d2"}) EXPECT_TRUE(is_role_name(ok));
  for (const char* bad : {"", "Dev", "-x", "a b", "a.b"}) EXPECT_FALSE(is_role_name(bad));
}

// The list includes commands with a hyphen. The match is on the whole word, so "tasks" remains a
// usable project name.
TEST(MemberWords, CommandWordsCannotNameAProject) {
  for (const char* word : {"task", "list", "credential-exec", "claim-release", "supervise"}) {
    auto r = check_not_command_word(word);
    ASSERT_TRUE(r) << word;
    EXPECT_EQ(r->code, "refused");
  }
  EXPECT_EQ(check_not_command_word("task")->text,
            "qmr: the project 'task' is named like the command 'qmr task', so `qmr task <role>` "
            "runs that command and can never start a member — link the project under another "
            "name");
  EXPECT_FALSE(check_not_command_word("tasks"));
  EXPECT_FALSE(check_not_command_word("app"));
}

// An empty suffix must not leave a trailing "-".
TEST(MemberWords, MemberName) {
  EXPECT_EQ(member_name("app", "developer", ""), "app-developer");
  EXPECT_EQ(member_name("app", "developer", "2"), "app-developer-2");
}

}  // namespace
}  // namespace qmr
