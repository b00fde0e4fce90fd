/*
 * Checks the run frame without a terminal, child processes or a real repository: spoken pieces are
 * kept in a vector, answers come from a string stream, and printed output goes to string streams.
 * Reports are compared as whole JSON strings, so a change in key order, escaping or a null shows
 * up as a failure. Most tests go through the public functions a step would call and then look at
 * both sides, what was said and what was recorded.
 */
#include "core/init/run_report.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace qmr {
namespace {

using Strings = std::vector<std::string>;

// Has a report but no reader, so a question asked through it would be answered with its default.
// `said` is held by reference and must be declared before the output that uses it.
InitOutput collecting(std::vector<Said>& said) { return InitOutput{keep_said(said), nullptr, false, RunReport{}}; }

TEST(RunReport, SettlesTheOutcomeFromTheAnswer) {
  // The cases cover both accepted statuses and the ways a refusal is cut: a text with two dashes
  // loses only what precedes the first, and one without a dash keeps its "qmr: ". Exits 21 and 25
  // give a step name, 1 and 2 give null, and a missing code becomes "usage".
  struct Case {
    InitAnswer answer;
    std::string json;
  } cases[] = {
      {ExitStatus{0}, R"({"outcome":"done","refusal":null,"results":[],"next":[]})"},
      {ExitStatus{3}, R"({"outcome":"nothing_to_do","refusal":null,"results":[],"next":[]})"},
      {err(InitRefusal{"qmr init: refused at step 1 (AGENTS.md) \u2014 AGENTS.md's index entry is intent-to-add (git "
                       "add -N) \u2014 resolve it and run again; nothing was staged or committed",
                       "agents-md-commit-index-intent-to-add", {}, 21}),
       R"({"outcome":"refused","refusal":{"code":"agents-md-commit-index-intent-to-add","params":{},"text":"AGENTS.md's index entry is intent-to-add (git add -N) — resolve it and run again; nothing was staged or committed","details":[],"step":"AGENTS.md","exit":21},"results":[],"next":[]})"},
      {err(InitRefusal{"qmr: bad flag", std::nullopt, {}, 2}),
       R"({"outcome":"refused","refusal":{"code":"usage","params":{},"text":"qmr: bad flag","details":[],"step":null,"exit":2},"results":[],"next":[]})"},
      {err(InitRefusal{"qmr init: refused at step 5 (signing key) \u2014 the keychain said: no", "keychain-refused",
                       {{"said", "no"}}, 25}),
       R"({"outcome":"refused","refusal":{"code":"keychain-refused","params":{"said":"no"},"text":"the keychain said: no","details":[],"step":"signing key","exit":25},"results":[],"next":[]})"},
      {err(InitRefusal{"qmr: no", "x", {}, 1}),
       R"({"outcome":"refused","refusal":{"code":"x","params":{},"text":"qmr: no","details":[],"step":null,"exit":1},"results":[],"next":[]})"},
  };
  for (const auto& c : cases) {
    std::vector<Said> said;
    InitOutput out = collecting(said);
    // Planted so that each case proves the old refusal goes away: cleared by an accepted answer,
    // replaced by a new refusal.
    out.report->refusal = RefusalLine{"earlier", {}, "dropped", {}, std::nullopt, 1};
    const InitAnswer answer = run_init_with([&](InitOutput&) { return c.answer; }, out);
    EXPECT_EQ(answer.ok(), c.answer.ok());
    EXPECT_EQ(run_report_json(*out.report), c.json);
  }
}

TEST(RunReport, LinesAndTheirJson) {
  std::vector<Said> said;
  InitOutput out = collecting(said);
  // Surrounding line feeds and two blanks per line go, so the second line keeps two of its four.
  // The params are given as b, a and come out sorted.
  say_and_record(out, "\n  AGENTS.md: written\n    indented \"x\"\tok\n\n", "agents-md-written", {{"b", "2"}, {"a", "1"}});
  say_and_record(out, "  plain\n", "plain");
  // Holds ". " twice: after the number, where the item is cut, and before "See", which must
  // survive. The two printed lines become one sentence.
  record_next_item(out, "  2. Put the reviewer account's login in AGENTS.md \u2014 without it the reviewer\n     cannot be "
                        "asked for a review. See docs/setup.md.\n",
                   "next-reviewer");
  // The carriage return after "Push:" is trimmed from the record but stays in the spoken text. The
  // three indented lines cover the three command prefixes.
  record_next_item(out, "  3. Push:\r\n       git -C /r push origin main\n       qmr upload r\n       gh auth login\n",
                   "next-push", {{"dir", "/r"}});
  // With nothing but a command the recorded text is empty, and the command is found in the
  // details.
  record_next_item(out, "4. git push\n", "only-commands");
  // The spoken text is compared unchanged, with its numbers, indents and line feeds, because the
  // tidying applies to the record alone.
  EXPECT_EQ(said_text(said),
            "\n  AGENTS.md: written\n    indented \"x\"\tok\n\n  plain\n  2. Put the reviewer account's login in "
            "AGENTS.md \u2014 without it the reviewer\n     cannot be asked for a review. See docs/setup.md.\n  3. "
            "Push:\r\n       git -C /r push origin main\n       qmr upload r\n       gh auth login\n4. git push\n");
  out.report->outcome = "done";
  // The outcome is set by hand just above, as no run_init_with is involved here to settle it.
  EXPECT_EQ(run_report_json(*out.report),
            R"({"outcome":"done","refusal":null,"results":[)"
            R"({"code":"agents-md-written","params":{"a":"1","b":"2"},"text":"AGENTS.md: written\n  indented \"x\"\tok","details":[]},)"
            R"({"code":"plain","params":{},"text":"plain","details":[]}],"next":[)"
            R"({"code":"next-reviewer","params":{},"text":"Put the reviewer account's login in AGENTS.md — without it the reviewer cannot be asked for a review. See docs/setup.md.","details":[]},)"
            R"({"code":"next-push","params":{"dir":"/r"},"text":"Push:","details":["git -C /r push origin main","qmr upload r","gh auth login"]},)"
            R"({"code":"only-commands","params":{},"text":"","details":["git push"]}]})");

  // Without a report the text is still said and nothing is kept.
  std::vector<Said> plain_said;
  InitOutput plain{keep_said(plain_said), nullptr, false, std::nullopt};
  say_and_record(plain, "  hello\n", "hello");
  record_next_item(plain, "1. x\n", "x");
  EXPECT_EQ(plain_said, (std::vector<Said>{{Said::To::Person, "  hello\n"}, {Said::To::Person, "1. x\n"}}));

  // Two trailing line feeds shrink to one, a missing one is added, and an empty text becomes a
  // single line feed, which is the blank line at the end.
  EXPECT_EQ(as_line("one\n\n") + as_line("two") + as_line(""), "one\ntwo\n\n");

  Params p{{"a", "1"}};
  // The first call replaces the value under an existing key, the second adds a new key.
  set_param(p, "a", "2");
  set_param(p, "b", "3");
  EXPECT_EQ(p, (Params{{"a", "2"}, {"b", "3"}}));
}

TEST(RunReport, RefusalsBeforeTheEngine) {
  std::ostringstream out, errs;
  const InitRefusal r{"qmr: no repository here", "no-repo", {{"dir", "/x"}}, 1};
  EXPECT_EQ(report_refusal(true, r, out, errs), 1);
  EXPECT_EQ(out.str(),
            R"({"refusal":{"code":"no-repo","params":{"dir":"/x"},"text":"no repository here","details":[],"step":null,"exit":1}})"
            "\n");
  // The prefix is kept for the person, while the JSON above has the same sentence without it.
  EXPECT_EQ(errs.str(), "qmr: no repository here\n");

  std::ostringstream out2, errs2;
  EXPECT_EQ(report_refusal(false, InitRefusal{"qmr: usage", std::nullopt, {}, 2}, out2, errs2), 2);
  // Without JSON asked for, standard output must stay empty, not even a line feed.
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(errs2.str(), "qmr: usage\n");

  std::ostringstream out3, errs3;
  // Status 0 sends the text to standard output, and the one line feed it brings is not doubled.
  EXPECT_EQ(print_exit_text(InitRefusal{"usage text\n", std::nullopt, {}, 0}, out3, errs3), 0);
  EXPECT_EQ(out3.str(), "usage text\n");
  EXPECT_EQ(errs3.str(), "");
  // Uses the same streams again: errs3 was still empty, so the text it now holds, with its added
  // line feed, comes from this call alone.
  EXPECT_EQ(print_exit_text(InitRefusal{"qmr init: refused", "x", {}, 22}, out3, errs3), 22);
  EXPECT_EQ(errs3.str(), "qmr init: refused\n");
}

TEST(RunReport, Prerequisites) {
  // In turn the cases show that `found` follows the fixed order and not that of the path, that an
  // empty QMR_YES is unset while QMR_NO_NETWORK=0 is set, that QMR_SELF wins over the executable's
  // own path, and that an empty QMR_SELF does not. The empty `search_path` in `want` is not
  // compared.
  struct Case {
    bool yes_given;
    std::map<std::string, std::string> env;
    Strings on_path;
    std::optional<std::string> exe;
    PrerequisiteCheck want;
  } cases[] = {
      {false, {}, {"tmux", "git"}, "/usr/bin/qmr", {"/usr/bin/qmr", {"git", "tmux"}, false, true, {}}},
      {false, {{"QMR_YES", ""}, {"QMR_NO_NETWORK", "0"}}, {}, std::nullopt, {"qmr", {}, false, false, {}}},
      {false, {{"QMR_YES", "1"}, {"QMR_SELF", "/opt/qmr"}}, {"gh", "git", "tmux"}, "/x", {"/opt/qmr", {"git", "gh", "tmux"}, true, true, {}}},
      {true, {{"QMR_SELF", ""}}, {}, "/x", {"/x", {}, true, true, {}}},
  };
  for (const auto& c : cases) {
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto on_path = [&](std::string_view tool) {
      return std::find(c.on_path.begin(), c.on_path.end(), tool) != c.on_path.end();
    };
    const PrerequisiteCheck got = check_prerequisites_from(c.yes_given, env, on_path, c.exe);
    EXPECT_EQ(got.self_program, c.want.self_program);
    EXPECT_EQ(got.found, c.want.found);
    EXPECT_EQ(got.yes, c.want.yes);
    EXPECT_EQ(got.network, c.want.network);
  }
  // Reads the real environment, where the value differs by machine, so only its being filled can
  // be checked.
  EXPECT_FALSE(check_prerequisites(false, env_var).self_program.empty());
}

TEST(RunReport, YesNoQuestions) {
  std::vector<Said> said;
  // Two lines for three questions: the first answer has blanks to trim, the second is only blanks,
  // and the third read meets the end of the input.
  std::istringstream answers("  n  \n   \n");
  InitOutput out{keep_said(said), &answers, false, std::nullopt};
  EXPECT_EQ(prompt_yes_no(out, "Commit AGENTS.md?", "y"), "n");
  EXPECT_EQ(prompt_yes_no(out, "Again?", "y"), "y");    // blank answer
  EXPECT_EQ(prompt_yes_no(out, "Closed?", "n"), "n");   // nothing left to read
  // Each question was said, also those that ended with the default, and went to Asked rather than
  // Person.
  EXPECT_EQ(said, (std::vector<Said>{{Said::To::Asked, "  Commit AGENTS.md? [y] "},
                                     {Said::To::Asked, "  Again? [y] "},
                                     {Said::To::Asked, "  Closed? [n] "}}));

  // With `yes` set the missing reader does not matter, and nothing may be said.
  std::vector<Said> none;
  InitOutput yes{keep_said(none), nullptr, true, std::nullopt};
  EXPECT_EQ(prompt_yes_no(yes, "Asked?", "n"), "n");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qmr
