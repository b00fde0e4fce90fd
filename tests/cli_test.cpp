// The built qmr, run as a person or a program runs it: usage text, usage errors, the order
// in which the first words are matched, and refusals in both forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::Isolated;

// The usage text as a person sees it, byte for byte.
const std::string kUsage = R"USAGE(Usage:
  qmr init [repo] [flags]         set a project up, step by step
                                  (qmr init --help: flags for a
                                  non-interactive caller, e.g. a GUI —
                                  --trunk, --reviewer, --tests, --boundary,
                                  --yes, --no-*)
  qmr add [--check] [--author-name <n> --author-email <e>] [--json]
                                  make the folder you are in a project: a
                                  git repository if it is none, its first
                                  commit, and a link by name (--check: only
                                  say what is there)
  qmr upload <repo> [--json]      put the team's files (AGENTS.md, CLAUDE.md)
                                  online: the current branch to origin,
                                  fast-forward only, nothing else in it
  qmr <repo> <role> [suffix]      start a session in its own worktree
  qmr attach <repo>               re-attach to a repo's tmux session
  qmr status [owner] [--json [--since <time>]]
                                  show where work is waiting, across repos
                                  (qmr status --help: the JSON board)
  qmr list [repo] [--json]        show worktrees, their branch, size and state
                                  (--json: each member's state, for a program)
  qmr drop <repo> <name>          remove a worktree (refuses if it isn't safe)
  qmr restart <repo> <name>       hand over, replace the process, resume
  qmr restart <repo> <name> --fresh   replace without asking for a handover
  qmr restart --all               restart every running session
  qmr tell <repo> <name> <text>   type a message into a running member's
                                  window (several lines go as one paste)
  qmr supervise [--once | --every <seconds>]
                                  start, restart once and wake the members of
                                  projects whose AGENTS.md says 'supervise:
                                  yes' — every 60 s by default, in the
                                  foreground; nothing installs it
                                  (docs/limits.md, "No polling")
  qmr doctor [tool]               start a tool with a throwaway context and
                                  check whether its role arrived
  qmr doctor --fix                close what doctor reports as fixable in
                                  this project (a CLAUDE.md's @AGENTS.md line)
  qmr ready [--json]              is this machine ready: git, tmux, Claude
                                  Code and its sign-in (starts nothing)
  qmr claims <repo> [--json]      list refs/claims/* — who claimed what, how
                                  long ago, and whether it's past this
                                  project's claim-timeout-days
  qmr claim-release <repo> <N>    release and reclaim an orphaned claim
                                  (<N>, 'issue-N' or 'pr-N'); refuses unless
                                  it is actually past the threshold
  qmr task <command> […]          see and move this project's work, in words
                                  that name no service: list, show, new,
                                  state, note, claim, release, submit,
                                  verdict (qmr task --help; docs/tasks.md)
  qmr role <name>                 print a role's text (what a session in that
                                  role is started with)

Roles: developer, reviewer, maintainer

Environment:
  QMR_PROJECTS_DIR      the directory of project links, one entry per
                        project (default: quillmere's own, in your
                        application data — the one the app uses too)
  QMR_ROLES_DIR         a directory of role files that overrides the ones
                        built into qmr, one file at a time (default: none —
                        use the roles built into qmr)
  QMR_TOOL              which coding agent to launch (default: claude)
                        see docs/tools.md for the supported list, and how to
                        add one without editing this file
  QMR_TOOLS_FILE        the tools table (default: $XDG_CONFIG_HOME or
                        ~/.config)/quillmere/tools) — see docs/tools.md
  QMR_DOCTOR_TIMEOUT    seconds `qmr doctor` waits for a tool to answer
                        before giving up on it (default: 15)
  QMR_READY_TIMEOUT     seconds each `qmr ready` check may take before
                        it counts as unanswered (default: 10)
  QMR_OWNER             default GitHub owner for `qmr status`
  QMR_REVIEWER          login of the reviewer account, for `qmr status`
  QMR_TAB_COLOUR        iTerm2 tab colour by role (default: on, 0 to disable)
  QMR_HANDOFF_TIMEOUT   seconds to wait for a handover before `restart`
                        aborts (default: 60)
  QMR_SILENCE_SECONDS   seconds without output, at no CPU, before a member
                        holding work counts as hung (default: 600)
  QMR_STATE_DIR         where qmr keeps what it remembers outside a project —
                        credential records, the supervisor's memory and log
                        (default: $XDG_STATE_HOME or ~/.local/state)/quillmere)
  QMR_YES               answer every `qmr init` prompt with its default —
                        the env-var route through it; `qmr init --yes` is the
                        flag-driven route and additionally requires --boundary
                        (see `qmr init --help`)
  QMR_NO_NETWORK        `qmr init` skips the label and environment steps,
                        which otherwise call `gh`
  QMR_DRY_RUN           print what `qmr <repo> <role>` would launch instead
                        of launching it (any non-empty value). The worktree,
                        its branch and .agents/ are still created — only the
                        agent process is skipped
  QMR_ACTOR             a person's own name for an `qmr task` session
                        (default: $USER). Ignored in a worktree that has a
                        role in .agents/ROLE — a member is not whatever it
                        calls itself; which member it is comes from that
                        file and this machine's own name instead
  QMR_WORKTREE          set by `qmr <repo> <role>` and `qmr restart` on the
                        pane they open; `qmr task` refuses to act on a
                        different checkout while this is set, whether
                        reached with --repo or by cd. Unset, every command
                        behaves as it did before this existed
  QMR_CREDENTIAL        label of a keychain entry (quillmere-cred-<label>) to
                        put into the started agent's environment — never its
                        argv. A missing or unreadable entry aborts the start;
                        see docs/setup.md, "Named credentials for an agent"
)USAGE";

// The shared end of the message for a lone word that matches no command. It opens with a space
// because each row below puts the quoted word directly before it: "qmr: 'foo'" plus this text is
// the whole of stderr, newline included.
const std::string kNotACommand =
    " is not a command; starting a session needs a repository and a role\n";

// Help is a success: status 0, the text on stdout and nothing on stderr. A usage error prints the
// same text on stdout but adds a message on stderr and ends with 2, so scripts can tell the two
// apart.
TEST(Cli, HelpPrintsTheUsageTextWhateverFollows) {
  Isolated iso;
  // The four lines cover both spellings, help with a complete command after it, which must not
  // run, and help as the second word behind the refusal switch.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "task", "list"}, {"--refusals-json", "-h"}}) {
    const auto r = iso.qmr(args);
    EXPECT_EQ(r.code, 0) << args[0];
    // The comparison is exact, so a change to the program's help, even to its spacing or last
    // newline, needs the same change in kUsage.
    EXPECT_EQ(r.out, kUsage) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

// Each row runs the binary once, and the loop applies the same three checks to every row: status
// 2, the exact message on stderr, the full usage text on stdout. A new usage error needs only a
// new row.
TEST(Cli, UsageErrorsPrintMessageAndUsageAndExit2) {
  struct Case {
    // The words after the program name. The first row leaves this empty, so code that indexes it
    // has to check first.
    std::vector<std::string> args;
    // The whole of stderr, not a part of it: one extra warning line makes the row fail.
    std::string err;
  };
  // Long words are shortened in the message. Of these 50 characters the row expects the first 40
  // and a single ellipsis character, so ten are dropped.
  const std::string long_word(50, 'x');
  const Case cases[] = {
      {{}, "qmr: no command given\n"},
      {{"--refusals-json"}, "qmr: no command given\n"},
      {{""}, "qmr: no command given\n"},
      {{"foo"}, "qmr: 'foo'" + kNotACommand},
      // Command words are matched in their exact letter case.
      {{"Task"}, "qmr: 'Task'" + kNotACommand},
      {{long_word}, "qmr: '" + std::string(40, 'x') + "\u2026'" + kNotACommand},
      {{"it's\x1b\xff"}, "qmr: 'it\\'s\\u{1b}\ufffd'" + kNotACommand},
      // Only the first word switches refusals to JSON; a second one is a word like others.
      {{"--refusals-json", "--refusals-json"}, "qmr: '--refusals-json'" + kNotACommand},
      {{"", "developer"}, "qmr: no repository given\n"},
      {{"tell"}, "qmr: no repository given\n"},
      {{"tell", "", "n", "hi"}, "qmr: no repository given\n"},
      {{"tell", "r"}, "qmr: no worktree name given\n"},
      {{"tell", "r", "n"}, "qmr: no text given\n"},
      {{"tell", "r", "n", ""}, "qmr: no text given\n"},
      {{"role"}, "qmr: no role name given\n"},
      {{"role", "", "developer"}, "qmr: no role name given\n"},
      {{"attach"}, "qmr: no repository given\n"},
      {{"drop"}, "qmr: no repository given\n"},
      {{"drop", "--force"}, "qmr: no repository given\n"},
      {{"drop", "r"}, "qmr: no worktree name given\n"},
      {{"drop", "--force", "r", "--force"}, "qmr: no worktree name given\n"},
      {{"restart"}, "qmr: no repository given\n"},
      {{"restart", "--fresh", "r"}, "qmr: no worktree name given\n"},
      {{"restart", "r", ""}, "qmr: no worktree name given\n"},
      // A usage error is no refusal: plain text also under the JSON switch.
      {{"--refusals-json", "tell", "r"}, "qmr: no worktree name given\n"},
  };
  // One environment serves all the rows, so no row may rely on a fresh one or on what an earlier
  // row left behind.
  Isolated iso;
  for (const auto& c : cases) {
    const auto r = iso.qmr(c.args);
    // Taking args[0] of an empty vector is undefined behaviour, hence the check first. The label
    // shows just the first word, so the "tell" rows share one; the message printed by the stderr
    // check tells them apart.
    const std::string what = c.args.empty() ? "(none)" : c.args[0] + " …";
    // The checks are EXPECT, not ASSERT, so one wrong row does not hide the results of the rows
    // after it.
    EXPECT_EQ(r.code, 2) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // With EXPECT_EQ a mismatch would print the long usage text for every failing row. Comparing
    // inside EXPECT_TRUE keeps the report to one sentence.
    EXPECT_TRUE(r.out == kUsage) << what << ": the usage text differs";
  }
}

// Command lines that pass the dispatcher's checks reach a handler: whatever it answers,
// it is no usage error.
TEST(Cli, AcceptedCommandLinesReachTheirHandler) {
  // Several rows are close neighbours of the usage errors above. "Task" alone is an unknown
  // command, yet "Task developer" is a repository and a role, and further words do no harm.
  // "restart --all" needs no repository, and a flag may stand before or after the repository. A
  // first word that is not valid UTF-8 is accepted too. Every row needs at least two words,
  // because the failure messages read args[1].
  const std::vector<std::vector<std::string>> accepted = {
      {"drop", "--force", "r", "n"},
      {"restart", "--all"},
      {"restart", "r", "--all"},
      {"restart", "r", "--fresh", "n"},
      {"restart", "--fresh", "r", "n"},
      {"tell", "r", "n", "hello there"},
      {"role", "developer", "ignored"},
      {"attach", "r"},
      {"r", "developer"},
      {"Task", "developer", "two", "dropped"},
      {"\xff", "developer"},
  };
  Isolated iso;
  for (const auto& args : accepted) {
    const auto r = iso.qmr(args);
    // The test sets up no project called r, so handlers may well fail here. Any status but 2 will
    // do, since 2 is what a usage error ends with.
    EXPECT_NE(r.code, 2) << args[0] << " " << args[1];
    // "Usage:" opens kUsage, so this also catches usage text printed together with some other
    // status.
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << args[0] << " " << args[1];
  }
}

// The last argument is the text fed to the command's input. Input that is not JSON and an object
// without any fields must both end in 0; only the status is checked, not what is printed.
TEST(Cli, GuardAlwaysExitsZero) {
  Isolated iso;
  EXPECT_EQ(iso.qmr({"guard"}, {}, std::string("not json")).code, 0);
  EXPECT_EQ(iso.qmr({"guard", "--prompted"}, {}, std::string("{}")).code, 0);
}

// "attach" with one word passes the dispatcher, as the accepted lines above show, so this status
// comes from the handler itself. It has to be 1, apart from the 2 of a usage error.
TEST(Cli, AttachThatReturnsExitsOne) {
  Isolated iso;
  EXPECT_EQ(iso.qmr({"attach", "no-such-project"}).code, 1);
}

// The switch must be taken off before this word is compared; otherwise the line would fall through
// to the ordinary commands and end as a usage error.
TEST(Cli, CredentialExecIsMatchedAfterTheRefusalSwitch) {
  Isolated iso;
  const auto r = iso.qmr({"--refusals-json", "credential-exec"});
  // Without a label the command cannot succeed. The exact status for that case is fixed in the
  // credential-exec tests, so nonzero is enough here.
  EXPECT_NE(r.code, 0);
  // This is the check that decides. A message about an unknown command would also quote
  // "credential-exec" and end nonzero, but it would come with the usage text on stdout.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("credential-exec"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qmr
