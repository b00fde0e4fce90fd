// The trunk of a board kept in git, and putting a task's checked change onto it: only a
// change the gate clears, only by fast-forward, through origin when the project has one,
// and never by moving a branch that another worktree has checked out.

#include <algorithm>

#include "core/agents_md.h"
#include "core/git.h"
#include "core/provider/git/provider_read.h"
#include "core/sys/console.h"
#include "core/task/integrate_gate.h"
#include "core/task/text_forms.h"
#include "core/text.h"

namespace qmr {
namespace {

json::Value str(std::string s) { return json::make_string(std::move(s)); }

// Any refusal of git's answers no.
bool is_ancestor(const sys::Git& git, const std::string& older, const std::string& newer) {
  // A failed question counts as a no here. In integrate the first false only leads on to the
  // second check, and a false there refuses, so the trunk is not moved without a yes from git.
  auto answer = git.is_ancestor(older, newer);
  return answer && *answer;
}

void warn(std::string_view line) { sys::err_line("qmr: " + std::string(line)); }

}  // namespace

// Both trunk and integrate begin here, because the name is later joined into ref names and
// refspecs such as "refs/heads/" + name. A missing name and a name git would not accept are
// separate refusals.
TaskResult<std::string> GitProvider::checked_trunk_name() {
  auto name = trunk_name(git_);
  if (!name) return err(no_trunk_refusal());
  // The name may come from AGENTS.md or origin: it reaches git only as a branch name git
  // accepts.
  if (!valid_branch_name(*name))
    return err(TaskError::refused(quote_value(*name) +
                                  " is what this project gives as its trunk, and it is not a "
                                  "branch name git accepts \u2014 correct the 'trunk:' line"));
  return *name;
}

std::optional<std::string> GitProvider::local_trunk_commit(const std::string& name) {
  // The full ref is asked for, since a bare name could also match a tag. Nothing found is not an
  // error at this point: trunk reports the name without a commit, and integrate refuses.
  auto out = git_.rev_parse("refs/heads/" + name);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Three outcomes: an error when git fails or the answer is not a commit id, an empty optional when
// origin lists no such branch, and otherwise the first word of the first line that is not blank.
TaskResult<std::optional<std::string>> GitProvider::origin_trunk_commit(const std::string& name) {
  auto out = logged(git_.remote_refs("origin", "refs/heads/" + name));
  if (!out) return err(signing_key_refusal(out.error()));
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    auto words = text::split_white_space(rest.substr(0, nl));
    if (!words.empty()) {
      // Origin's answer reaches git again only as a commit id.
      if (!looks_like_commit_id(words.front()))
        return err(TaskError::ask_failed("origin answered " + quote_value(words.front()) +
                                         " for its " + one_line(name) + ", which is not a commit id"));
      return std::optional<std::string>(std::string(words.front()));
    }
    // The last line may lack its newline. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed from the rest, and a blank last line would be read forever.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::optional<std::string>();
}

TaskResult<Trunk> GitProvider::trunk() {
  auto name = checked_trunk_name();
  if (!name) return err(std::move(name.error()));
  auto local = sys::no_origin(git_);
  if (!local) return err(TaskError::ask_failed(std::move(local.error().message)));
  Trunk trunk{*name, std::nullopt};
  if (*local) {
    trunk.commit = local_trunk_commit(*name);
    return trunk;
  }
  auto commit = origin_trunk_commit(*name);
  if (!commit) return err(std::move(commit.error()));
  trunk.commit = std::move(*commit);
  return trunk;
}

// With `strict` the branch here is the only place the change goes, so whatever keeps it from
// moving is an error. Without it the change is already on origin: uncommitted work, another
// worktree or a failed move leaves the branch alone and still returns success. Only a failure to
// list the changed files or the checked-out branches is an error in both cases.
TaskResult<Unit> GitProvider::move_trunk(const std::string& name,
                                         const std::optional<std::string>& old,
                                         const std::string& commit, bool strict) {
  const std::string ref = "refs/heads/" + name;
  auto head = git_.head_ref();
  // With HEAD on the trunk, moving the ref alone would leave the index and files at the old
  // commit, so git merges instead. `old` is not used on this path; --ff-only is what turns away a
  // history that has diverged.
  if (head && *head == ref) {
    auto changed = logged(git_.changed_files());
    if (!changed) return err(signing_key_refusal(changed.error()));
    if (!changed->empty()) {
      if (!strict) return Unit{};
      return err(TaskError::refused("this checkout is standing on " + name +
                                    " and has uncommitted work in it \u2014 commit or set that "
                                    "aside first, or integrate from a checkout that is not on " +
                                    name));
    }
    // Generic on purpose: what a fast-forward does to the work tree and the index is all git's.
    auto merged = git_text(git_, {"merge", "-q", "--ff-only", commit});
    if (!merged && strict) return err(signing_key_refusal(merged.error()));
    return Unit{};
  }

  auto listed = logged(git_.checked_out_branches());
  if (!listed) return err(signing_key_refusal(listed.error()));
  // The list holds full ref names, so it is compared with `ref` and not with `name`. This checkout
  // standing on the trunk was dealt with above, so a match here is another worktree.
  if (std::find(listed->begin(), listed->end(), ref) != listed->end()) {
    if (!strict) return Unit{};
    return err(TaskError::coded(make_refusal(
        name + " is checked out in another worktree of this repository and this project has "
               "no remote to put the change on instead \u2014 moving the branch from here would "
               "leave that worktree reporting every file as deleted. Integrate from there \u2014 "
               "in a project qmr started, that is the main checkout, and a person integrates it",
        "task-trunk-checked-out-elsewhere", {{"trunk", name}})));
  }
  // `old` is missing only when the branch does not exist here, which can happen just on the
  // non-strict path, since integrate has refused a missing tip before a strict call. Then the ref
  // is set without an earlier value.
  auto updated = logged(old ? git_.update_ref(ref, commit, *old) : git_.set_ref(ref, commit));
  if (!updated && strict) return err(signing_key_refusal(updated.error()));
  return Unit{};
}

// Every refusal comes before anything moves, and the event is written last, so a refused change
// leaves no trace on the board. If the trunk moved but the event could not be written, a repeat
// that clears the gate finds the commit already behind the tip, skips the move and writes only the
// event.
TaskResult<Unit> GitProvider::integrate(const std::string& typed) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto found = find_task(read->board->tasks, typed);
  if (!found) return err(std::move(found.error()));
  const std::string& task = *found;

  auto cleared = integrate_gate(*this, task);
  if (!cleared) return err(std::move(cleared.error()));
  const Change& change = *cleared;

  auto name = checked_trunk_name();
  if (!name) return err(std::move(name.error()));
  const std::string& trunk = *name;

  // The commit comes from the board: git is handed its full id, found from hex digits only.
  auto commit = commit_here(git_, change.commit);
  if (!commit)
    return err(TaskError::coded(make_refusal(
        "this checkout has not got " + one_line(change.commit) + ", which is what task " + task +
            " offered \u2014 bring it over first (qmr task fetch), or integrate from a checkout "
            "that has it",
        "task-change-not-here", {{"id", task}})));
  // This must come before the ancestor checks. A branch that is its own trunk would normally
  // contain the commit already, and the task would be recorded as integrated with nothing put
  // anywhere.
  if (change.branch == trunk)
    return err(TaskError::coded(make_refusal(
        "this project's AGENTS.md states no trunk, and the only branch there is to go on is " +
            trunk + " \u2014 which is the branch task " + task +
            "'s change is already on. Write a 'trunk:' line, or integrate from the checkout that "
            "holds the trunk",
        "task-no-trunk")));

  auto local = sys::no_origin(git_);
  if (!local) return err(TaskError::ask_failed(std::move(local.error().message)));
  const bool strict = *local;

  std::optional<std::string> tip;
  if (strict) {
    tip = local_trunk_commit(trunk);
  } else {
    // The fetch brings origin's history here, which the ancestor checks below need to walk. The
    // tip itself is then asked of origin and not taken from the local branch, which may lag
    // behind.
    auto fetched = logged(git_.fetch_refs("origin", {trunk}));
    if (!fetched)
      return err(TaskError::coded(make_refusal(
          "origin has no " + trunk +
              " to put this change onto, so there is no saying whether the change is ahead of it "
              "\u2014 this project's AGENTS.md names " + trunk + " as its trunk: " +
              one_line(log_error_text(fetched.error())),
          "task-trunk-missing", {{"trunk", trunk}})));
    auto there = origin_trunk_commit(trunk);
    if (!there) return err(std::move(there.error()));
    tip = std::move(*there);
  }
  if (!tip)
    return err(TaskError::coded(make_refusal("there is no branch " + trunk + " to put task " +
                                                 task + " into \u2014 the project's AGENTS.md "
                                                 "says its trunk is " + trunk,
                                             "task-trunk-missing", {{"trunk", trunk}})));

  // Take a trunk A-B-C with its tip at C. A change at B is already in, so only the event is
  // written. A change D made on C is not behind C but C is behind D, so the trunk moves forward. A
  // change E made on A is neither, and is refused because it would need a merge.
  if (!is_ancestor(git_, *commit, *tip)) {
    if (!is_ancestor(git_, *tip, *commit))
      return err(TaskError::coded(make_refusal(
          trunk + " has moved on since task " + task + "'s change was made \u2014 " + *tip +
              " is not behind " + one_line(change.commit) +
              ", so putting it in would mean deciding what the result should be. Send the task "
              "back to its author with: merge the trunk into your branch (`git fetch` then `git "
              "merge origin/" + trunk + "`) and offer it again",
          "task-trunk-moved", {{"id", task}, {"trunk", trunk}})));
    if (strict) {
      auto moved = move_trunk(trunk, tip, *commit, true);
      if (!moved) return err(std::move(moved.error()));
    } else {
      // The refspec has no leading plus, so git itself refuses a push that is not a fast-forward,
      // including when origin moved after the checks above. The local branch is touched only after
      // this succeeds.
      auto pushed = push_to_origin(git_, *commit + ":refs/heads/" + trunk);
      if (!pushed)
        return err(TaskError::refused("origin would not take " + one_line(change.commit) + " onto " +
                                      trunk + ": " + one_line(log_error_text(pushed.error())) +
                                      ". Nothing was moved here either \u2014 somebody has to say "
                                      "which history " + trunk + " is"));
      // The change is on origin's trunk now: the branch here follows if it can, and what
      // keeps it from following does not undo that.
      auto moved = move_trunk(trunk, local_trunk_commit(trunk), *commit, false);
      if (!moved)
        warn("the change is on origin's " + trunk + ", but " + trunk +
             " here did not follow: " + moved.error().sentence);
    }
  }

  auto recorded = record_event(EventKind::Id::TaskIntegrated, task,
                               {{"commit", str(change.commit)}});
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

}  // namespace qmr
