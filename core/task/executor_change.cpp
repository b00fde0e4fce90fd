// The verbs that carry a change from the member that wrote it to the trunk: record and
// submit it, list and judge the requests, bring the offered commit here and into the
// reviewer's examine checkout, look at what would go in, and put it in.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/git.h"
#include "core/paths.h"
#include "core/project_links.h"
#include "core/sys/git.h"
#include "core/task/examine.h"
#include "core/task/executor.h"
#include "core/task/integrate_gate.h"
#include "core/task/text_forms.h"
#include "core/task/wire.h"
#include "core/text.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

using Answer = Result<TaskAnswer, TaskError>;

// Takes no exit status, unlike its namesake for the board verbs: a change verb either succeeds
// with kExitOk or returns an error.
TaskAnswer answer(bool json, std::string json_object, std::string text) {
  if (json) return TaskAnswer{std::move(json_object) + "\n", kExitOk};
  return TaskAnswer{std::move(text), kExitOk};
}

// Wraps a refusal that carries a stable code and parameters beside its sentence, so a caller can
// tell the case apart without reading the text.
TaskError coded(std::string text, std::string_view code, Params params = {}) {
  return TaskError::coded(make_refusal(std::move(text), code, std::move(params)));
}

// Writes the change down without asking for a check. The task is read first for two reasons: an
// unknown id stops here before anything is recorded, and the task's title becomes the change's
// summary.
Answer run_record(TaskProvider& p, const Actor& actor, const verbs::Record& v, bool json) {
  auto task = p.show_task(v.id);
  if (!task) return err(std::move(task.error()));
  Change change{v.branch, v.commit, task->title};
  auto recorded = p.record(v.id, change, actor);
  if (!recorded) return err(std::move(recorded.error()));
  return answer(json,
                write_outcome({.id = v.id, .outcome = "recorded", .change = wire_change(change)}),
                "task " + one_line(v.id) + ": " + one_line(v.branch) + " @ " + one_line(v.commit) +
                    " is written down \u2014 nobody has been asked to check it\n");
}

Answer run_submit(TaskProvider& p, const Actor& actor, const verbs::Submit& v, bool json) {
  auto task = p.show_task(v.id);
  if (!task) return err(std::move(task.error()));
  // The summary is the task's title, as in run_record, so the two verbs describe the same commit
  // alike.
  Change change{v.branch, v.commit, task->title};
  // The provider makes the request and its id. That id goes into the answer because verdict, fetch
  // and examine are addressed by request, not by task.
  auto request = p.submit(v.id, change, actor, v.asked);
  if (!request) return err(std::move(request.error()));
  return answer(json,
                write_outcome({.id = v.id,
                               .outcome = "submitted",
                               .request = request->id,
                               .change = wire_change(change)}),
                "task " + one_line(v.id) + ": " + one_line(v.branch) + " @ " + one_line(v.commit) +
                    " is waiting to be checked (request " + one_line(request->id) + ")\n");
}

// The id in the JSON outcome is the request's here, not a task's. The word printed comes from
// verdict_name, so text and JSON agree.
Answer run_verdict(TaskProvider& p, const Actor& actor, const verbs::Verdict& v, bool json) {
  Verdict kind = v.changes ? Verdict::Changes : Verdict::Approved;
  auto done = p.verdict(v.request, kind, v.text, actor);
  if (!done) return err(std::move(done.error()));
  std::string word(verdict_name(kind));
  return answer(json,
                write_outcome({.id = v.request, .outcome = "verdict-recorded", .verdict = word}),
                "request " + one_line(v.request) + ": " + word + "\n");
}

Answer run_fetch(TaskProvider& p, const verbs::Fetch& v, bool json) {
  auto fetched = p.fetch_change(v.request);
  if (!fetched) return err(std::move(fetched.error()));
  std::string head = "request " + one_line(v.request) + ": " + one_line(fetched->change.commit);
  // `arrived` tells a commit that was brought in now from one that was here before; both succeed,
  // and both name the local ref under which the commit can be reached.
  return answer(json, write_wire_fetch(v.request, *fetched),
                head + (fetched->arrived ? " is here as " : " was already here, and is now ") +
                    fetched->local_ref + "\n");
}

// ---- examine ----------------------------------------------------------------------------

TaskError examine_failed(std::string text) {
  return coded(std::move(text), "task-examine-failed");
}

// Whether git lists a worktree of this repository at exactly `path`.
bool registered_worktree(const sys::Git& repo, const std::string& path) {
  std::error_code ec;
  // Resolves symbolic links so that two spellings of one folder compare equal. If the path cannot
  // be resolved, it is compared as it was given.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) canonical = path;
  auto listed = repo.worktrees();
  // A list that cannot be read counts as "not registered". The caller then refuses to write into
  // the folder, so a git failure errs on the side of leaving it alone.
  if (!listed) return false;
  // The listed names go through the same lossy UTF-8 conversion as the path they are compared
  // with; otherwise a name with invalid bytes could never match.
  return std::any_of(listed->begin(), listed->end(), [&](const std::string& listed_path) {
    return same_path(fs::path(text::lossy_utf8(listed_path)), canonical);
  });
}

// Puts the request's commit into an examine folder belonging to the reviewer's own worktree and
// answers with its path. The steps run from cheap to lasting: role, fetch, commit, place, full id,
// and only then the folder, so a refusal at any earlier step leaves the folder untouched.
Answer run_examine(const CheckoutContext& context, TaskProvider& p, const Actor& actor,
                   const verbs::Examine& v, bool json) {
  if (!actor.role)
    return err(coded(
        "examining a change is the reviewer's \u2014 it puts the change beside a reviewer's "
        "worktree, and this checkout is none. Look at it with `qmr task fetch <request>`, or "
        "start a reviewer with `qmr <repo> reviewer`",
        "task-examine-not-for-you"));
  if (*actor.role != "reviewer")
    return err(coded("examining a change is the reviewer's \u2014 this session works as " +
                         one_line(*actor.role) +
                         ". Offer your change with `qmr task submit` and a reviewer examines it",
                     "task-examine-not-for-you"));

  // The fetch comes before the place is worked out, because the commit must be in this repository
  // before rev_parse can find it below.
  auto fetched = p.fetch_change(v.request);
  if (!fetched) return err(std::move(fetched.error()));
  // A commit of nothing but blanks, such as a space and a tab, becomes empty here and is refused
  // in the next step.
  const std::string commit(text::trim(fetched->change.commit));
  if (commit.empty())
    return err(examine_failed("request " + one_line(v.request) +
                              " names no commit, so there is nothing to examine \u2014 ask its "
                              "author to offer the change again with `qmr task submit <id> "
                              "--branch <branch> --commit <commit>`"));

  // Trailing slashes have to go, because filename() of a path ending in one is empty. A lone "/"
  // is kept and is refused below for its empty name.
  std::string checkout = context.checkout;
  while (checkout.size() > 1 && checkout.back() == '/') checkout.pop_back();
  fs::path worktree(checkout);
  fs::path name = worktree.filename();
  fs::path worktrees = worktree.parent_path();
  // With /srv/p/.worktrees/rev the name is rev, the parent is /srv/p/.worktrees and the project
  // root is /srv/p. A checkout at /srv/p has the parent /srv and is refused. The name must be a
  // real one, since it helps to form the examine path.
  if (name.empty() || name == "." || name == ".." || worktrees.filename() != ".worktrees")
    return err(examine_failed(quote_value(context.checkout, 40) +
                              " is not a worktree qmr made (<project>/.worktrees/<name>), so "
                              "there is no place beside it to examine a change \u2014 start the "
                              "reviewer with `qmr <repo> reviewer`"));
  const std::string root = worktrees.parent_path().string();
  // Built from the project root and the reviewer's worktree name, so reviewers with different
  // names do not have to share one folder.
  const std::string path = text::lossy_utf8(examine_dir(root, name.string()));

  // Common wording for a git step that failed. It captures the commit and path by reference, so
  // both must be declared before it.
  auto failed = [&](const std::string& why) {
    return err(examine_failed("could not put " + one_line(commit) + " into " +
                              quote_value(path, 40) + ": " + one_line(why) +
                              " \u2014 ask a person (note + waiting-for-person)"));
  };
  // git checkout takes no end-of-options marker here, so it is handed the full id, which
  // can never read as an option.
  const sys::RunnerGit repo = context.git(root);
  // The ^{commit} suffix makes git follow a tag to its commit and reject an id that names
  // something else, such as a tree.
  auto full = repo.rev_parse(commit + "^{commit}");
  if (!full) return failed(full.error().message);
  // git says nothing when there is no such commit; the refusal names its exit status.
  if (!*full) return failed("git exited 1");
  // The outer star opens the optional and the inner one the Result; both were checked just above.
  const std::string id = std::move(**full);

  struct stat st {};
  // Any failure of stat is taken as "nothing there", and git is asked to create the worktree. If
  // the folder cannot be made, git's own message ends up in the refusal.
  if (::stat(path.c_str(), &st) != 0) {
    auto added = repo.add_detached_worktree(path, id);
    if (!added) return failed(added.error().message);
  } else {
    // Must come before the checkout and the clean, since both change what lies in the folder. A
    // folder that merely sits at the right path is not enough.
    if (!registered_worktree(repo, path))
      return err(examine_failed(
          quote_value(path, 40) +
          " is there but is not a worktree this repository registered at that exact path "
          "(checked with `git worktree list`), and qmr will not write into it \u2014 ask a person "
          "to move it away (note + waiting-for-person), then examine again"));
    const sys::RunnerGit examined = context.git(path);
    // The new commit is checked out first and the folder cleaned afterwards, so that what counts
    // as untracked is judged against the commit under examination. Leftovers of an earlier round
    // would otherwise mix with it.
    auto moved = examined.checkout_detached(id);
    if (!moved) return failed(moved.error().message);
    auto cleaned = examined.clean_untracked();
    if (!cleaned) return failed(cleaned.error().message);
  }
  // The JSON names the commit as the provider gave it, not the full id that was checked out; the
  // text is the bare path, ready for use in a shell.
  return answer(json, write_wire_examine(path, fetched->change.commit), path + "\n");
}

// ---- diff and integrate ------------------------------------------------------------------

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t cut_point(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[at] is the first byte that would be cut off. If it is a continuation byte (10xxxxxx), the
  // cut would split a character, so the position moves back to that character's lead byte. For the
  // three bytes 61 C3 A9 and a limit of 2, byte 2 is A9, so the cut moves to 1 and keeps just the
  // 61.
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Shows the task's change together with the reason, if there is one, why it could not go in now.
// The text of the diff is taken for the rules files alone.
Answer run_diff(const CheckoutContext& context, TaskProvider& p, const Actor& actor, const verbs::Diff& v,
                bool json) {
  auto changes = p.changes(v.id);
  if (!changes) return err(std::move(changes.error()));
  // An empty list has to be refused here, because the last entry is read right after; that last
  // one is the change being looked at.
  if (changes->empty())
    return err(coded("task " + v.id + " has no change to look at \u2014 offer one first (qmr task submit)",
                     "task-no-change", {{"id", v.id}}));
  // A person sees the change without what they committed on the trunk themselves; a member
  // sees what its own integration would check.
  auto examination = examine_change(context, p, v.id, changes->back().commit,
                                    actor.role ? TrunkBase::Provider : TrunkBase::Furthest);
  if (!examination) return err(std::move(examination.error()));

  DiffAnswer diff{v.id, std::move(*examination), std::nullopt, "", false};
  // A gate that says no is part of what the reader came to see, so a coded or plain refusal is
  // kept as why_not and the diff goes on. An error of another kind means the gate could not be
  // asked and ends the verb.
  auto gate = integrate_gate(p, v.id);
  if (!gate) {
    TaskError::Kind kind = gate.error().kind;
    if (kind != TaskError::Kind::Coded && kind != TaskError::Kind::Refused)
      return err(std::move(gate.error()));
    diff.why_not = std::move(gate.error());
  }

  // Refers into `diff`, because the examination was moved there; the local `examination` must not
  // be read any more.
  const Examination& ex = diff.examination;
  // Three dots compare the commit with its merge base with `base`, so what `base` gained since
  // then does not show up. The "--" ends the revisions, and what follows is read as paths.
  std::vector<std::string> words{ex.base + "..." + ex.commit, "--"};
  // The :(literal) prefix turns off pattern matching, so a file name containing * or [ stands for
  // itself alone.
  for (const ExaminedFile& f : ex.files)
    if (f.rules) words.push_back(":(literal)" + f.path);
  // Two words are there from the start, so a larger count means that at least one rules path was
  // added. Without one the diff must not run: with no path after "--" git would show the whole
  // change.
  if (words.size() > 2) {
    // The first two options keep configured diff and text conversion programs from running. --text
    // prints the content even of files git takes for binary, and --no-renames shows a moved file
    // as one removed and one added.
    auto out = examination_git(context, "diff --no-ext-diff --no-textconv --text --no-renames --no-color",
                               words);
    if (!out) return err(rules_cannot_tell(v.id, ex.request, "git diff answered: " + one_line(out.error())));
    // The text is cut to kRulesDiffLimit bytes at most, on a character boundary, and `cut` records
    // that something is left out so the answer can tell a part from the whole.
    std::size_t keep = cut_point(*out, kRulesDiffLimit);
    diff.cut = keep < out->size();
    diff.rules_diff = out->substr(0, keep);
  }
  return answer(json, write_wire_diff(diff), diff_text(diff));
}

// How much is checked depends on who asks. A member must be a maintainer, pass the gate and touch
// no rules; a person who names a commit passes the gate and the comparison; a person who names
// none goes straight to the provider.
Answer run_integrate(const CheckoutContext& context, TaskProvider& p, const Actor& actor,
                     const verbs::Integrate& v, bool json) {
  if (actor.role && *actor.role != "maintainer")
    return err(TaskError::refused("putting work into the trunk is the maintainer's \u2014 this "
                                  "session works as " + one_line(*actor.role) +
                                  ". Offer the change and let the maintainer take it from there"));
  if (actor.role || v.commit) {
    auto change = integrate_gate(p, v.id);
    if (!change) return err(std::move(change.error()));
    // Guards the time between looking and putting in: if another commit has become the one to go
    // in, the verb stops. The two are compared as text, so the commit must be spelled as the
    // provider spells it.
    if (v.commit && change->commit != *v.commit)
      return err(coded("task " + v.id + "'s change that would go in now is " +
                           one_line(change->commit) + ", not " + one_line(*v.commit) +
                           ", the one you looked at \u2014 look at it again (qmr task diff " +
                           v.id + ") before putting it in",
                       "task-looked-at-another", {{"id", v.id}}));
    if (actor.role) {
      // Examines the commit that the gate returned, so the rules check is about the same change
      // that passed the gate.
      auto examination = examine_change(context, p, v.id, change->commit);
      if (!examination) return err(std::move(examination.error()));
      std::vector<std::string> rules;
      for (const ExaminedFile& f : examination->files)
        if (f.rules) rules.push_back(f.path);
      if (!rules.empty()) {
        std::string named;
        // Names five paths at most and counts the others, so seven rules files give five names and
        // then "and 2 more". quote_value gets 40 as its limit for each name.
        for (std::size_t i = 0; i < rules.size() && i < 5; ++i)
          named += (i ? ", " : "") + quote_value(rules[i], 40);
        if (rules.size() > 5) named += " and " + std::to_string(rules.size() - 5) + " more";
        return err(TaskError::refused(
            "task " + v.id + "'s change touches the project's rules (" + named +
            ") \u2014 a change to AGENTS.md, CLAUDE.md, .claude/ or a CI definition, or a "
            "symlink or submodule, goes into the trunk only from a person, because it can widen "
            "what every member may run. Say so on the task and ask a person (note + "
            "waiting-for-person); they look at it and put it in themselves"));
      }
    }
  }
  // The provider is given the task's id and not the commit, so the checks above are separate from
  // the operation itself.
  auto done = p.integrate(v.id);
  if (!done) return err(std::move(done.error()));
  return answer(json, write_outcome({.id = v.id, .outcome = "integrated"}),
                "task " + v.id + ": the change is in the trunk\n");
}

}  // namespace

// Tries the alternatives one by one, as the board executor does. Just examine, diff and integrate
// get the checkout context, since the others need no git of their own.
Result<TaskAnswer, TaskError> execute_change_verb(const CheckoutContext& context,
                                                  TaskProvider& p, const Actor& actor,
                                                  const TaskVerb& verb, bool json) {
  if (auto* v = std::get_if<verbs::Record>(&verb)) return run_record(p, actor, *v, json);
  if (auto* v = std::get_if<verbs::Submit>(&verb)) return run_submit(p, actor, *v, json);
  // The id is passed on as it stands in the verb and also given to the JSON writer, so the answer
  // says which task's requests were asked for.
  if (auto* v = std::get_if<verbs::Requests>(&verb)) {
    auto requests = p.requests(v->id);
    if (!requests) return err(std::move(requests.error()));
    return answer(json, write_wire_requests(v->id, *requests), requests_text(*requests));
  }
  if (auto* v = std::get_if<verbs::Standing>(&verb)) {
    auto standing = p.standing(v->request);
    if (!standing) return err(std::move(standing.error()));
    return answer(json, write_wire_standing(v->request, *standing),
                  standing_text(v->request, *standing));
  }
  if (auto* v = std::get_if<verbs::Verdict>(&verb)) return run_verdict(p, actor, *v, json);
  if (auto* v = std::get_if<verbs::Fetch>(&verb)) return run_fetch(p, *v, json);
  if (auto* v = std::get_if<verbs::Examine>(&verb)) return run_examine(context, p, actor, *v, json);
  if (auto* v = std::get_if<verbs::Diff>(&verb)) return run_diff(context, p, actor, *v, json);
  if (auto* v = std::get_if<verbs::Integrate>(&verb)) return run_integrate(context, p, actor, *v, json);
  // Reached when a board verb is handed in directly.
  return err(TaskError::refused("'" + std::string(verb_word(verb)) + "' is not a change verb"));
}

}  // namespace qmr
