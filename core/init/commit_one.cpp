/*
 * Commits a single path and puts the results of init's edits into words. commit_exactly_one
 * examines the index entry, stages, commits, and puts the entry back if either git step fails;
 * commit_agents_md turns its CommitOutcome into a printed line or a refusal at step 1. The
 * functions after those are plain mappings: they give the state of an added import line, or a
 * problem with the provider: line, a code with parameters for a program and a sentence for a
 * person.
 */
#include "core/init/commit_one.h"

#include "core/sys/git.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// Comes to 21, the status the help text of init gives for a refusal at step 1.
constexpr ExitStatus kAgentsMdStepExit = kExitStepBase + 1;

std::string without_trailing_line_feeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The non-empty lines of a text.
std::vector<std::string_view> lines_of(std::string_view s) {
  // For "a\n\nb" the result is "a" and "b". The views point into s and last only as long as its
  // text does.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t lf = s.find('\n', start);
    const std::string_view line = s.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty()) out.push_back(line);
    // The last line may lack a line feed; the view above has then already run to the end of the
    // text.
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

// What git said of a step it refused: its first line of standard error, else the first
// of standard output ("nothing to commit"); empty when it could not be started.
std::string failure_detail(const Result<sys::GitRun, sys::GitError>& run) {
  if (!run) return {};
  const std::string_view err = text::trim(run->err_line);
  if (!err.empty()) return std::string(err);
  for (std::string_view line : lines_of(text::lossy_utf8(run->out))) {
    if (!text::is_blank(line)) return std::string(text::trim(line));
  }
  return {};
}

// The path's index entries as git lists them; empty when git cannot say.
std::string index_entries(const sys::Git& repo, const std::string& path) {
  auto entries = repo.index_entries(path);
  return entries ? without_trailing_line_feeds(std::move(*entries)) : std::string();
}

// Puts the index entry back as it was before staging: removed when there was none.
void restore_index_entry(const sys::Git& repo, const std::string& path, const std::string& entry) {
  // A blank entry means the path was not in the index before, so undoing the staging means taking
  // it out again. The results of both git calls here are dropped: the failure worth reporting is
  // the one that led here.
  if (text::is_blank(entry)) {
    (void)repo.unstage(path);
    return;
  }
  // An entry reads "100644 <object id> 0", a tab and the path, so field 0 is the mode and field 1
  // the object id. Only these two are used; the path comes from the caller.
  const std::vector<std::string_view> fields = text::split_white_space(entry);
  // git always lists a mode and an object id; without both there is nothing sure to put back.
  if (fields.size() < 2) return;
  (void)repo.set_index_entry(std::string(fields[0]), std::string(fields[1]), path);
}

CommitOutcome failed(std::string detail) { return {CommitOutcome::Kind::Failed, std::nullopt, {}, std::move(detail)}; }

RefusalCode coded(std::string code, Params params = {}) { return {std::move(code), std::move(params)}; }

}  // namespace

// None for a detached HEAD and also when git fails, so callers cannot tell the two apart.
std::optional<std::string> current_branch(const sys::Git& repo) {
  auto branch = repo.short_symbolic_ref("HEAD");
  return branch ? std::move(*branch) : std::nullopt;
}

// The checks for an ignored path, a conflict and an intent-to-add entry all come before anything
// is staged, so those outcomes leave the index as it was. Only a failure after that needs
// restore_index_entry.
CommitOutcome commit_exactly_one(const sys::Git& repo, const std::string& path, std::string_view message) {
  // If git cannot say whether the path is ignored, the work goes on, and a real obstacle then
  // shows up when staging.
  if (auto ignored = repo.is_ignored(path); ignored && *ignored) {
    return {CommitOutcome::Kind::Ignored, std::nullopt, {}, {}};
  }

  const std::string stages = index_entries(repo, path);
  // Git writes the stage number just before the tab: 0 for an ordinary entry, 1 to 3 for the sides
  // of a conflict. Counting lines is not enough, because a conflict can leave one side only, such
  // as a single entry with stage 2.
  if (lines_of(stages).size() >= 2 || stages.find(" 1\t") != std::string::npos || stages.find(" 2\t") != std::string::npos ||
      stages.find(" 3\t") != std::string::npos) {
    return {CommitOutcome::Kind::IndexProblem, std::nullopt, {IndexState::Kind::Unmerged, path}, {}};
  }

  // An intent-to-add mark could not be put back later, since restoring uses only a mode and an
  // object id, so it has to be caught before staging replaces it.
  if (auto half_added = repo.intent_to_add(path); half_added && *half_added) {
    return {CommitOutcome::Kind::IndexProblem, std::nullopt, {IndexState::Kind::IntentToAdd, {}}, {}};
  }

  // What both failure paths below restore, so it must be read before the path is staged.
  const std::string entry = index_entries(repo, path);

  auto added = repo.stage(path);
  // Two kinds of failure: git could not be run at all, or it ran and ended with a status other
  // than 0.
  if (!added || added->code != 0) {
    restore_index_entry(repo, path, entry);
    return failed(failure_detail(added));
  }
  auto committed = repo.commit_only(path, std::string(message));
  // A file without changes ends here as well, since git then refuses with "nothing to commit"; the
  // outcome is Failed, with that line as its detail.
  if (!committed || committed->code != 0) {
    restore_index_entry(repo, path, entry);
    return failed(failure_detail(committed));
  }
  return {CommitOutcome::Kind::Committed, current_branch(repo), {}, {}};
}

std::string index_state_text(const IndexState& state) {
  switch (state.kind) {
    case IndexState::Kind::Unmerged: return "unmerged \u2014 a conflict on " + state.path + " is unresolved";
    case IndexState::Kind::IntentToAdd: return "intent-to-add (git add -N)";
  }
  return {};
}

std::string commit_outcome_text(const CommitOutcome& outcome) {
  switch (outcome.kind) {
    // No sentence here, because commit_agents_md composes its own line with the branch in it.
    case CommitOutcome::Kind::Committed: return {};
    case CommitOutcome::Kind::Ignored: return "AGENTS.md is ignored by git here \u2014 not committed";
    case CommitOutcome::Kind::IndexProblem:
      return "AGENTS.md's index entry is " + index_state_text(outcome.index) +
             " \u2014 resolve it and run again; nothing was staged or committed";
    case CommitOutcome::Kind::Failed:
      return "could not commit AGENTS.md (it is written, not committed): " + outcome.detail;
  }
  return {};
}

// True when the commit was made, and false when git ignores the file, which is mentioned but does
// not stop init. An index problem or a failed commit is a refusal with the exit status of step 1.
Result<bool, InitRefusal> commit_agents_md(InitOutput& output, const sys::Git& repo) {
  const CommitOutcome outcome = commit_exactly_one(repo, "AGENTS.md", kAgentsMdCommitMessage);
  const std::string refused_prefix = "qmr init: refused at step 1 (AGENTS.md) \u2014 ";
  switch (outcome.kind) {
    case CommitOutcome::Kind::Committed:
      // Without a branch the printed line says "a detached HEAD", while the recorded parameter is
      // empty, so a reader of the report must handle the empty name itself.
      say_and_record(output, "  committed: AGENTS.md on " + outcome.branch.value_or("a detached HEAD") + "\n",
                     "agents-md-committed", {{"branch", outcome.branch.value_or("")}});
      return true;
    case CommitOutcome::Kind::Ignored:
      say_and_record(output, "  " + commit_outcome_text(outcome) + "\n", "agents-md-ignored");
      return false;
    case CommitOutcome::Kind::IndexProblem:
      return err(InitRefusal{refused_prefix + commit_outcome_text(outcome),
                             outcome.index.kind == IndexState::Kind::Unmerged ? "agents-md-commit-index-unmerged"
                                                                              : "agents-md-commit-index-intent-to-add",
                             {},
                             kAgentsMdStepExit});
    case CommitOutcome::Kind::Failed:
      return err(InitRefusal{refused_prefix + commit_outcome_text(outcome), "agents-md-commit-failed",
                             {{"detail", outcome.detail}}, kAgentsMdStepExit});
  }
  return false;
}

// Asks about the last commit, not the working folder. False also when the tree cannot be read, as
// in a repository without commits.
bool agents_md_in_head(const sys::Git& repo) {
  auto entries = repo.ls_tree("HEAD");
  if (!entries) return false;
  for (const sys::TreeEntry& e : *entries) {
    // The case of the name does not matter, so "Agents.md" counts too; the length test spares
    // lowering names that cannot match.
    if (e.name.size() == 9 && text::ascii_lower(e.name) == "agents.md") return true;
  }
  return false;
}

// CommitFailed does not come out of this mapping and `why` stays empty; whoever reports a failed
// commit has to set both.
LineCommitState line_commit_state(const ImportLineAdded& added) {
  using K = LineCommitState::Kind;
  K kind = K::NotCommitted;
  switch (added.commit) {
    case ImportCommit::Committed: kind = K::Committed; break;
    case ImportCommit::NotAsked: kind = K::NotCommitted; break;
    case ImportCommit::HadChanges: kind = K::HadChanges; break;
    case ImportCommit::Untracked: kind = K::Untracked; break;
    case ImportCommit::StatusUnknown: kind = K::StatusUnknown; break;
  }
  return {kind, added.path, added.line, {}};
}

// The same field p.reason goes out as "reason" when writing failed and as "why" when committing
// failed, so the key depends on the code.
RefusalCode import_line_outcome(const ImportLineError& p) {
  using K = ImportLineError::Kind;
  switch (p.kind) {
    case K::NothingToAdd: return coded("line-nothing-to-add");
    case K::ChangedSinceShown: return coded("line-file-changed", {{"path", p.path}});
    case K::IsLink: return coded("line-is-link", {{"line", p.line}, {"path", p.path}});
    case K::ReachedThroughLink: return coded("line-through-link", {{"line", p.line}, {"path", p.path}, {"through", p.link}});
    case K::NotWritten: return coded("line-not-written", {{"path", p.path}, {"reason", p.reason}});
    case K::NotCommitted: return coded("line-not-committed", {{"line", p.line}, {"path", p.path}, {"why", p.reason}});
  }
  return coded("line-nothing-to-add");
}

RefusalCode line_added_outcome(const LineCommitState& s) {
  using K = LineCommitState::Kind;
  // Shared by all the codes below; only a failed commit adds "why" to them.
  Params params{{"line", s.line}, {"path", s.path}};
  switch (s.kind) {
    case K::Committed: return coded("line-added-committed", params);
    case K::NotCommitted: return coded("line-added-not-committed", params);
    case K::HadChanges: return coded("line-added-had-changes", params);
    case K::Untracked: return coded("line-added-untracked", params);
    case K::StatusUnknown: return coded("line-added-status-unknown", params);
    case K::CommitFailed:
      params["why"] = s.why;
      return coded("line-added-commit-failed", params);
  }
  return coded("line-added-not-committed", params);
}

// The sentences for the states that line_added_outcome gives codes to; a new kind needs a case in
// both.
std::string line_outcome_text(const LineCommitState& s) {
  using K = LineCommitState::Kind;
  const std::string added = "added " + s.line + " as the first line of " + s.path;
  switch (s.kind) {
    case K::Committed: return added + " and committed it";
    case K::NotCommitted: return added + " \u2014 not committed";
    case K::HadChanges:
      return added +
             " \u2014 not committed, because it had changes of yours in it; commit it so the members' worktrees see it";
    case K::Untracked: return added + " \u2014 not committed, because git does not track it yet";
    case K::StatusUnknown: return added + " \u2014 could not commit it: git could not say whether it had changes";
    case K::CommitFailed: return added + " \u2014 could not commit it: " + s.why;
  }
  return added;
}

// Gives the codes for the problems that provider_line_error puts into sentences. Only the link
// case carries the provider's name, because the user then has to add the line by hand where the
// link points.
RefusalCode provider_line_outcome(const ProviderLineProblem& p) {
  using K = ProviderLineProblem::Kind;
  switch (p.kind) {
    case K::IsLink: return coded("provider-line-is-link", {{"name", p.name}});
    case K::NamedAlready: return coded("provider-line-named-already");
    case K::NotRead: return coded("provider-line-not-read", {{"reason", p.reason}});
    case K::NotWritten: return coded("provider-line-not-written", {{"reason", p.reason}});
  }
  return coded("provider-line-named-already");
}

std::string provider_line_error(const ProviderLineProblem& p) {
  using K = ProviderLineProblem::Kind;
  switch (p.kind) {
    case K::IsLink: return "AGENTS.md is a link; add provider: " + p.name + " where it points";
    case K::NamedAlready: return "AGENTS.md names a provider already \u2014 left alone";
    case K::NotRead: return "could not read AGENTS.md: " + p.reason;
    case K::NotWritten: return "could not write AGENTS.md: " + p.reason;
  }
  return {};
}

}  // namespace qmr
