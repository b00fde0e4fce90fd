#include "core/guard/guard_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/coded.h"
#include "core/guard/guard_budget.h"
#include "core/guard/guard_code.h"
#include "core/guard/guard_secrets.h"
#include "core/shell/command_word.h"

namespace qmr::guard {
namespace {

shell::ShellCommand only_command(std::string_view line) {
  auto r = shell::parse_command_line(line);
  EXPECT_TRUE(r && r->size() == 1) << line;
  return r && !r->empty() ? r->front() : shell::ShellCommand{};
}

TEST(HomeFolder, NamesAndEndings) {
  const std::string_view home = "/Users/ann/";
  const struct {
    std::string_view path;
    bool at_end;
    bool expected;
  } cases[] = {
      {"~", false, true},        {"$HOME", false, true},     {"${HOME}", false, true},
      {"/root", false, true},    {"/Users/ann", false, true}, {"/home/bob", false, true},
      {"/Users/", false, false}, {"/Users/ann/x", false, false}, {"x/home/bob", false, false},
      {"/tmp", false, false},    {"", false, false},         {"~+", false, false},
      // ~name is a home folder from the password database; ".." is folded first.
      {"~x", false, true},       {"~ann.b-1", false, true},  {"~/x", false, false},
      {"/Users/ann/x/..", false, true}, {"/tmp/../rooted", false, false},
      {"/tmp/../root", false, true}, {"/Users/ann/../bob", false, true},
      {"/Users/ann/../..", false, false},
      {"x~", true, true},        {"a/$HOME", true, true},    {"x/home/bob", true, true},
      {"//Users/ann", true, true}, {"/srv/root", true, true}, {"", true, false},
      {"/home/bob/sub", true, false}, {"/home/x/Users/y", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_home_folder(c.path, c.at_end, home), c.expected) << c.path << " " << c.at_end;
  }
  EXPECT_FALSE(is_home_folder("", false, "/"));
  EXPECT_TRUE(is_home_folder("~", false, "/"));
}

TEST(EnvChdirHome, ReadsEnvOptionsFromShapes) {
  const struct {
    std::string_view line;
    std::optional<bool> expected;
  } cases[] = {
      {"env -C ~ cat .npmrc", true},
      {"env -C /tmp cat .npmrc", false},
      {"env -C'~' cat x", false},
      {"env -C~ cat x", true},
      {"env -iC ~/ cat x", true},
      {"env -iC/home/ann cat x", true},
      {"env --chdir /home/ann// ls", true},
      {"env --chdir=$HOME ls", true},
      {"env -C ~ -C /tmp ls", false},
      {"env -u C -C ~ ls", true},
      {"env -uC ls", std::nullopt},
      {"env -S '-C ~' ls", std::nullopt},
      {"env A=1 -C ~ ls", true},
      {"env -- -C ~ ls", std::nullopt},
      {"env ls -C ~", std::nullopt},
      {"sudo env -C ~ ls", true},
      {"FOO=1 nice env --chdir=/ ls", false},
      {"ls -C ~", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(env_chdir_home(only_command(c.line), "/home/ann"), c.expected) << c.line;
}

TEST(PipedStdin, EarlierCommandsOfThePipeline) {
  auto r = shell::parse_command_line(
      "echo -n a\\\\nb 'c' | cat <<E - | printf x | bash; echo no | sh\nbody\nE");
  ASSERT_TRUE(r);
  EXPECT_EQ(piped_stdin_text(*r, 3), "a\nb c\nbody\n\n\nx\n");
  EXPECT_EQ(piped_stdin_text(*r, 5), "no\n");
  EXPECT_EQ(piped_stdin_text(*r, 0), "");
}

TEST(NestedShellText, ShellsAndEval) {
  const struct {
    std::string_view line;
    std::optional<std::string> expected;
  } cases[] = {
      {"bash -c 'ls x' y", "ls x"},
      {"/bin/sh -lc 'id'", "id"},
      {"zsh -x -ec", std::nullopt},
      {"bash --norc-c x", std::nullopt},
      {"bash script.sh", std::nullopt},
      {"eval echo  'a b'", "echo a b"},
      {"eval", ""},
      {"dash <<E\nrm x\nE", "rm x\n"},
      {"python -c x", std::nullopt},
  };
  for (const auto& c : cases) {
    shell::ShellCommand cmd = only_command(c.line);
    auto word = shell::command_word_index(cmd.words);
    ASSERT_TRUE(word);
    auto after = std::span<const std::string>(cmd.words).subspan(*word + 1);
    EXPECT_EQ(nested_shell_text(shell::base_name(cmd.words[*word]), after, cmd), c.expected)
        << c.line;
  }
}

TEST(FindExec, CommandsBetweenTheirTerminators) {
  using Lists = std::vector<std::vector<std::string>>;
  auto lists = [](std::string_view line) {
    shell::ShellCommand cmd = only_command(line);
    return find_exec_commands(std::span<const std::string>(cmd.words).subspan(1));
  };
  EXPECT_EQ(lists("find . -name '*.log' -exec cat {} \\; -ok rm {} + -execdir x"),
            (Lists{{"cat", "{}"}, {"rm", "{}"}, {"x"}}));
  EXPECT_EQ(lists("find . -exec"), (Lists{{}}));
  EXPECT_EQ(lists("find . -print"), Lists{});
}

TEST(TrackDirectory, HomeFlagAndDirectory) {
  const std::string_view home = "/home/ann";
  const struct {
    std::string_view line;
    bool home;
    std::optional<std::string> cwd;
  } cases[] = {
      {"cd", true, std::nullopt},
      {"cd ~", true, "/w/~"},
      {"cd '~'", false, "/w/\x01"},
      {"cd \"$HOME\"", true, "/w/$HOME"},
      {"cd $HOME/", true, "/w/$HOME"},
      {"cd -", false, std::nullopt},
      {"cd -P /home/ann/", true, "/home/ann"},
      {"cd /tmp/../srv", false, "/srv"},
      {"pushd sub/..//x", false, "/w/x"},
      {"cd ''", false, "/w"},
      {"cd //", false, "/"},
  };
  for (const auto& c : cases) {
    shell::ShellCommand cmd = only_command(c.line);
    bool is_home = !c.home;
    std::optional<std::string> cwd = "/w";
    track_directory(cmd, 0, home, is_home, cwd);
    EXPECT_EQ(is_home, c.home) << c.line;
    EXPECT_EQ(cwd, c.cwd) << c.line;
  }
  bool is_home = true;
  shell::ShellCommand too_long = only_command("cd " + std::string(9000, 'a'));
  std::optional<std::string> long_cwd = "/w";
  track_directory(too_long, 0, home, is_home, long_cwd);
  EXPECT_EQ(long_cwd, std::nullopt);

  shell::ShellCommand relative = only_command("cd sub");
  is_home = true;
  std::optional<std::string> unknown;
  track_directory(relative, 0, home, is_home, unknown);
  EXPECT_EQ(unknown, std::nullopt);
  EXPECT_FALSE(is_home);
}

GuardContext context() {
  return GuardContext{"/w", "developer", "main", std::nullopt, "b", std::nullopt, {}};
}

std::string bash(std::string_view line) {
  auto v = guard_bash(line, context(), false, std::string("/w"), 0);
  return v ? v->reason : "";
}

std::string could_not_read(std::string_view quoted, std::string_view reason) {
  return "qmr guard could not read the command " + std::string(quoted) + " as shell words (" +
         std::string(reason) +
         "), so it refuses rather than guess; write it plainly — no unclosed quotes, no `case` "
         "patterns";
}

// Nine shells, each reading the next from its here-document.
std::string nested_heredocs(int levels) {
  std::string line = "true";
  for (int i = levels; i >= 1; --i) {
    line = "bash <<E" + std::to_string(i) + "\n" + line + "\nE" + std::to_string(i);
  }
  return line;
}

TEST(GuardBash, FollowsNestedTextsAndRefusesWhatItCannotRead) {
  EXPECT_EQ(bash(""), "");
  EXPECT_EQ(bash("# just a note"), "");
  EXPECT_EQ(bash("echo 'x"), could_not_read("'echo \\'x'", "a single quote is never closed"));
  // The refusal quotes the nested text, not the outer line.
  const std::string nested_quote = could_not_read("'echo \\'x'", "a single quote is never closed");
  EXPECT_EQ(bash("bash -c \"echo 'x\""), nested_quote);
  EXPECT_EQ(bash("eval \"echo 'x\""), nested_quote);
  EXPECT_EQ(bash("find . -exec sh -c \"echo 'x\" \\;"), nested_quote);
  EXPECT_EQ(bash("cat <<EOF | bash\necho 'x\nEOF"),
            could_not_read("'echo \\'x\\n\\n\\n'", "a single quote is never closed"));
  EXPECT_EQ(bash("printf \"echo 'x\" | env -C / sh -e"),
            could_not_read("'echo \\'x\\n'", "a single quote is never closed"));
  EXPECT_EQ(bash("bash <<EOF\necho 'x\nEOF"),
            could_not_read("'echo \\'x\\n'", "a single quote is never closed"));
  EXPECT_EQ(bash("bash script.sh <<EOF\necho 'x\nEOF"),
            could_not_read("'echo \\'x\\n'", "a single quote is never closed"));
  EXPECT_EQ(bash("echo \"echo 'x\" | bash script.sh"), "");
  EXPECT_EQ(bash("echo \"echo 'x\" | bash -c ls"), "");

  std::string finds = "true";
  for (int i = 0; i < 8; ++i) finds = "find . -exec " + finds;
  EXPECT_EQ(bash(finds), "");
  // find -exec is bounded by its words, not by the shell nesting limit.
  EXPECT_EQ(bash("find . -exec " + finds), "");
  std::string long_chain;
  for (int i = 0; i < 20000; ++i) long_chain += "find -exec ";
  EXPECT_NE(bash(long_chain), "");

  EXPECT_EQ(bash(nested_heredocs(8)), "");
  EXPECT_EQ(bash(nested_heredocs(9)),
            could_not_read("'true\\n'", "shells nested too deep to follow"));
}

// A here-document piped into several shells, nested: each level hands the same text to
// every shell, so judged naively it costs shells^levels.
std::string fanned_heredocs(int levels, int shells, std::string_view innermost) {
  std::string line(innermost);
  for (int i = levels; i >= 1; --i) {
    std::string head = "cat <<E" + std::to_string(i);
    for (int k = 0; k < shells; ++k) head += " | bash";
    line = head + "\n" + line + "\nE" + std::to_string(i);
  }
  return line;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Every text is judged once, and a request that would take more work than its budget is
// refused as too much to follow, never allowed.
TEST(GuardBash, WorkIsBoundedAndNeverAllowsPastItsBudget) {
  EXPECT_EQ(bash(fanned_heredocs(8, 8, "ls")), "");
  EXPECT_EQ(bash(fanned_heredocs(8, 8, "tmux ls")).substr(0, 7), "'tmux l");

  const std::string too_much[] = {
      repeated("git ", 4000),
      repeated("echo x | ", 3000) + repeated("bash | ", 3000) + "bash",
      repeated("find -exec ", 20000),
  };
  for (const std::string& line : too_much) {
    const std::string answer = bash(line);
    EXPECT_NE(answer.find("(too much to follow)"), std::string::npos) << line.substr(0, 40);
  }
  EXPECT_EQ(bash(too_much[0]), could_not_read(quote_value(too_much[0], 40), "too much to follow"));

  // A long pipeline into shells is judged in the time it takes to read it.
  EXPECT_EQ(bash("echo x" + repeated(" |sh", 30000)), "");
  EXPECT_EQ(bash("echo x" + repeated(" |sh", 30000) + "; tmux ls"),
            quote_value("tmux ls", 40) + " reaches tmux, where every member's session runs; no "
                                         "member drives tmux — ask a person (note + "
                                         "waiting-for-person)");
  // A command too large to follow is refused before it is parsed.
  const std::string huge = "echo " + repeated("w ", kMaxCommandBytes / 2);
  EXPECT_EQ(bash(huge), could_not_read(quote_value(huge, 40), "too much to follow"));

  // Large everyday requests stay well inside the budget.
  EXPECT_EQ(bash("cat > notes.txt <<'E'\n" + repeated("a line of notes $(x) `y`\n", 20000) + "E"),
            "");
  EXPECT_EQ(bash(repeated("git status && ", 2000) + "true"), "");
}

}  // namespace
}  // namespace qmr::guard
