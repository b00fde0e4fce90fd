/*
 * Runs whole command lines through parse_command_line and command_word_index and compares the word
 * found with the expected one. The cases cover chained wrappers, options with separate and
 * attached values, missing values, and words that only resemble assignments.
 */
#include "core/shell/command_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shell/command_line.h"

namespace qmr::shell {
namespace {

std::string command_word(std::string_view line) {
  auto r = parse_command_line(line);
  EXPECT_TRUE(r && r->size() == 1) << line;
  // The markers in brackets keep an unread line and a missing command apart from an empty command
  // word, which the case "nice '' ls" expects.
  if (!r || r->empty()) return "(unread)";
  const std::vector<std::string>& words = r->front().words;
  auto i = command_word_index(words);
  return i ? words[*i] : "(none)";
}

TEST(CommandWord, StepsOverAssignmentsReservedWordsAndWrappers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"sudo -u root env A=1 nice -n 5 ls -l", "ls"},
      {"timeout -s KILL 30 make test", "make"},
      {"timeout 30 A=1 make", "make"},
      {"/usr/bin/env python3 x.py", "python3"},
      {"env", "(none)"},
      {"sudo -u", "(none)"},
      {"! { FOO=1 if then command -p xargs -I {} -n 1 stdbuf -o0 caffeinate -t 5 git", "git"},
      {"command -v git", "(none)"},  // names looked up, none run
      {"command -pV git", "(none)"},
      {"env -- ls", "ls"},
      {"exec -a name /bin/sh", "/bin/sh"},
      {"nice '' ls", ""},
      {"1x=2 ls", "1x=2"},
      {"_a1=2 =3 ls", "=3"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(command_word(line), expected) << line;
}

}  // namespace
}  // namespace qmr::shell
