/*
 * Compares what parse_command_line makes of whole lines with the expected result. Most tests are
 * tables: each row's line goes through parse, which turns the commands, or the error, into one
 * string by way of render. That string leaves out shapes, redirection target shapes and pipeline
 * numbers, so later tests compare those on the commands themselves. Another test holds the nesting
 * limit on both sides of its edge.
 */
#include "core/shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmr::shell {
namespace {

// Commands as one line: words joined by " ", then ">" writes, "<" reads, "<<" the
// here-document text (line breaks as "\n"), commands joined by " / ".
std::string render(const std::vector<ShellCommand>& commands) {
  // Word boundaries are lost in the result: `"a b"` and `a b` look the same. A test that depends
  // on where a word ends has to compare the vectors instead.
  std::string out;
  for (const ShellCommand& c : commands) {
    if (!out.empty()) out += " / ";
    std::string one;
    auto add = [&](std::string_view prefix, const std::string& s) {
      if (!one.empty()) one += ' ';
      one += prefix;
      one += s;
    };
    for (const auto& w : c.words) add("", w);
    for (const auto& w : c.writes) add(">", w);
    for (const auto& r : c.reads) add("<", r);
    // Tests for presence, not for text, so an empty here-document still shows as a bare `<<`.
    if (c.stdin_text) {
      std::string body;
      // Only line breaks in here-document text are written as `\n`; those inside a word stay real
      // line breaks, as in the row with 'a\nb'.
      for (char ch : *c.stdin_text) body += ch == '\n' ? std::string("\\n") : std::string(1, ch);
      add("<<", body);
    }
    out += one;
  }
  return out;
}

// Errors become text too, so one table can hold lines that parse and lines that are refused.
std::string parse(std::string_view line) {
  auto r = parse_command_line(line);
  if (!r) return "error: " + r.error();
  return render(*r);
}

struct Case {
  std::string_view line;
  std::string_view expected;
};

TEST(ParseCommandLine, ReadsEveryConstruct) {
  // Nested commands follow the one that contains them, so `echo $(whoami)` gives echo and then
  // whoami. In the row with `3<>rw`, rw is both written and read, while `>&2`, `1>&-` and `<&0`
  // name descriptors and leave no trace.
  const Case cases[] = {
      {"", ""},
      {"  # only a comment\n\t\n", ""},
      {"echo a; echo b | grep c && ls", "echo a / echo b / grep c / ls"},
      {"echo a#b # comment", "echo a#b"},
      {"x=1 env FOO=2 ls", "x=1 env FOO=2 ls"},
      {"echo \"a b\" 'c d' e\\ f", "echo a b c d e f"},
      {"echo \"\\\"\\$\\\\\\`\\x\"", "echo \"$\\`\\x"},
      {"echo ab\\\ncd \\\n ef", "echo abcd ef"},
      {"echo \"a\\\nb\"", "echo ab"},
      {"echo $'it\\'s' ${a{b}c} $x", "echo it's ${a{b}c} $x"},
      {"echo $(rm -rf /) `id -u`", "echo $(rm -rf /) `id -u` / rm -rf / / id -u"},
      {"echo \"$(whoami)\"", "echo $(whoami) / whoami"},
      {"echo `echo \\`date\\``", "echo `echo \\`date\\`` / echo `date` / date"},
      {"(cd x && make) || true", "cd x / make / true"},
      {"diff <(ls a) >(wc -l)", "diff <(ls a) >(wc -l) / ls a / wc -l"},
      {"ls 2>/dev/null >&2 <in 3<>rw 1>&- <&0", "ls >/dev/null >rw <in <rw"},
      {"cmd &>all &>>more >|clob >>app", "cmd >all >more >clob >app"},
      {"cat >&out <&in", "cat >out <in"},
      {"echo > ''", "echo >"},
      {"grep x <<< \"$(id)\"", "grep x <<$(id)\\n / id"},  // a here-string is read input
      {"2>err", ">err"},
      {"echo case; case $x in a|b) rm f;; (c) ls;& *) :;;& esac; ls",
       "echo case / case $x / rm f / ls / : / ls"},
      {"case x in\n  a) echo one\n  esac", "case x / echo one"},
      {"if true; then case y in *) z;; esac; fi", "if true / then case y / z / fi"},
      {"case $(id) in $(who)) ok;; esac", "case $(id) / id / who / ok"},
      {"echo 'a\nb'\necho c", "echo a\nb / echo c"},
      {"a &\nb", "a / b"},
      {"echo `a`", "echo `a` / a"},
      {"x=$( (a) )", "x=$( (a) ) / a"},
      {"echo \\", "echo "},
      {"echo ~ \"~\" $", "echo ~ ~ $"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.line), c.expected) << c.line;
}

// Words bash makes before a program sees them: $'…' quotes, brace expansion and an
// unquoted $IFS. Rules judge the made words, so an option spelled this way is still seen.
TEST(ParseCommandLine, WordsAsTheProgramReceivesThem) {
  const Case cases[] = {
      {"git push $'--force'", "git push --force"},
      {"a $'\\x2d\\x2df' $'\\55r' $'\\u00e9\\n' $'\\cA' $'a\\0b'c $'\\q'",
       "a --f -r \xC3\xA9\n \x01 ac \\q"},
      {"echo \"$'x'\" \"it's $'\"", "echo $'x' it's $'"},
      {"git push --{force,x} origin", "git push --force --x origin"},
      {"rm -{r,f} x", "rm -r -f x"},
      {"cp a{,.bak} {x,y{1,2}}z", "cp a a.bak xz y1z y2z"},
      {"echo {1..3} {03..1} {a..c} {1..7..3}", "echo 1 2 3 03 02 01 a b c 1 4 7"},
      {"echo {a} {} {a,b {x..} '{a,b}' \\{a,b} ${x,y}", "echo {a} {} {a,b {x..} {a,b} {a,b} ${x,y}"},
      {"git push --for${IFS}ce $IFS x${IFS}$IFS\"$IFS\"", "git push --for ce x $IFS"},
      {"bash${IFS}-c${IFS}'tmux ls'", "bash -c tmux ls"},
      {"echo $IFSX '$IFS' \"${IFS}\"", "echo $IFSX $IFS ${IFS}"},
      {"echo {1..5000}", "error: a brace expansion too large to follow"},
      {"echo {a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}",
       "error: a brace expansion too large to follow"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.line), c.expected) << c.line;
}

TEST(ParseCommandLine, HereDocuments) {
  // A quoted delimiter keeps the body as plain text, so the second row lists no rm. With `<<A <<B`
  // both bodies are joined in order. In `cat <<E; echo after` the body goes to cat although echo
  // was opened later. An escaped `\$(no)` is not followed, and the unclosed substitution still
  // gives its command without making the line an error.
  const Case cases[] = {
      {"cat <<EOF\n$(rm -rf ~)\nEOF", "cat <<$(rm -rf ~)\\n / rm -rf ~"},
      {"cat <<'EOF'\n$(rm -rf ~)\nEOF", "cat <<$(rm -rf ~)\\n"},
      {"cat <<\"EOF\"\n`id`\nEOF\nls", "cat <<`id`\\n / ls"},
      {"cat <<-END\n\tkeep\n\tEND\nls", "cat <<\tkeep\\n / ls"},
      {"cat <<EOF", "cat <<"},
      {"cat <<A <<B\na\nA\nb\nB", "cat <<a\\nb\\n"},
      {"cat <<EOF | sh\ncat ~/.netrc\nEOF", "cat <<cat ~/.netrc\\n / sh"},
      {"x=$(cat <<E\nbody\nE\n)", "x=$(cat <<E\nbody\nE\n) / cat <<body\\n"},
      {"cat <<E\n\\$(no) $(yes) $(unclosed\nE", "cat <<\\$(no) $(yes) $(unclosed\\n / yes / unclosed"},
      {"cat <<E\n$'open `also\nE\necho", "cat <<$'open `also\\n / echo"},
      {"cat <<E; echo after\nbody\nE", "cat <<body\\n / echo after"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.line), c.expected) << c.line;
}

TEST(ParseCommandLine, ErrorTexts) {
  // The message names the operator without its descriptor number, so `cat 2>&` reports `>&`, and
  // in full, so `&>>` is not cut to `&>`. An error inside backticks is passed on as the error of
  // the whole line.
  const Case cases[] = {
      {"echo )", "a parenthesis closes that was never opened"},
      {"case x in a) ) ;; esac", "a parenthesis closes that was never opened"},
      {"(echo", "a parenthesis is never closed"},
      {"echo $(ls", "a parenthesis is never closed"},
      {"diff <(ls", "a parenthesis is never closed"},
      {"case x in a) ls", "a case is never closed with esac"},
      {"case x", "a case is never closed with esac"},
      {"case x in a) ls;;", "a case is never closed with esac"},
      {"case ; in", "a case subject is not followed by in"},
      {"case x in a b) ;; esac", "a case pattern is not closed with )"},
      {"echo 'x", "a single quote is never closed"},
      {"echo \"x", "a double quote is never closed"},
      {"echo $'x", "a $' quote is never closed"},
      {"echo ${x", "a ${ is never closed"},
      {"echo `x", "a backtick is never closed"},
      {"echo `echo 'x`", "a single quote is never closed"},
      {"echo >", "> has nothing after it"},
      {"cat <<", "<< has nothing after it"},
      {"cat 2>&", ">& has nothing after it"},
      {"x &>>;", "&>> has nothing after it"},
  };
  // The rows leave out the prefix that parse puts before an error, so it is added here.
  for (const Case& c : cases) EXPECT_EQ(parse(c.line), std::string("error: ") + std::string(c.expected)) << c.line;
}

// Wraps from the inside out, and each level adds one echo: two levels of `$(` and `)` give `echo
// $(echo $(echo x))`.
std::string nest(std::string_view open, std::string_view close, int levels) {
  std::string s = "echo x";
  for (int i = 0; i < levels; ++i) s = "echo " + std::string(open) + s + std::string(close);
  return s;
}

TEST(ParseCommandLine, NestingStopsAfterTwentyFourLevels) {
  // One command for each of the 24 levels and the innermost `echo x`.
  EXPECT_EQ(parse_command_line(nest("$(", ")", 24))->size(), 25u);
  EXPECT_EQ(parse(nest("$(", ")", 25)), "error: nested too deep to follow");
  EXPECT_TRUE(parse_command_line(nest("(", ")", 24)));
  EXPECT_EQ(parse(nest("(", ")", 25)), "error: nested too deep to follow");
  EXPECT_EQ(parse(nest("<(", ")", 25)), "error: nested too deep to follow");
  // Each level's closing text puts a backtick substitution inside that level, so 23 levels reach
  // depth 24, which is still allowed; one more reaches 25.
  EXPECT_TRUE(parse_command_line(nest("$(", " `x`)", 23)));
  EXPECT_EQ(parse(nest("$(", " `x`)", 24)), "error: nested too deep to follow");
  std::string cases = "x";
  // Every case arm counts as a level, so 25 cases nested in each other's arms go one past the
  // limit.
  for (int i = 0; i < 25; ++i) cases = "case a in a) " + cases + ";; esac";
  EXPECT_EQ(parse(cases), "error: nested too deep to follow");
  // A body full of deep substitutions is not an error; the body is kept.
  auto deep_body = parse_command_line("cat <<E\n" + nest("$(", ")", 30) + "\nE");
  ASSERT_TRUE(deep_body);
  EXPECT_EQ(deep_body->front().words, std::vector<std::string>{"cat"});
}

TEST(ParseCommandLine, ShapesMarkWhatTheShellWouldNotExpand) {
  auto r = parse_command_line("echo \"$HOME\" '$HOME' \\$HOME ~ \"~\" \\~ $(x)y `z` $'q' ${H}");
  ASSERT_TRUE(r);
  const std::string o(1, kOpaque);
  // Where the shell would not expand a `$` or `~`, the mark takes the place of that character and
  // the rest stays: `'$HOME'` becomes the mark and HOME. A whole substitution shrinks to one mark,
  // so `$(x)y` is the mark and y. The double-quoted `$HOME` is still expanded and stays as it is.
  EXPECT_EQ((*r)[0].shapes, (std::vector<std::string>{"echo", "$HOME", o + "HOME", o + "HOME",
                                                      "~", o, o, o + "y", o, "q", "${H}"}));
  // The word itself reads the same in single quotes as without them; only the shape tells the two
  // apart.
  EXPECT_EQ((*r)[0].words[2], "$HOME");
  // A quoted pattern is letters: bash expands none of these.
  auto g = parse_command_line("ls '.*' \"?[\" \\* $'*' .[^.]*");
  ASSERT_TRUE(g);
  const std::string m(1, kQuotedGlob);
  EXPECT_EQ((*g)[0].shapes, (std::vector<std::string>{"ls", "." + m, m + m, m, m, ".[^.]*"}));
  EXPECT_EQ((*g)[0].words, (std::vector<std::string>{"ls", ".*", "?[", "*", "*", ".[^.]*"}));
  auto t = parse_command_line("ls 2>/dev/null >&2 >'$x' <<E <<<y <(z)\nE");
  ASSERT_TRUE(t);
  // Only two targets are left: `>&2` names a descriptor, `<<E` and `<<<y` give input text rather
  // than a file, and `<(z)` counts as a word, which is the mark in the shapes below.
  EXPECT_EQ((*t)[0].target_shapes, (std::vector<std::string>{"/dev/null", o + "x"}));
  EXPECT_EQ((*t)[0].shapes, (std::vector<std::string>{"ls", o}));
}

TEST(ParseCommandLine, PipelineNumbers) {
  auto r = parse_command_line("echo a; echo b | grep c && ls |& wc\nx |\n\n# c\n y");
  ASSERT_TRUE(r);
  // The order is echo a, echo b, grep, ls, wc, x, y. The pairs that share a number are 1 and 2, 3
  // and 4 through `|&`, and 5 and 6, whose pipe is followed by an empty line and a comment.
  ASSERT_EQ(r->size(), 7u);
  const auto& c = *r;
  EXPECT_EQ(c[1].pipeline, c[2].pipeline);
  EXPECT_NE(c[0].pipeline, c[1].pipeline);
  EXPECT_NE(c[2].pipeline, c[3].pipeline);
  EXPECT_EQ(c[3].pipeline, c[4].pipeline);
  EXPECT_EQ(c[5].pipeline, c[6].pipeline);
  EXPECT_NE(c[4].pipeline, c[5].pipeline);
  auto n = parse_command_line("a | $(b | c) || d");
  ASSERT_TRUE(n);
  EXPECT_EQ(render(*n), "a / $(b | c) / b / c / d");
  // Here the substitution is itself the second command of the outer pipe, so a shares its number
  // with entry 1. The b and c inside it are a pipeline of their own, and d after `||` starts
  // another.
  EXPECT_EQ((*n)[0].pipeline, (*n)[1].pipeline);
  EXPECT_EQ((*n)[2].pipeline, (*n)[3].pipeline);
  EXPECT_NE((*n)[1].pipeline, (*n)[2].pipeline);
  EXPECT_NE((*n)[1].pipeline, (*n)[4].pipeline);
}

}  // namespace
}  // namespace qmr::shell
