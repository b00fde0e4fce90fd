// qmr doctor against a fake agent tool (and a fake gh) first on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::commit_file;
using testing::git_in;
using testing::git_text;
using testing::init_repo;
using testing::install_fake;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

// Runs `qmr doctor` and compares its whole output, built here from one block per tool and, inside
// a repository, a project block. Environment variables passed through doctor() steer how the fake
// tool behaves, while its log and the scratch folders show what was started and what was left
// behind. Tests of the project part build a repository first and run doctor inside it. This note
// follows claude's block whether or not the role arrived.
const std::string kNote =
    "  note: members run with an allowlist in dontAsk mode; for unattended or parallel runs "
    "Anthropic's plan limits \"assume ordinary, individual usage\" \u2014 an API key from the "
    "Console is the dependable choice.\n";
const std::string kArrived = "claude:\n  role arrived\n" + kNote;
// The fixture installs no codex, so this block appears in every run that names no tool. Such a run
// ends with 1 even when claude's role arrived.
const std::string kCodexMissing =
    "codex:\n"
    "  human: not installed (codex not on PATH)\n"
    "  action: install codex, or put its directory on PATH, then run: qmr doctor codex\n";

// The default working folder is a plain directory and not a repository, so runs there print no
// project block.
class DoctorCli : public ::testing::Test {
 protected:
  DoctorCli() {
    install_fake(iso_, "fake-claude", "claude");
    make_dirs(work_);
  }

  RunResult doctor(const std::vector<std::string>& args, const EnvChanges& extra = {},
                   const std::optional<std::string>& cwd = {}) {
    // Defaults come first and the caller's entries after them. The cut-off test relies on the
    // later QMR_DOCTOR_TIMEOUT winning: it passes 1 and expects "no response in 1s", not 15.
    EnvChanges env{{"QMR_DOCTOR_TIMEOUT", "15"}, {"FAKE_CLAUDE_LOG", iso_.path("claude.log")}};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> words{"doctor"};
    words.insert(words.end(), args.begin(), args.end());
    return iso_.qmr(words, cwd.value_or(work_), std::nullopt, env);
  }

  std::string log() {
    // The log file exists only once the fake has been started, so an empty string means that no
    // tool ran.
    if (!std::filesystem::exists(iso_.path("claude.log"))) return "";
    return read_file(iso_.path("claude.log"));
  }

  // Scratch folders left in the temporary folder.
  std::size_t scratch_left() {
    std::size_t n = 0;
    // The iterator throws if the folder is missing, and it looks at the top level only, which is
    // where the scratch folders are expected.
    for (const auto& e : std::filesystem::directory_iterator(iso_.path("tmp"))) {
      if (e.path().filename().string().starts_with("qmr-doctor-")) ++n;
    }
    return n;
  }

  // A repository with AGENTS.md and a CLAUDE.md that does not import it, on GitHub.
  std::string project() {
    const std::string repo = iso_.path("proj");
    make_dirs(repo);
    init_repo(iso_, repo);
    commit_file(iso_, repo, "AGENTS.md", "# Agents\n", "agents");
    commit_file(iso_, repo, "CLAUDE.md", "# Claude notes\n", "claude");
    // The owner and name in this address are what the gh call must carry later, as "-R acme/proj".
    git_in(iso_, repo, {"remote", "add", "origin", "https://github.com/acme/proj.git"});
    return repo;
  }

  // Must stay above work_: members are initialised in the order they are declared, and work_ calls
  // iso_.path().
  Isolated iso_;
  std::string work_ = iso_.path("work");
};

TEST_F(DoctorCli, ARoleThatArrivesAndAToolThatIsMissing) {
  const RunResult r = doctor({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kArrived + kCodexMissing);
  EXPECT_EQ(r.err, "");

  // Started the way a member is, in a private scratch folder that is gone afterwards.
  const std::regex started("--append-system-prompt-file (" + iso_.path("tmp") +
                           "/qmr-doctor-claude-[0-9]+-0-[A-Za-z0-9]{6})/context\\.md \\| (.*) \\| 700\n");
  std::smatch m;
  // The match results point into this string, so it has to be a named variable that lives as long
  // as m. A temporary returned by log() would not do, and regex_match rejects one.
  const std::string calls = log();
  // regex_match has to cover the whole log, so a second start of the fake would fail here as well.
  ASSERT_TRUE(std::regex_match(calls, m, started)) << calls;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(scratch_left(), 0u);
}

TEST_F(DoctorCli, OneToolOnlyAndWhatCountsAsArriving) {
  const std::string repo = project();  // the project part is skipped with a tool named
  // The repository has a finding of its own, and codex is missing, yet neither is reported once a
  // tool is named. The second word changes nothing.
  const RunResult silent = doctor({"claude", "ignored"}, {{"FAKE_CLAUDE_MODE", "silent"}}, repo);
  EXPECT_EQ(silent.code, 1);
  // Exit status 0 from the tool is not enough: without the marker in its answer, the role counts
  // as not arrived.
  EXPECT_EQ(silent.out,
            "claude:\n"
            "  human: started (exit 0) but the role never arrived\n"
            "  action: check claude's built-in launch line in src/session/tools \u2014 or override "
            "it with a line in your tools file: {context} must reach the option that takes a "
            "system prompt from a file \u2014 see docs/tools.md\n" +
                kNote);

  // The marker counts whatever the exit status.
  const RunResult marker = doctor({"claude"}, {{"FAKE_CLAUDE_EXIT", "3"}}, repo);
  // Here the tool itself ends with 3 and doctor still reports success. With only claude checked,
  // the missing codex does not turn the result into 1.
  EXPECT_EQ(marker.code, 0);
  EXPECT_EQ(marker.out, kArrived);
}

TEST_F(DoctorCli, AToolThatNeverAnswersIsCutOff) {
  // A steady clock cannot jump when the system time is changed, so the measured span is reliable.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = doctor({"claude"}, {{"FAKE_CLAUDE_MODE", "hang"}, {"QMR_DOCTOR_TIMEOUT", "1"}});
  // Ten seconds leaves ample room for the 1 s limit, yet stays below the fixture's default of 15,
  // so ignoring the override would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "claude:\n"
            "  human: could not confirm automatically \u2014 no response in 1s\n"
            "  action: start it in a real session (QMR_TOOL=claude qmr <repo> <role>) and check "
            "it names its role; or allow more time: QMR_DOCTOR_TIMEOUT=60 qmr doctor claude\n" +
                kNote);
  // The folder must be removed after a cut-off too, not just after a normal end.
  EXPECT_EQ(scratch_left(), 0u);
}

TEST_F(DoctorCli, UnknownToolChecksNothing) {
  const RunResult r = doctor({"nosuch"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmr: no launch command known for tool 'nosuch' \u2014 see docs/tools.md\n");
  // The refusal comes before anything is started.
  EXPECT_EQ(log(), "");
}

TEST_F(DoctorCli, ToolsFileRowsReplaceBuiltInLines) {
  install_fake(iso_, "fake-claude", "mytool");
  const std::string file = iso_.path("tools");
  write_file(file,
             "# my tools\n"
             "short line\n"
             "claude claude --append-system-prompt-file {context} verified:2026-01-01\n"
             "mytool mytool --system {context} unverified\n"
             "  mytool mytool --again {context} unverified\n"
             "codex codex --prompt-file {context} unverified\n");
  const RunResult r = doctor({}, {{"FAKE_CLAUDE_MODE", "silent"}});
  EXPECT_EQ(r.code, 1);
  const std::string tail =
      ": {context} must reach the option that takes a system prompt from a file \u2014 see "
      "docs/tools.md\n";
  // Built-in tools keep their places, and a tool known only from the file comes after them. The
  // note stays with claude and is not printed for mytool.
  EXPECT_EQ(r.out,
            "claude:\n"
            "  human: started (exit 0) but the role never arrived\n"
            "  action: check claude's line in your tools file" + tail + kNote + kCodexMissing +
                "mytool:\n"
                "  human: started (exit 0) but the role never arrived\n"
                "  action: check mytool's line in your tools file" + tail);
  EXPECT_EQ(r.err, "qmr: " + file +
                       ":2: too few fields (need name, command with {context}, status) \u2014 "
                       "skipping\n");
  // The leading newline means this start was not the first one logged; claude's came before it.
  EXPECT_NE(log().find("\n--system " + iso_.path("tmp") + "/qmr-doctor-mytool-"), std::string::npos)
      << log();
}

// The tools before the bad row are still checked. For mytool just the heading is printed, then the
// reason goes to stderr and nothing is started, since the tool could not receive its role.
TEST_F(DoctorCli, ARowWithoutContextStopsTheChecks) {
  const std::string file = iso_.path("tools");
  write_file(file, "mytool mytool --flag unverified\n");
  const RunResult r = doctor({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kArrived + kCodexMissing + "mytool:\n");
  EXPECT_EQ(r.err, "qmr: " + file +
                       ":1: 'mytool' has no {context} in its launch command \u2014 it would start "
                       "and never receive its role. Fix the line (see docs/tools.md) or remove "
                       "it.\n");
  EXPECT_EQ(scratch_left(), 0u);
}

// The steps share one repository and build on each other: findings are reported first, then fixed,
// and then found to be gone. Changing their order changes what each run should print.
TEST_F(DoctorCli, ProjectFindingsAndFix) {
  const std::string repo = project();
  install_fake(iso_, "fake-gh", "gh");
  // The fake gh is given this file as its output, so rewriting it changes the labels doctor sees.
  // "Ready" with a capital is still recognised as the old label.
  write_file(iso_.path("labels"), "Ready\nbug\n");
  const EnvChanges gh{{"FAKE_GH_OUT", iso_.path("labels")}, {"FAKE_GH_LOG", iso_.path("gh.log")}};
  const std::string claude_md_finding =
      "  fixable: CLAUDE.md has no line @AGENTS.md, so Claude Code never reads this project's "
      "AGENTS.md\n"
      "  action: run `qmr doctor --fix` \u2014 it adds the line at the top and commits it if the "
      "file had no other changes\n";

  const RunResult before = doctor({}, gh, repo);
  EXPECT_EQ(before.code, 1);
  EXPECT_EQ(before.out,
            kArrived + kCodexMissing +
                "project:\n"
                "  human: a person's markings here are labelled the old way: 'ready' is read as "
                "'released', and 'report-wanted' has no label at all\n"
                "  action: create the 'released' and 'report-wanted' labels and put them on by "
                "hand from now on, or leave it \u2014 'ready' goes on being read as 'released'. "
                "Either way, decide once: two spellings for one marking outlive whoever chose "
                "them\n" +
                claude_md_finding);
  // Checked right after the first run, because the next run calls gh again. Comparing the whole
  // file also shows that the labels were asked for exactly once.
  EXPECT_EQ(read_file(iso_.path("gh.log")),
            "label list -R acme/proj --limit 100 --json name --jq .[].name\n");

  // A label spelled released in any case means the new way is in use.
  write_file(iso_.path("labels"), "Ready\nRELEASED\n");
  // "Ready" is still in the list, but the other label is enough to drop that finding. The one
  // about CLAUDE.md stays.
  EXPECT_EQ(doctor({}, gh, repo).out, kArrived + kCodexMissing + "project:\n" + claude_md_finding);

  // An extra word is a usage error, so it ends with 2 instead of the 1 used for findings. The fix
  // after it still has its line to add, which shows that this run changed nothing.
  const RunResult extra = doctor({"--fix", "now"}, {}, repo);
  EXPECT_EQ(extra.code, 2);
  EXPECT_EQ(extra.err, "qmr: --fix takes nothing after it\n");

  // The trailing slash checks that the folder is recognised in that spelling too. With --fix only
  // the project block is printed, and no tool is checked.
  const RunResult fixed = doctor({"--fix"}, {}, repo + "/");
  EXPECT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_EQ(fixed.out,
            "project:\n  fixed: added @AGENTS.md as the first line of CLAUDE.md and committed it\n");
  EXPECT_EQ(read_file(repo + "/CLAUDE.md"), "@AGENTS.md\n# Claude notes\n");
  // The subject of the newest commit shows that the change was really committed, not just written.
  EXPECT_EQ(git_text(iso_, repo, {"log", "-1", "--format=%s"}), "Import AGENTS.md from CLAUDE.md (qmr)");

  // A second run must not add the line twice; it reports that there is nothing to do and still
  // counts as success.
  const RunResult again = doctor({"--fix"}, {}, repo);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "project:\n  nothing to fix\n");

  // No folder is passed, so this runs in work_, which is not a repository.
  const RunResult outside = doctor({"--fix"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err,
            "qmr doctor --fix: not inside a project \u2014 run it in the project's folder\n");
}

TEST_F(DoctorCli, FixLeavesALinkedClaudeMdToAPerson) {
  const std::string repo = iso_.path("linked");
  make_dirs(repo);
  init_repo(iso_, repo);
  write_file(repo + "/AGENTS.md", "# Agents\n");
  write_file(iso_.path("shared-claude.md"), "# shared\n");
  // ASSERT, because without the link there would be no CLAUDE.md and the checks below would test
  // something else.
  ASSERT_EQ(symlink(iso_.path("shared-claude.md").c_str(), (repo + "/CLAUDE.md").c_str()), 0);

  const RunResult r = doctor({"--fix"}, {}, repo);
  // A finding that is left to a person still ends with 1, so a caller can see that the project
  // needs attention.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "project:\n"
            "  nothing qmr can fix here \u2014 for a person:\n"
            "  human: CLAUDE.md is a link; add @AGENTS.md where it points\n"
            "  action: qmr does not write this file \u2014 change it yourself, then run `qmr "
            "doctor` again\n");
  // The link leads out of the repository. Unchanged content here shows that nothing was written
  // through it.
  EXPECT_EQ(read_file(iso_.path("shared-claude.md")), "# shared\n");
}

}  // namespace
}  // namespace qmr
