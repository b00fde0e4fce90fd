// The set-up wizard's pieces: the flags of init, the outcome of a run, and the one run at a
// time.
#include "app/core/setup/setup_wizard.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "app/core/projects/project_identity.h"
#include "app/core/texts/i18n.h"

namespace qmr::app {
namespace {

// Each case runs push_value_flags and then push_choice_flags over one argument list. Blank entries
// and lines starting with # give no --tests flag, yet "#\tcomment" is refused, so the control
// character counts even in a comment line. Sections are ignored when AGENTS.md is skipped ("BAD"
// passes), while a present but empty list still gives --sections with an empty value. Outside a
// run the fingerprint is not looked at ("zz" passes); in a run 16 hex digits pass and 17 are
// refused.
TEST(SetupFlags, ValuesBecomeFlagsOrOneRefusal) {
  struct Case {
    SetupValues values;
    bool run;
    std::vector<std::string> flags;
    std::string refusal;
  } cases[] = {
      {{.tests = {" cargo test ", "", "   ", "# later", "make lint\r\n"}}, false,
       {"--tests", "cargo test", "--tests", "make lint"}, ""},
      {{.tests = {"#\tcomment"}}, false, {},
       "A test command must be one line of plain text \u2014 no line breaks, tabs or other control characters"},
      {{.trunk = " main ", .reviewer = ""}, false, {"--trunk", "main"}, ""},
      {{.provider = "Git"}, false, {}, "Unknown provider \"Git\""},
      {{.skip_agents_md = true, .provider = "git", .sections = std::vector<std::string>{"BAD"}}, false,
       {"--provider", "git"}, ""},
      {{.sections = std::vector<std::string>{"ci-checks", "-x"}}, false, {}, "A section id is not one quillmere gave"},
      {{.sections = std::vector<std::string>{}}, false, {"--sections", ""}, ""},
      {{.claude_md_line = "zz", .provider_line = true}, false, {}, ""},
      {{.claude_md_line = "00112233445566AF", .provider_line = true, .no_first_task = true}, true,
       {"--provider-line", "--no-first-task", "--claude-md-line", "00112233445566AF"}, ""},
      {{.claude_md_line = "0011223344556677a"}, true, {}, "The CLAUDE.md fingerprint is not one quillmere gave"},
  };
  // The second builder runs only when the first refused nothing, and it appends to the same list,
  // so flags of values come before flags of choices. After a refusal the list is not compared, as
  // it may already hold flags pushed before the bad value.
  for (const Case& c : cases) {
    qmr::Args flags;
    auto refused = push_value_flags(false, c.values, flags);
    if (!refused) refused = push_choice_flags(false, c.values, c.run, flags);
    EXPECT_EQ(refused.value_or(""), c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(flags, c.flags);
    }
  }
}

// The label goes in as English in both languages, and the German refusal swaps it for its own
// wording. A line break inside the value is refused here, whereas the one at the end of "make
// lint\r\n" above is dropped.
TEST(SetupWizard, RefusalsOfATargetOrAValueInBothLanguages) {
  struct Case {
    bool german;
    std::string got;
    std::string want;
  } cases[] = {
      {true, one_line_value(true, "a\nb", "The production boundary").error(),
       "Die Produktionsgrenze muss eine einzige Zeile reiner Text sein \u2013 ohne Zeilenumbr\u00fcche, Tabs "
       "oder andere Steuerzeichen"},
      {false, one_line_value(false, "a\tb", "Reviewer login").error(),
       "Reviewer login must be one line of plain text \u2014 no line breaks, tabs or other control characters"},
      {true, refuse_leading_dash(true, "-rf").value_or(""), "Der Projektname darf nicht mit \u201e-\u201c beginnen: \"-rf\""},
      {false, refuse_leading_dash(false, "-rf").value_or(""), "repository must not start with '-': \"-rf\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.german;
}

// Flattens the steps into one comparable string. A space follows every step, so expected strings
// end in a space, and an outcome without steps gives an empty string.
std::string steps_of(const SetupOutcome& o) {
  std::string s;
  for (const auto& step : o.steps) s += step.name + "=" + step.state + " ";
  return s;
}

// Exit codes 21, 23, 24 and 25 stand for a stop at AGENTS.md, the environment, the worktrees and
// the signing key. Steps before the stop are done and later ones not_run, but a skipped step stays
// skipped on either side of it, even when it is the one stopped at. With git as provider, labels
// and environment are skipped and a signing key step joins; exit 25 gives that same list although
// the values say github.
TEST(SetupOutcomes, StepsFollowTheExitAndTheProvider) {
  struct Case {
    ChildEnd end;
    SetupValues values;
    bool german;
    std::string kind;
    std::optional<std::string> stopped_at;
    std::optional<std::string> message;
    std::string steps;
  } cases[] = {
      {{true, 23}, {.provider = "github"}, true, "stopped", "Umgebung", "why",
       "AGENTS.md=done Labels=done Umgebung=stopped Worktrees=not_run "},
      {{true, 23}, {}, false, "stopped", "environment", "why",
       "AGENTS.md=done labels=done environment=stopped worktrees=not_run "},
      {{true, 24}, {.provider = "git"}, false, "stopped", "worktrees", "why",
       "AGENTS.md=done labels=skipped environment=skipped signing key=done worktrees=stopped "},
      {{true, 25}, {.provider = "github"}, false, "stopped", "signing key", "why",
       "AGENTS.md=done labels=skipped environment=skipped signing key=stopped worktrees=not_run "},
      {{true, 21}, {.skip_agents_md = true, .skip_worktrees = true}, false, "stopped", "AGENTS.md", "why",
       "AGENTS.md=skipped labels=not_run environment=not_run worktrees=skipped "},
      {{true, 0}, {}, false, "done", std::nullopt, std::nullopt, ""},
      {{true, 3}, {}, false, "nothing_to_do", std::nullopt, std::nullopt, ""},
      {{true, 1}, {}, false, "error", std::nullopt, "why", ""},
      {{false, 9}, {}, true, "error", std::nullopt, "why", ""},
  };
  // Every case is handed the message "why", which shows that done and nothing_to_do drop it while
  // stopped and error keep it.
  for (const Case& c : cases) {
    SetupOutcome o = setup_steps(c.end, std::string("why"), c.values, c.german);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.stopped_at, c.stopped_at);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(steps_of(o), c.steps);
  }
  // Without a message the text is made from how the child ended: the exit code, or a plain
  // "aborted" for a signal. A status of 128 + 9 = 137 counts as ended by signal 9, while 24 is an
  // ordinary exit code.
  EXPECT_EQ(setup_steps({true, 1}, std::nullopt, {}, false).message, "The setup failed (exit 1)");
  EXPECT_EQ(setup_steps({false, 9}, std::nullopt, {}, true).message, "Die Einrichtung wurde abgebrochen");
  EXPECT_EQ(child_end(128 + 9).exited, false);
  EXPECT_EQ(child_end(24).code, 24);
}

// Follows one report through to JSON. Details that are qmr commands go: "qmr init web" is dropped
// and "keep me" stays as an indented line, while "qmr role x" gives way to the reviewer line. Of
// the two lines in "why" only "the board is locked" is added below the sentence. The user and
// password in the address become ***, and the refusal's text does not show because the run exited
// with 0.
TEST(SetupOutcomes, ReportLinesAreWordedAndCommandsLeftOut) {
  const std::string report =
      R"({"outcome":"done","refusal":{"code":"nope","text":"refused","step":null,"exit":0},)"
      R"("results":[{"code":"skipped-github-steps","params":{},"text":"skipped","details":["qmr init web","keep me"]},)"
      R"({"code":"first-task-failed","params":{"why":"see docs/x.md\nthe board is locked"},"text":"no task"},)"
      R"({"code":"provider-line-added-untracked","params":{"name":"git"},"text":"added"}],)"
      R"("next":[{"code":"next-reviewer-login","params":{},"text":"set the reviewer","details":["qmr role x"]},)"
      R"({"code":"zzz","text":"push https://u:pw@h/r"}]})";
  SetupOutcome o = setup_outcome({true, 0}, report, "", {}, false);
  EXPECT_EQ(write_setup_outcome(o),
            R"({"kind":"done","stopped_at":null,"message":null,"steps":[],"results":[)" +
                json::quoted(setup_code_text(false, "skipped-github-steps", {}, "skipped") + "\n    keep me") +
                "," + json::quoted(setup_code_text(false, "first-task-failed", {{"why", "see docs/x.md\nthe board is locked"}}, "no task") +
                                   "\n    the board is locked") +
                "," + json::quoted(setup_code_text(false, "provider-line-added-untracked", {{"name", "git"}}, "added")) +
                R"(],"checklist":[{"text":)" +
                json::quoted(setup_code_text(false, "next-reviewer-login", {}, "set the reviewer")) +
                R"(,"details":["reviewer: <login>"]},{"text":"push https://***@h/r","details":[]}]})");

  // The provider's line is said once, in the worded line, in either language.
  for (bool german : {false, true}) {
    // The first and the last find landing on the same place means that the phrase is not repeated
    // within the line.
    SetupOutcome once = setup_outcome(
        {true, 0}, R"({"outcome":"done","results":[{"code":"skipped-github-steps","params":{},"text":"x"}],"next":[]})",
        "", {}, german);
    ASSERT_EQ(once.results.size(), 1u);
    EXPECT_EQ(once.results[0], setup_code_text(german, "skipped-github-steps", {}, "x")) << german;
    const std::string& line = once.results[0];
    EXPECT_EQ(line.find("provider: git"), line.rfind("provider: git")) << line;
  }

  // The blank first line of the error output is passed over, the "qmr: " prefix is cut, and the
  // usage line after it is left out.
  SetupOutcome usage = setup_outcome({true, 2}, "  ", "\nqmr: unknown flag --x\nusage", {}, false);
  EXPECT_EQ(usage.kind, "error");
  EXPECT_EQ(usage.message, "The setup refused the call: unknown flag --x");
  // Output that is not JSON is still taken as a result: its line is kept as it stands and one
  // checklist item is supplied. An empty JSON object with exit 1 has no text to offer, so the
  // message falls back to the exit code.
  SetupOutcome older = setup_outcome({true, 0}, "set up web\n", "", {}, false);
  EXPECT_EQ(older.results, std::vector<std::string>{"set up web"});
  ASSERT_EQ(older.checklist.size(), 1u);
  EXPECT_EQ(setup_outcome({true, 1}, "{}", "", {}, false).message, "The setup failed (exit 1)");
}

TEST(SetupOutcomes, ARunIsGivenInBothLanguagesAndAnOutcomeOfTheAppAsItIs) {
  const std::string report =
      R"({"outcome":"done","results":[{"code":"skipped-github-steps","params":{},"text":"skipped"}],)"
      R"("next":[{"code":"next-reviewer-login","params":{},"text":"set the reviewer"}]})";
  // The shown outcome is the German one, so the expected JSON is the German text with its closing
  // brace cut off, then the languages, then the brace again.
  WordedOutcome worded{setup_outcome({true, 0}, report, "", {}, true)};
  worded.languages.emplace(setup_outcome({true, 0}, report, "", {}, false), setup_outcome({true, 0}, report, "", {}, true));
  const std::string en = write_setup_outcome(worded.languages->first);
  const std::string de = write_setup_outcome(worded.languages->second);
  EXPECT_NE(en, de);
  EXPECT_EQ(write_worded_outcome(worded), de.substr(0, de.size() - 1) + R"(,"languages":{"en":)" + en + R"(,"de":)" + de + "}}");

  // The plain outcome turns into a WordedOutcome through the implicit constructor, which leaves
  // the languages unset, so nothing is appended.
  const SetupOutcome refused = already_running_outcome(false);
  EXPECT_EQ(write_worded_outcome(refused), write_setup_outcome(refused));
}

// The first barrier lets all eight threads try at nearly the same moment, and the second keeps
// every guard alive until each has tried. Both barriers must count exactly kThreads, or the
// threads would wait forever.
TEST(SetupGuardTest, OneRunAtATimeAcrossThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> winners{0};
  std::barrier start(kThreads);
  std::barrier taken(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto guard = SetupGuard::take();
      if (guard) winners++;
      taken.arrive_and_wait();  // the winner still holds it while every other thread tried
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);

  // Released on the way out, also when the holder leaves early; a failed take releases nothing.
  {
    // The flag is refused to another thread and to the holder's own thread alike. The second try
    // in a row shows that a failed take did not free it.
    auto first = SetupGuard::take();
    ASSERT_TRUE(first);
    std::thread other([] { EXPECT_FALSE(SetupGuard::take()); });
    other.join();
    EXPECT_FALSE(SetupGuard::take());
    EXPECT_FALSE(SetupGuard::take());
  }
  // Succeeds only because leaving the block destroyed the first guard; this temporary guard frees
  // the flag again at the end of the statement.
  EXPECT_TRUE(SetupGuard::take());
}

}  // namespace
}  // namespace qmr::app
