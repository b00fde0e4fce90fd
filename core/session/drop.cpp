// `qmr drop <repo> <name> [--force]`: removes a member for good — its worktree with the
// .agents folder inside, and a reviewer's examine checkout beside it. The branch and its
// commits stay in the repository.
#include "core/agents_md.h"
#include "core/context.h"
#include "core/coded.h"
#include "core/dirs.h"
#include "core/git.h"
#include "core/handlers.h"
#include "core/session/files.h"
#include "core/session/list_cli.h"
#include "core/session/member_state.h"
#include "core/session/member_words.h"
#include "core/session/tell.h"
#include "core/session/tmux.h"
#include "core/sys/console.h"
#include "core/sys/git.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

ExitStatus refuse(const Refusal& refusal) {
  print_refusal(refusal);
  return kExitFailed;
}

// How many commits of the member's history neither a remote-tracking branch nor the
// project's own trunk holds: only those would be lost with the worktree. What is on the
// trunk outlives it as surely as what a remote holds (`qmr init --commit` puts AGENTS.md
// there and never pushes it). None when git cannot say.
std::optional<std::size_t> commits_only_here(const sys::Git& member, const sys::Git& project) {
  std::vector<std::string> trunk;
  if (auto name = trunk_name(project); name && valid_branch_name(*name)) {
    if (auto id = project.rev_parse("refs/heads/" + *name); id && *id) trunk.push_back(**id);
  }
  auto count = member.commits_held_nowhere(trunk);
  if (!count) return std::nullopt;
  return *count;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

ExitStatus cmd_drop(const Context& ctx, Words words) {
  bool force = false;
  std::vector<std::string> named;
  for (const auto& w : words) {
    if (w == "--force") {
      force = true;
    } else if (named.size() < 2) {
      named.push_back(text::lossy_utf8(w));
    }
  }
  const std::string repo = named.at(0), reference = named.at(1);
  // Both words become paths and tmux targets: one path component each, checked first.
  if (auto refused = check_repo_word(repo)) return refuse(*refused);
  if (auto refused = check_member_word(reference)) return refuse(*refused);

  auto projects = projects_dir_from(ctx.env.reader());
  if (!projects) return refuse(make_refusal(std::string(kNoProjectsDirText), "refused"));
  const std::string dir = projects->string();
  const std::string project = dir + "/" + repo;
  if (!entry_exists(project + "/.git", true)) {
    return refuse(make_refusal("qmr: " + project + " is not a git repository", "refused"));
  }
  const Runner& runner = ctx.runner;
  const sys::RunnerGitAt gits = ctx.gits();
  auto folder = find_member_worktree(gits, dir, repo, reference, "drop");
  if (!folder) return kExitFailed;
  const std::string worktree = project + "/.worktrees/" + *folder;
  auto id = member_identity(gits, dir, repo, *folder);
  const std::string shown = text::replace_either_char(reference, '\r', '\n', ' ');

  const sys::RunnerGit member_git = ctx.git(worktree);
  const sys::RunnerGit project_git = ctx.git(project);
  if (!force) {
    // Only what would be lost counts: what a remote or the trunk holds outlives the worktree.
    auto changed = member_git.changed_files();
    if (std::size_t n = changed ? changed->size() : 0; n > 0) {
      return refuse(make_refusal("qmr: " + shown + " has " + counted(n, "uncommitted file", "uncommitted files") +
                                     " — commit or discard " + (n == 1 ? "it" : "them") + ", or pass --force",
                                 "drop-uncommitted", {{"label", shown}, {"count", std::to_string(n)}}));
    }
    if (std::size_t m = commits_only_here(member_git, project_git).value_or(0); m > 0) {
      return refuse(make_refusal(
          "qmr: " + shown + " has " + counted(m, "commit", "commits") + " on " + id.branch +
              " not on any remote — push " + (m == 1 ? "it" : "them") + ", or pass --force (the branch and its commits "
              "survive removal; only uncommitted files would be lost)",
          "drop-unpushed", {{"label", shown}, {"count", std::to_string(m)}}));
    }
    if (window_is_open(runner, repo, id.label)) {
      return refuse(make_refusal("qmr: " + shown + " has a tmux window open in session " +
                                     tmux_session_name(repo) + " — close it first, or pass --force",
                                 "drop-window-open", {{"label", shown}}));
    }
  }

  std::string size = du_size(runner, worktree);
  if (size.empty()) size = "an unknown amount";

  if (!project_git.remove_worktree(worktree, force)) {
    return refuse(make_refusal("qmr: git would not remove " + worktree + " — see `git -C " + project +
                                   " worktree list` for why",
                               "refused"));
  }
  if (window_is_open(runner, repo, id.label)) {
    (void)sys::Tmux(runner).kill_window(window_target(repo, id.label));
  }
  sys::out_line("removed " + shown + " (" + worktree + ") — freed " + size);

  const std::string examine = worktree + ".examine";
  if (!entry_exists(examine, false)) return kExitOk;
  if (!project_git.remove_worktree(examine, true)) {
    return refuse(make_refusal("qmr: the worktree is gone, but git would not remove its examine "
                               "checkout " + examine + " — see `git -C " + project +
                                   " worktree list` for why",
                               "refused"));
  }
  sys::out_line("removed its examine checkout (" + examine + ")");
  return kExitOk;
}

}  // namespace qmr
