/*
 * Turns the command line into one handler call and one exit status. cli_main gathers the arguments
 * and the context, dispatch_command takes off the leading switch and looks the first word up in
 * kCommands, and start_or_refuse gets whatever matched no row. The usage text is put together from
 * the same table, so one row gives a command both its handler and its help. The small run_
 * functions stand between table and handlers: they check arguments, cut the words to what the
 * handler expects and turn its answer into an exit status. The words are passed by value and moved
 * along, so each step owns them and must finish its checks before handing them on.
 */
#include "core/cli.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/coded.h"
#include "core/context.h"
#include "core/handlers.h"
#include "core/parallel.h"
#include "core/sys/runner.h"
#include "core/sys/console.h"
#include "core/text.h"

namespace qmr {

namespace {

// The usage text after the commands' lines (see kCommands).
constexpr std::string_view kUsageEnd = R"USAGE(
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

// Words after the first one.
Words rest(Words words) {
  // Needs at least one word, as erasing from an empty vector is undefined. The callers here keep
  // to that, since they run after words[0] was matched.
  words.erase(words.begin());
  return words;
}

// The command word's handler. The checks of this table are the dispatcher's own; what a
// handler gets and what its answer becomes differs from row to row.
using Handler = ExitStatus (*)(const Context& ctx, Words words);

// Checks from left to right, so the message names the first gap: `qmr tell site "" hi` answers
// that no worktree name is given. cmd_tell gets all the words, "tell" included, so its positions
// are the same as here.
ExitStatus run_tell(const Context& ctx, Words words) {
  // An empty argument counts as missing. The size is compared first, which keeps words[i] inside
  // the vector.
  auto missing = [&](std::size_t i) { return words.size() <= i || words[i].empty(); };
  if (missing(1)) return print_usage_error("qmr: no repository given");
  if (missing(2)) return print_usage_error("qmr: no worktree name given");
  if (missing(3)) return print_usage_error("qmr: no text given");
  return cmd_tell(ctx, std::move(words));
}

// Only the name is passed on; words after it are dropped without a message, so `qmr role developer
// x` does the same as `qmr role developer`.
ExitStatus run_role(const Context& ctx, Words words) {
  if (words.size() < 2 || words[1].empty()) return print_usage_error("qmr: no role name given");
  return cmd_role(ctx, std::move(words[1]));
}

// Hands on the repository alone, without any words after it.
ExitStatus run_attach(const Context& ctx, Words words) {
  if (words.size() < 2 || words[1].empty()) return print_usage_error("qmr: no repository given");
  // A successful attach never comes back.
  cmd_attach(ctx, std::move(words[1]));
  return kExitFailed;
}

ExitStatus run_drop(const Context& ctx, Words words) {
  Words after = rest(std::move(words));
  // The parse is made only for its error, so that bad arguments end in the usage text; cmd_drop
  // gets the words themselves and not the parsed result. It has to come before the move below,
  // which empties `after`.
  if (auto checked = parse_drop_args(after); !checked) {
    return print_usage_error(checked.error().message);
  }
  return cmd_drop(ctx, std::move(after));
}

ExitStatus run_restart(const Context& ctx, Words words) {
  // A copy, unlike in run_drop: the check wants the words after "restart", but cmd_restart wants
  // them all, so `words` must stay whole until then.
  Words after(words.begin() + 1, words.end());
  if (auto checked = parse_restart_args(after); !checked) {
    return print_usage_error(checked.error().message);
  }
  return cmd_restart(ctx, std::move(words));
}

// cmd_init answers on two levels. An error means the arguments were wrong and becomes a usage
// error; a value is already the exit status and goes out unchanged, whether it stands for success
// or not.
ExitStatus run_init(const Context& ctx, Words words) {
  auto answer = cmd_init(ctx, rest(std::move(words)));
  if (!answer) return print_usage_error(answer.error().message);
  return answer.value();
}

ExitStatus run_guard(const Context& ctx, Words words) {
  // The hook must never fail the agent's tool call by its exit status.
  guard_command(ctx, rest(std::move(words)));
  return kExitOk;
}

// Prints the same text as print_usage_error, but as the answer to a request: nothing on standard
// error, and kExitOk. Words after the flag are ignored.
ExitStatus run_help(const Context&, Words) {
  sys::write_out(usage_text());
  return kExitOk;
}

// Fits a handler that wants only its arguments to the table, whose rows get the command word too:
// `qmr list site --json` reaches cmd_list as "site", "--json". The handler is a template argument,
// so each use is a plain function whose address can stand in a constexpr table; a lambda with a
// capture could not.
template <Handler Run>
ExitStatus words_after(const Context& ctx, Words words) {
  return Run(ctx, rest(std::move(words)));
}

// The texts are views of string literals, so a row owns nothing and the table can be a
// compile-time constant.
struct CommandRow {
  std::string_view word;      // empty: the member start, which is not matched by a word
  std::string_view synopsis;  // its lines of the usage text; empty: not listed
  // Null in the member start's row, which is there for its usage lines only; whoever walks the
  // table to call a handler must test for it.
  Handler run;                // gets all the words, the command word included
};

// One row per command, in the order the usage text lists them. The member start has no
// word of its own (any other first word starts one); the last rows are not listed.
constexpr CommandRow kCommands[] = {
    {"init",
     R"USAGE(  qmr init [repo] [flags]         set a project up, step by step
                                  (qmr init --help: flags for a
                                  non-interactive caller, e.g. a GUI —
                                  --trunk, --reviewer, --tests, --boundary,
                                  --yes, --no-*)
)USAGE",
     run_init},
    {"add",
     R"USAGE(  qmr add [--check] [--author-name <n> --author-email <e>] [--json]
                                  make the folder you are in a project: a
                                  git repository if it is none, its first
                                  commit, and a link by name (--check: only
                                  say what is there)
)USAGE",
     words_after<cmd_add>},
    {"upload",
     R"USAGE(  qmr upload <repo> [--json]      put the team's files (AGENTS.md, CLAUDE.md)
                                  online: the current branch to origin,
                                  fast-forward only, nothing else in it
)USAGE",
     words_after<cmd_upload>},
    {"",
     R"USAGE(  qmr <repo> <role> [suffix]      start a session in its own worktree
)USAGE",
     nullptr},
    {"attach",
     R"USAGE(  qmr attach <repo>               re-attach to a repo's tmux session
)USAGE",
     run_attach},
    {"status",
     R"USAGE(  qmr status [owner] [--json [--since <time>]]
                                  show where work is waiting, across repos
                                  (qmr status --help: the JSON board)
)USAGE",
     words_after<cmd_status>},
    {"list",
     R"USAGE(  qmr list [repo] [--json]        show worktrees, their branch, size and state
                                  (--json: each member's state, for a program)
)USAGE",
     words_after<cmd_list>},
    {"drop",
     R"USAGE(  qmr drop <repo> <name>          remove a worktree (refuses if it isn't safe)
)USAGE",
     run_drop},
    {"restart",
     R"USAGE(  qmr restart <repo> <name>       hand over, replace the process, resume
  qmr restart <repo> <name> --fresh   replace without asking for a handover
  qmr restart --all               restart every running session
)USAGE",
     run_restart},
    {"tell",
     R"USAGE(  qmr tell <repo> <name> <text>   type a message into a running member's
                                  window (several lines go as one paste)
)USAGE",
     run_tell},
    {"supervise",
     R"USAGE(  qmr supervise [--once | --every <seconds>]
                                  start, restart once and wake the members of
                                  projects whose AGENTS.md says 'supervise:
                                  yes' — every 60 s by default, in the
                                  foreground; nothing installs it
                                  (docs/limits.md, "No polling")
)USAGE",
     words_after<cmd_supervise>},
    {"doctor",
     R"USAGE(  qmr doctor [tool]               start a tool with a throwaway context and
                                  check whether its role arrived
  qmr doctor --fix                close what doctor reports as fixable in
                                  this project (a CLAUDE.md's @AGENTS.md line)
)USAGE",
     words_after<cmd_doctor>},
    {"ready",
     R"USAGE(  qmr ready [--json]              is this machine ready: git, tmux, Claude
                                  Code and its sign-in (starts nothing)
)USAGE",
     words_after<cmd_ready>},
    {"claims",
     R"USAGE(  qmr claims <repo> [--json]      list refs/claims/* — who claimed what, how
                                  long ago, and whether it's past this
                                  project's claim-timeout-days
)USAGE",
     words_after<claims_command>},
    {"claim-release",
     R"USAGE(  qmr claim-release <repo> <N>    release and reclaim an orphaned claim
                                  (<N>, 'issue-N' or 'pr-N'); refuses unless
                                  it is actually past the threshold
)USAGE",
     words_after<claim_release_command>},
    {"task",
     R"USAGE(  qmr task <command> […]          see and move this project's work, in words
                                  that name no service: list, show, new,
                                  state, note, claim, release, submit,
                                  verdict (qmr task --help; docs/tasks.md)
)USAGE",
     words_after<task_command>},
    {"role",
     R"USAGE(  qmr role <name>                 print a role's text (what a session in that
                                  role is started with)
)USAGE",
     run_role},
    {"-h", {}, run_help},
    {"--help", {}, run_help},
    {"guard", {}, run_guard},
};

// A first word that names no command: a member to start, or a usage error.
ExitStatus start_or_refuse(const Context& ctx, Words words) {
  // A single word cannot start a member, so it is taken for a mistyped command: `qmr stauts` is
  // refused here. With a second word, as in `qmr stauts x`, it passes as repository "stauts" and
  // role "x", and start_member has to judge it.
  if (words.size() == 1) {
    if (words[0].empty()) return print_usage_error("qmr: no command given");
    // An argument may hold any bytes, so it is made valid UTF-8 before it goes into a message.
    return print_usage_error("qmr: " + quote_value(text::lossy_utf8(words[0]), 40) +
                             " is not a command; starting a session needs a repository and a role");
  }
  // Only the repository is checked here; an empty role goes on to start_member as it is.
  if (words[0].empty()) return print_usage_error("qmr: no repository given");
  // A missing suffix and an empty one look the same to start_member. Words after the third are not
  // passed on.
  std::string suffix = words.size() > 2 ? text::lossy_utf8(words[2]) : std::string();
  return start_member(ctx, text::lossy_utf8(words[0]), text::lossy_utf8(words[1]),
                      std::move(suffix));
}

}  // namespace

// The view stays valid until the process ends, because the string behind it is static and not
// changed after it is built.
std::string_view usage_text() {
  // Put together on first use: the guard, started on every tool call, never prints it.
  static const std::string text = [] {
    std::string all = "Usage:\n";
    // Nothing is put between the rows, so each synopsis must end with its own line feed, or the
    // next command would continue its last line. Unlisted rows are empty and add nothing.
    for (const auto& row : kCommands) all += row.synopsis;
    // Begins with a line feed, which makes the blank line after the commands, and ends with one,
    // as the header promises.
    all += kUsageEnd;
    return all;
  }();
  return text;
}

// Answers the status instead of ending the process, so a check can print and leave in a single
// return statement. With the message on standard error and the long text on standard output, a
// caller that keeps the streams apart can read the reason alone.
ExitStatus print_usage_error(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  sys::write_err(line);
  sys::write_out(usage_text());
  return kExitUsage;
}

ExitStatus dispatch_command(const Context& ctx, Words words) {
  // Must come first: everything below reads words[0].
  if (words.empty()) return print_usage_error("qmr: no command given");
  // Recognised in first place only. In `qmr list --refusals-json` it is an ordinary argument and
  // goes to cmd_list.
  if (words[0] == "--refusals-json") {
    words.erase(words.begin());
    // Set before any handler is picked, so that it already holds when the handler refuses
    // something.
    set_refusals_as_json(true);
    // The switch may have been the only word. Without this second test, words[0] below would read
    // from an empty vector.
    if (words.empty()) return print_usage_error("qmr: no command given");
  }
  // Matched before every other word: the member start wraps the agent's launch in it.
  if (words[0] == "credential-exec") {
    cmd_credential_exec(ctx, rest(std::move(words)));
    return kExitOk;
  }
  // Byte comparison: a word that is not UTF-8 can equal no command word.
  for (const auto& row : kCommands) {
    // The member start's row has an empty word, so in `qmr "" developer` the first word equals it.
    // The null test passes over that row instead of calling a null pointer, and start_or_refuse
    // then reports the missing repository. Moving the words inside the loop is fine because the
    // call returns at once and no later row is compared.
    if (row.run != nullptr && words[0] == row.word) return row.run(ctx, std::move(words));
  }
  // Command words win over repositories of the same name: `qmr status reviewer` runs status and
  // does not start a reviewer in a repository called "status".
  return start_or_refuse(ctx, std::move(words));
}

int cli_main(int argc, char** argv) {
  // Writing to a child that closed its input is that run's error, not the end of qmr.
  ignore_sigpipe();
  share_one_allocator_arena();
  Words words;
  // Starts at 1 to leave out the program's own path. Without arguments the list stays empty, and
  // dispatch_command turns that into a usage error.
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  const Environment env = Environment::of_process();
  // Both `env` and `ctx` live until dispatch_command has answered, so a handler may use the
  // reference it gets for as long as its call lasts.
  const Context ctx{system_runner(), env};
  return dispatch_command(ctx, std::move(words));
}

}  // namespace qmr
