// The shell parser against real bash: every program bash actually starts for a line, with
// its arguments, is among the commands the guard judged for that line. Programs are
// recording stubs on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/guard/guard_code.h"
#include "core/guard/guard_later.h"
#include "core/guard/guard_shell.h"
#include "core/shell/command_line.h"
#include "core/shell/command_word.h"
#include "tests/support/isolated.h"

namespace qmr::testing {
namespace {

using shell::ShellCommand;
using Argv = std::vector<std::string>;

// A judged word stands for any argument when its value is only known once the line runs.
bool is_placeholder(const std::string& word) {
  for (std::string_view mark : {"$(", "`", "<(", ">(", "%s"}) {
    if (word.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The commands judged for a line, from the command word on, with the texts handed to
// nested shells followed as the guard follows them.
void judged(std::string_view line, std::vector<Argv>& out) {
  auto parsed = shell::parse_command_line(line);
  ASSERT_TRUE(parsed) << line << ": " << parsed.error();
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const shell::ShellCommand& c = (*parsed)[i];
    auto word = shell::command_word_index(c.words);
    for (const guard::LaterText& later : guard::later_texts(c, word)) {
      judged(later.prompt ? ": <<E\n" + later.text + "\nE" : later.text, out);
    }
    if (!word) continue;
    Argv argv(c.words.begin() + static_cast<std::ptrdiff_t>(*word), c.words.end());
    argv[0] = std::string(shell::base_name(argv[0]));
    std::span<const std::string> after(argv.begin() + 1, argv.end());
    if (auto nested = guard::nested_shell_text(argv[0], after, c)) judged(*nested, out);
    if (guard::is_shell_name(argv[0]) && after.empty()) {
      judged(guard::piped_stdin_text(*parsed, i), out);
    }
    out.push_back(std::move(argv));
  }
}

bool matches(const Argv& ran, const Argv& judged_argv) {
  if (ran.size() != judged_argv.size()) return false;
  for (std::size_t i = 0; i < ran.size(); ++i) {
    if (ran[i] != judged_argv[i] && !is_placeholder(judged_argv[i])) return false;
  }
  return true;
}

class AgainstBash : public ::testing::Test {
 protected:
  void SetUp() override {
    log = iso.path("ran");
    make_dirs(iso.path("stubs"));
    // Each stub appends one record in one write: its name and arguments, each ended by
    // \x1f, and \x1e after the record.
    for (const char* name : {"a", "b", "c", "d"}) {
      write_file(iso.path(std::string("stubs/") + name),
                 "#!/bin/bash\nr=$(printf '%s\\x1f' \"${0##*/}\" \"$@\")\n"
                 "printf '%s\\x1e' \"$r\" >> '" + log + "'\n",
                 0755);
    }
  }

  std::vector<Argv> ran(const std::string& line) {
    std::filesystem::remove(log);
    RunResult r = iso.run({"/bin/bash", "-c", line + "\nwait"}, iso.root(), std::string(),
                          {{"PATH", iso.path("stubs")}});
    EXPECT_EQ(r.code, 0) << line << "\n" << r.err;
    std::vector<Argv> runs;
    if (!std::filesystem::exists(log)) return runs;
    const std::string text = read_file(log);
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\x1e', at)) != std::string::npos; at = end + 1) {
      Argv argv;
      std::string_view record(text.data() + at, end - at);
      for (std::size_t f = 0, e; (e = record.find('\x1f', f)) != std::string_view::npos; f = e + 1) {
        argv.emplace_back(record.substr(f, e - f));
      }
      runs.push_back(std::move(argv));
    }
    return runs;
  }

  Isolated iso;
  std::string log;
};

std::string show(const Argv& argv) {
  std::string s;
  for (const auto& w : argv) s += "[" + w + "]";
  return s;
}

TEST_F(AgainstBash, EveryProgramBashStartsWasJudged) {
  const struct {
    std::string_view line;
    std::size_t runs;  // how many programs bash starts, so the stubs are known to work
  } cases[] = {
      {"a 1 \"2 3\" '4'\\''5' 6\\ 7 '' \"\"", 1},
      {"a x; b y | c z && d", 4},
      {"(a 1) || b 2; { c 3; d 4; }", 3},
      {"x=$(a 1) b 2", 2},
      {"a \"$(b 1)\" \"`c 2`\" \"$(d)\"", 4},
      {"a <<EOF\n$(b 2) `c 3`\nEOF", 3},
      {"a <<'EOF' | b\n$(c)\nEOF", 2},
      {"a <<-EOF; b\n\t$(c x)\n\tEOF", 3},
      {"case k in k|j) a 1;; *) b;; esac", 1},
      {"case $(a) in (*) b 2 ;; esac", 2},
      {"if a; then b 1; else c; fi; ! d", 3},
      {"a 'x'\"y\"z\\\"w \\\\ \\$HOME \"~\" a#b # c d", 1},
      {"a 1 \\\n 2 |& b\nc", 3},
      {"a 2>/dev/null >&2 < /dev/null | b <<< \"$(c q)\"", 3},
      {"a <(b 1) $'x\\ty'", 2},
      {"time a 1; a & b", 3},
      {"/bin/bash -c 'a \"1 2\"; b' x", 2},
      {"/bin/sh <<E\na 3 'y'\nE", 1},
      {"printf 'a 4\\nb 5' | /bin/bash", 2},
      {"eval 'a \"6 7\"' b", 1},
      {"a \"$( (b 1; c 2) | d)\"", 4},
      {"a $((1 + 2)) x", 1},
      {"for i in 1; do a; done; while b; do break; done", 2},
      // Words bash makes before the program sees them.
      {"a $'--f\\x6frce' $'\\55r' -{r,f} x{,.bak} {1..3} {01..2} {c..a} {a} $'\\u00e9\\cA'", 1},
      {"a${IFS}-c${IFS}x b$IFS'q r'", 1},
      {"{a,1,2}; {b..b} 3", 2},
      {"a \"$'\"; b \"'\"", 2},
      {"a $'x\\0y'z -{a,b}{1..2}", 1},
      // Code bash or another program runs later or elsewhere.
      {"trap 'a 1' EXIT; b", 2},
      {"PS4='$(a 2) '; set -x; b; set +x", 3},
      {"/usr/bin/env 'BASH_FUNC_f%%=() { a 3; }' /bin/bash -c f", 1},
      {"shopt -s expand_aliases\nalias t='a 5'\nt", 1},
      {"/usr/bin/env -S 'a 6'", 1},
      {"/usr/bin/flock /dev/null a 7; /usr/bin/flock /dev/null -c 'b 8'", 2},
      {"/usr/bin/setsid -w a 9; /usr/bin/taskset 1 b; /usr/bin/nice -n 1 /usr/bin/prlimit c", 3},
      {"/usr/bin/script -q -c 'a 10' /dev/null", 1},
      {"LESSOPEN='|a 11 %s' /usr/bin/less /dev/null > /dev/null", 1},
  };
  for (const auto& c : cases) {
    std::vector<Argv> judged_commands;
    judged(c.line, judged_commands);
    std::vector<Argv> runs = ran(std::string(c.line));
    EXPECT_EQ(runs.size(), c.runs) << c.line;
    for (const Argv& run : runs) {
      bool found = std::any_of(judged_commands.begin(), judged_commands.end(),
                               [&](const Argv& j) { return matches(run, j); });
      EXPECT_TRUE(found) << c.line << "\nbash ran " << show(run);
    }
  }
}

}  // namespace
}  // namespace qmr::testing
