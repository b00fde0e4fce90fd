/*
 * Replaces the agent running in a member's tmux window with a new one, for one member or for every
 * running session. cmd_restart reads the words, gathers one RestartSettings and calls
 * restart_member, directly or through restart_all. restart_member loops: decide_restart names a
 * step from the facts in RestartSeen, and carry_out does it and records the result there, until
 * the step is Refuse or Restart. On Restart, start_successor writes the context and agent
 * settings, builds the launch command and respawns the pane. The credential is settled before the
 * member is asked to hand over, so a missing one is refused while the old agent is still
 * undisturbed.
 */
#include "core/session/restart.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <limits>

#include "core/coded.h"
#include "core/context.h"
#include "core/credentials.h"
#include "core/handlers.h"
#include "core/session/files.h"
#include "core/session/member_state.h"
#include "core/session/member_words.h"
#include "core/session/restart_decide.h"
#include "core/session/roles.h"
#include "core/session/settings.h"
#include "core/session/state.h"
#include "core/session/tell.h"
#include "core/session/tmux.h"
#include "core/session/tools.h"
#include "core/session/worktree.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/sys/git.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

// Seconds. The `timeout = 60` initialisers in RestartSettings and RestartSeen repeat this figure,
// but both are overwritten with what handoff_timeout gives before a decision is made.
constexpr uint64_t kDefaultTimeout = 60;
// The file named here has to be the one carry_out reads at LookForHandover; a member told to write
// elsewhere would run into the timeout.
constexpr std::string_view kHandoverAsk =
    "Please hand over now: write .agents/handoff.md as described in your instructions, then "
    "exit.";

// Prints and hands back the failing status, so a command can leave with `return refuse(...)`.
ExitStatus refuse(const Refusal& refusal) {
  print_refusal(refusal);
  return kExitFailed;
}

// For messages without a code of their own: adds the "qmr: " prefix and uses the general code
// "refused".
void refuse_plain(std::string_view message) {
  print_refusal(make_refusal("qmr: " + std::string(message), "refused"));
}

// A text file that is UTF-8 and not empty.
std::optional<std::string> readable_text(const std::string& path) {
  // Unreadable, empty and non-UTF-8 files look the same to the caller: nothing there. A handoff.md
  // that was just created and is still empty therefore counts as not handed over yet, and the
  // waiting goes on.
  auto bytes = sys::read_bounded(path, sys::kTextFileLimit);
  if (!bytes || bytes->empty() || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// One second, even when a signal cuts the sleep short.
void sleep_one_second() {
  // When interrupted, nanosleep writes the time still to go back into `left`, so a signal after
  // 0.3 s makes the next round sleep the remaining 0.7 s, not a whole second again. An error other
  // than EINTR ends the loop.
  timespec left{1, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool has_regular_file(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symlink gives false even when it points at a regular
  // file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the nth word, counted from 0, among those that differ from `skip`, so the flag may stand
// anywhere: for "app --fresh developer" index 0 gives "app" and index 1 "developer". Empty when
// there are too few words.
std::string first_word_not(const Words& words, std::string_view skip, std::size_t nth) {
  std::size_t seen = 0;
  for (const auto& w : words) {
    if (w == skip) continue;
    if (seen++ == nth) return text::lossy_utf8(w);
  }
  return {};
}

// Runner, environment, keychain and context are held by reference, so they have to outlive the
// result; cmd_restart declares its keychain before the settings for that reason to hold.
std::optional<RestartSettings> settings_for(const Context& ctx, const Keychain& keychain) {
  const Environment& env = ctx.env;
  return RestartSettings{ctx.runner,
                         env,
                         keychain,
                         credentials_dir(env),
                         roles_dir(env),
                         handoff_timeout(env.get("QMR_HANDOFF_TIMEOUT")),
                         read_tools_file(tools_file_path_from(env.reader())),
                         tool_name(env),
                         ctx};
}

// A member that is not restarted does not end the run; it is counted as skipped, and one skip is
// enough to make the status a failure. With no running sessions it prints zeros and succeeds.
ExitStatus restart_all(const RestartSettings& settings, const std::string& projects) {
  // This listing serves only the announcement. The loop below lists afresh and passes over members
  // with uncommitted changes, hence "up to".
  const auto counted = running_sessions(settings.runner, settings.ctx.gits(), projects);
  if (!counted.empty()) {
    const uint64_t n = counted.size();
    // The product is capped at the largest uint64_t instead of wrapping round. Testing the timeout
    // for 0 first avoids a division by zero. Three sessions at 60 s give 180.
    const uint64_t worst = settings.timeout != 0 && n > std::numeric_limits<uint64_t>::max() / settings.timeout
                               ? std::numeric_limits<uint64_t>::max()
                               : n * settings.timeout;
    sys::out_line("restarting up to " + std::to_string(n) +
                  " running session(s), one at a time — worst case " + std::to_string(worst) +
                  "s if every one times out waiting for a handover (" +
                  std::to_string(settings.timeout) + "s each, QMR_HANDOFF_TIMEOUT)");
  }
  uint64_t restarted = 0, skipped = 0;
  for (const auto& member : running_sessions(settings.runner, settings.ctx.gits(), projects)) {
    // Checked ahead of restart_member, so a member found with changes is not even asked to hand
    // over.
    auto changed = settings.ctx.git(member.worktree).changed_files();
    if (changed && !changed->empty()) {
      sys::out_line("skipping " + member.label + " in " + member.project +
                    " — uncommitted changes, commit or discard them first");
      ++skipped;
      continue;
    }
    switch (restart_member(settings, member.project, member.worktree, member.role, member.label,
                           false)) {
      case RestartOutcome::Restarted:
        ++restarted;
        break;
      case RestartOutcome::NotRestarted:
        ++skipped;
        break;
      // Stop means the launch line for the tool has no {context}. The settings are shared, so the
      // later members would fail on the same line; the run ends here, without the summary.
      case RestartOutcome::Stop:
        return kExitFailed;
    }
  }
  sys::out_line("");
  sys::out_line("restarted " + std::to_string(restarted) + ", skipped " + std::to_string(skipped));
  return skipped > 0 ? kExitFailed : kExitOk;
}

}  // namespace

uint64_t handoff_timeout(const std::optional<std::string>& value) {
  if (!value || value->empty()) return kDefaultTimeout;
  std::string_view digits = *value;
  // from_chars takes no leading plus sign, so it is dropped first: "+90" gives 90, and a lone "+"
  // gives 0.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // Rules out signs, spaces and units, so "90s" and "-5" give 0 instead of a partial reading.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t n = 0;
  // Only digits are left by now, so what can still fail is the range: 18446744073709551616, one
  // past the largest uint64_t, gives 0 and is not capped.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

void set_remain_on_exit(const Runner& runner, const std::string& target, std::string_view value) {
  (void)sys::Tmux(runner).set_window_option(target, "remain-on-exit", value);
}

namespace {

void say(const std::vector<RestartSaid>& said) {
  for (const RestartSaid& line : said) {
    if (line.to_error) {
      sys::err_line(line.text);
    } else {
      sys::out_line(line.text);
    }
  }
}

// Carries out one step the decision asked for, recording what it saw.
void carry_out(const RestartSettings& settings, const RestartStep& step, RestartSeen& seen,
               const std::string& worktree, const std::string& role, const std::string& target) {
  // Each step has to fill the field decide_restart tests for it. Left unfilled, the same step
  // would come back and the loop in restart_member would not end.
  const Runner& runner = settings.runner;
  const std::string handoff = agents_dir(worktree) + "/handoff.md";
  switch (step.kind) {
    case RestartStep::Kind::LookAtWindow:
      seen.window_open = window_is_open(runner, seen.repo, seen.label);
      break;
    case RestartStep::Kind::ReadCredential: {
      CredentialRecordSeen record;
      auto path = credential_record_path(settings.credentials_folder, runner, worktree);
      if (!path) {
        // With no record path to name, the worktree takes its place, because the refusal prints
        // record.path.
        record.kind = CredentialRecordSeen::Kind::Unknown;
        record.path = worktree;
      } else if (has_regular_file(*path)) {
        record.path = *path;
        record.label = record_first_line(sys::read_small_file(*path));
        record.kind = is_credential_label(record.label) ? CredentialRecordSeen::Kind::Label
                                                        : CredentialRecordSeen::Kind::Invalid;
      }
      seen.credential = std::move(record);
      break;
    }
    case RestartStep::Kind::AskKeychain:
      // Only whether the credential can be had is kept, not its value. seen.credential is set
      // here, since this step is asked for only after a Label record was read.
      seen.keychain_gives =
          static_cast<bool>(credential_env(settings.keychain, seen.credential->label));
      break;
    case RestartStep::Kind::Begin:
      say(step.said);
      (void)write_state_file(runner, settings.ctx.git(worktree), role);
      seen.begun = true;
      break;
    case RestartStep::Kind::AskForHandover: {
      std::error_code ec;
      // An old handoff.md has to go before the ask, or the first look would take it for the new
      // handover. Passing `ec` keeps remove from throwing; it is not read.
      std::filesystem::remove(handoff, ec);
      // The request ends in "exit", and without this option the window could close along with its
      // pane, leaving start_successor nothing to respawn. It is set before the keys are sent, so a
      // quick exit is covered too.
      set_remain_on_exit(runner, target, "on");
      say(step.said);
      // C-u goes first, on its own, to clear what may already be typed in the pane, so that it
      // does not run into the request. Enter is a separate key that submits it.
      const sys::Tmux tmux(runner);
      (void)tmux.send_keys(target, {"C-u"});
      (void)tmux.send_keys(target, {std::string(kHandoverAsk), "Enter"});
      seen.asked = true;
      break;
    }
    case RestartStep::Kind::LookForHandover:
      seen.handover = readable_text(handoff);
      seen.looked = true;
      break;
    case RestartStep::Kind::Wait:
      sleep_one_second();
      // `waited` counts sleeps, not clock time, so the time spent on reading the file is not
      // included. Clearing `looked` makes the next decision a new look; otherwise the file would
      // not be read again before the timeout.
      ++seen.waited;
      seen.looked = false;
      break;
    // These two end the loop in restart_member and do not get here.
    case RestartStep::Kind::Refuse:
    case RestartStep::Kind::Restart:
      break;
  }
}

// The successor in the member's window: its context (role, state notes, the handover),
// its settings and launch line, wrapped for its credentials, respawned in place.
RestartOutcome start_successor(const RestartSettings& settings, const RestartSeen& seen,
                               const std::string& worktree, const std::string& role,
                               const std::optional<std::string>& credential) {
  const Runner& runner = settings.runner;
  const std::string& repo = seen.repo;
  const std::string& label = seen.label;
  const bool fresh = seen.fresh;
  const std::string target = window_target(repo, label);
  const std::string agents = agents_dir(worktree);
  const std::string handoff = agents + "/handoff.md";

  // A value here is the reason for a failure, not a result. The role context has to be written
  // first, because the state notes and the handover are added to that same file below.
  if (auto reason = write_context_md(settings.roles_folder, worktree, role)) {
    refuse_plain("could not assemble the role context: " + *reason);
    return RestartOutcome::NotRestarted;
  }
  const std::string context = agents + "/context.md";
  // With --fresh a handoff.md may still lie there from an earlier time, since that path does not
  // clear it, so it is not read at all.
  if (auto written = sys::read_small_file(context)) {
    // The handover as it stands now: the member may have finished it since it was seen.
    const auto handover = fresh ? std::nullopt : readable_text(handoff);
    // Without the additions the successor still starts with its role.
    (void)replace_file(context, successor_context(std::move(*written),
                                                  readable_text(agents + "/state.md"), handover));
  }

  // Two levels up from the worktree is the project: "/p/.worktrees/app-developer" gives "/p". A
  // path of fewer than three components, such as ".worktrees/x", has no project part and is
  // refused.
  std::filesystem::path wt(worktree);
  std::filesystem::path project_path = wt.parent_path().parent_path();
  if (std::distance(wt.begin(), wt.end()) < 3) {
    refuse_plain(worktree + " is not inside a project's .worktrees/ — cannot find its trunk");
    return RestartOutcome::NotRestarted;
  }
  // The git handed over is the project's, while the worktree is passed beside it as a path.
  auto agent_settings = write_agent_settings(runner, settings.ctx.git(project_path.string()), worktree, role);
  if (!agent_settings) {
    refuse_plain(agent_settings.error());
    return RestartOutcome::NotRestarted;
  }
  for (const auto& note : agent_settings->notes) sys::err_line(note);

  // Three outcomes: an error for a launch line without {context}, which also stops an --all run;
  // no launch line for the tool, which fails this member only; or the command to start.
  auto lookup = builtin_launch_line(settings.tools, settings.tool, context, agent_settings->path);
  if (!lookup) {
    const auto& wrong = lookup.error();
    refuse_plain(wrong.path + ":" + std::to_string(wrong.line) + ": '" + wrong.tool +
                 "' has no {context} in its launch command — it would start and never receive "
                 "its role. Fix the line (see docs/tools.md) or remove it.");
    return RestartOutcome::Stop;
  }
  for (const auto& warning : lookup->warnings) sys::err_line(warning);
  if (!lookup->launch) {
    refuse_plain("no launch command known for tool " + settings.tool);
    return RestartOutcome::NotRestarted;
  }
  Args command = *lookup->launch;
  // `credential` is the label, not the secret. This wrap comes first, so the reviewer token's wrap
  // below goes around it when both apply.
  if (credential) {
    auto wrapped = wrap_in_credential_exec(*credential, command);
    if (!wrapped) {
      return RestartOutcome::NotRestarted;
    }
    command = std::move(*wrapped);
  }
  // A keychain query that fails and a token that is not stored are treated alike: the reviewer
  // still starts, after a warning.
  if (role == "reviewer") {
    auto stored = settings.keychain.has_service(std::string(kReviewerTokenService));
    if (stored && *stored) {
      auto wrapped = wrap_in_credential_exec("--reviewer-token", command);
      if (!wrapped) {
        return RestartOutcome::NotRestarted;
      }
      command = std::move(*wrapped);
    } else {
      warn_no_reviewer_token(project_path.string());
    }
  }

  // The pane is respawned only now, when context, settings and command are ready. The started mark
  // and the success line follow only a respawn that worked.
  auto respawn =
      sys::Tmux(runner).respawn_pane(target, member_start(settings.env, worktree, role, command));
  if (!respawn) {
    say_refusal(respawn);
    refuse_plain("tmux would not respawn " + label + " in " + repo);
    return RestartOutcome::NotRestarted;
  }
  touch_started(worktree);
  sys::out_line("restarted " + label + " in " + repo);
  return RestartOutcome::Restarted;
}

}  // namespace

RestartOutcome restart_member(const RestartSettings& settings, std::string_view repo_word,
                              const std::string& worktree, std::string_view role_word,
                              std::string_view label_word, bool fresh) {
  const Runner& runner = settings.runner;
  const std::string repo(repo_word), role(role_word), label(label_word);
  const std::string target = window_target(repo, label);

  // The decision says what to look at, wait for and print next; this carries it out.
  RestartSeen seen;
  // `seen` is new for each call, so nothing learned about one member carries over to the next in
  // an --all run.
  seen.repo = repo;
  seen.label = label;
  seen.fresh = fresh;
  seen.timeout = settings.timeout;
  RestartStep step = decide_restart(seen);
  for (; step.kind != RestartStep::Kind::Refuse && step.kind != RestartStep::Kind::Restart;
       step = decide_restart(seen)) {
    carry_out(settings, step, seen, worktree, role, target);
  }
  if (step.kind == RestartStep::Kind::Refuse) {
    // Only the missed handover asks for this. The other refusals come before AskForHandover, when
    // the option has not been switched on by this call.
    if (step.release) set_remain_on_exit(runner, target, "off");
    say(step.said);
    print_refusal(*step.refusal);
    return RestartOutcome::NotRestarted;
  }
  say(step.said);
  const RestartOutcome outcome = start_successor(settings, seen, worktree, role, step.credential);
  // Whatever came of it, the window closes again when its pane ends.
  set_remain_on_exit(runner, target, "off");
  return outcome;
}

ExitStatus cmd_restart(const Context& ctx, Words words) {
  // The first word is dropped unread, so `words` must not be empty.
  Words after(words.begin() + 1, words.end());
  auto projects = projects_dir_from(ctx.env.reader());
  // --all counts only as the first word; the words after it are then not read.
  const bool all = !after.empty() && after.front() == "--all";
  std::string repo, reference;
  bool fresh = false;
  if (!all) {
    repo = first_word_not(after, "--fresh", 0);
    reference = first_word_not(after, "--fresh", 1);
    for (const auto& w : after) fresh = fresh || w == "--fresh";
    // Both words become paths and tmux targets: one path component each, checked first.
    if (auto refused = check_repo_word(repo)) return refuse(*refused);
    if (auto refused = check_member_word(reference)) return refuse(*refused);
  }
  if (!projects) return refuse(make_refusal(std::string(kNoProjectsDirText), "refused"));
  const Runner& runner = ctx.runner;
  ToolKeychain keychain(runner);
  auto settings = settings_for(ctx, keychain);
  const std::string dir = projects->string();
  if (all) return restart_all(*settings, dir);

  const std::string project = dir + "/" + repo;
  if (!entry_exists(project + "/.git", true)) {
    return refuse(make_refusal("qmr: " + project + " is not a git repository", "refused"));
  }
  const sys::RunnerGitAt gits = ctx.gits();
  // `folder` is a name, not a path: it is joined to the project's .worktrees below, and role and
  // label are taken from it, not from the word that was typed.
  auto folder = find_member_worktree(gits, dir, repo, reference, "restart");
  if (!folder) return kExitFailed;
  auto id = member_identity(gits, dir, repo, *folder);
  auto outcome = restart_member(*settings, repo, project + "/.worktrees/" + *folder, id.role,
                                id.label, fresh);
  // Only restart_all tells Stop from NotRestarted; for a single member both are a failure.
  return outcome == RestartOutcome::Restarted ? kExitOk : kExitFailed;
}

}  // namespace qmr
