// `qmr <repo> <role> [suffix]`: starts one member, step by step, stopping at the first
// step that refuses.
#include <variant>

#include "core/coded.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/keychain.h"
#include "core/session/files.h"
#include "core/session/member_words.h"
#include "core/session/roles.h"
#include "core/session/settings.h"
#include "core/session/tmux.h"
#include "core/session/tools.h"
#include "core/session/worktree.h"
#include "core/sys/console.h"
#include "core/text.h"
#include "core/throttle.h"

namespace qmr {

namespace {

// Prints the refusal and hands back the failure status, so that a step can report and leave in one
// return statement.
ExitStatus refuse(const Refusal& refusal) {
  print_refusal(refusal);
  return kExitFailed;
}

ExitStatus refuse(const std::string& message) {
  return refuse(make_refusal("qmr: " + message, "refused"));
}

// For display only: words are joined by single spaces without quoting, so a word that itself holds
// a space can no longer be told apart.
std::string joined(const Args& words) {
  std::string line;
  for (const auto& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

// Any non-empty value switches the dry run on, even "0"; an empty one counts as unset.
bool dry_run(const Environment& env) {
  auto value = env.get("QMR_DRY_RUN");
  return value && !value->empty();
}

}  // namespace

// The steps build on each other and nothing here undoes them: a refusal after prepare_worktree
// leaves the worktree and the files written so far in place.
ExitStatus start_member(const Context& ctx, std::string repo, std::string role,
                        std::string suffix) {
  const Runner& runner = ctx.runner;
  // Every word becomes part of a path, a branch and a tmux name: checked before anything.
  if (auto refused = check_repo_word(repo)) return refuse(*refused);
  if (auto refused = check_not_command_word(repo)) return refuse(*refused);
  if (auto refused = check_suffix_word(suffix)) return refuse(*refused);

  auto projects = projects_dir_from(ctx.env.reader());
  if (!projects) return refuse(make_refusal(std::string(kNoProjectsDirText), "refused"));

  const std::string project = (*projects / repo).string();
  // Built before the role has been checked, which is harmless only because these stay mere strings
  // until the role check below has passed. Keep any use of them on disk after it.
  const std::string name = member_name(repo, role, suffix);
  const std::string worktree = project + "/.worktrees/" + name;

  if (!entry_exists(project + "/.git", true)) return refuse(project + " is not a git repository");
  if (!is_role_name(role)) {
    return refuse(quote_value(role, 40) + " is not a role name (lowercase letters, digits, - and _)");
  }

  const auto roles = roles_dir(ctx.env);
  // Asks only whether the role's text can be had, and drops the text itself. A role without one is
  // thus refused before a worktree is made for it.
  if (auto text = role_text(roles, role); !text) return refuse(text.error().text());

  // Only developers are held to the cap. A warning is printed and the start goes on; a refusal
  // ends it.
  if (role == "developer") {
    auto outcome = check_open_pr_cap(runner, ctx.git(project), repo, suffix);
    if (auto* refusal = std::get_if<Refusal>(&outcome)) return refuse(*refusal);
    if (auto* warning = std::get_if<CapWarning>(&outcome)) sys::err_line(warning->text);
  }

  if (auto glob = check_no_glob(worktree)) return refuse(*glob);
  if (auto prepared = prepare_worktree(ctx.git(project), worktree, name); !prepared)
    return refuse(prepared.error());

  const std::string agents = agents_dir(worktree);
  // Must come before the writes below, which put their files into this folder.
  if (!make_real_dir(agents)) return refuse("cannot write to " + agents);
  if (!replace_file(agents + "/ROLE", role + "\n")) return refuse("cannot write " + agents + "/ROLE");

  // Neither call can stop the start: no result is looked at.
  exclude_in_git(ctx.git(worktree), ".agents/");
  exclude_in_git(ctx.git(project), ".worktrees/");

  if (auto reason = write_context_md(roles, worktree, role))
    return refuse("could not assemble the role context: " + *reason);

  auto settings = write_agent_settings(runner, ctx.git(project), worktree, role);
  if (!settings) return refuse(settings.error());
  for (const auto& note : settings->notes) sys::err_line(note);

  auto launch = launch_command(ctx.env, agents + "/context.md", settings->path);
  if (!launch) return kExitFailed;
  ToolKeychain keychain(runner);
  auto command = credential_wrap(ctx.env, keychain, role, *launch, project);
  if (!command) return kExitFailed;

  const std::string session = tmux_session_name(repo);
  const std::string window = window_name(role, suffix);
  // A dry run skips only the tmux steps. The worktree, the role file, the context and the settings
  // have been written by now, and the command it prints is the one that a real start would pass on
  // to the window.
  if (dry_run(ctx.env)) {
    const std::string title = repo + " \u00B7 " + window;
    sys::out_line("would launch in tmux session " + session + ", window " + window +
                  " (title: " + title + "): " + joined(*command));
    return kExitOk;
  }

  // Looked for only after the dry run has returned, so a dry run is not refused here for want of
  // tmux.
  if (!find_on_path(ctx.env, "tmux")) return refuse(tmux_missing_refusal());
  if (auto taken = check_window_free(runner, repo, window, worktree)) return refuse(*taken);
  if (auto reason = open_member_window(ctx, repo, window, worktree, role, *command))
    return refuse("could not open a window for " + repo + ": " + *reason);

  // Reached only once the window has opened, so a failed opening does not touch the mark.
  touch_started(worktree);
  attach_or_hint(session, repo);
  return kExitOk;
}

}  // namespace qmr
