/*
 * Decides whether the current branch may go online at origin and pushes it if so. The command
 * reads its words, finds the folder and calls upload_team_files, which settles in order the
 * branch, the origin address, the local and online commits, their ancestry and the content of the
 * unpushed commits. Conditions that merely rule out a push come back as an UploadResult; steps
 * that break off the run come back as a Refusal, which the command prints and turns into an exit
 * status. Each check relies on the ones before it, and the push names the very commits that were
 * checked.
 */
#include "core/upload.h"

#include <vector>

#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/init/refusal_answer.h"
#include "core/sys/console.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeads = "refs/heads/";

// Takes full ids alone, 40 or 64 hex digits in either case; an abbreviated id or a ref name is
// refused.
bool is_object_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A failed step ends the upload with git's own words; when git said nothing (as with -q),
// the reason names the step instead of being empty.
Refusal step_failed(const sys::GitError& e, std::string_view step) {
  if (e.kind == sys::GitError::Kind::NotStarted) return upload_failed(sys::runner_words(e));
  if (e.silent_exit) return upload_failed(e.message + " — could not " + std::string(step));
  return upload_failed(e.message);
}

// Git writes 000000 for the side on which an added or deleted file is absent. Symbolic links
// (120000) and submodules (160000) are not in the list and so block the upload.
bool allowed_mode(std::string_view m) { return m == "100644" || m == "100755" || m == "000000"; }

// A file the team's files may change: AGENTS.md or CLAUDE.md in any folder, a plain file
// (or none) on both sides.
bool change_allowed(const sys::FileChange& c) {
  if (!allowed_mode(c.old_mode) || !allowed_mode(c.new_mode)) return false;
  const std::size_t slash = c.path.rfind('/');
  // A path without a slash is compared whole; "docs/AGENTS.md" is cut to "AGENTS.md". The
  // comparison is case-sensitive.
  const std::string_view file = std::string_view(c.path).substr(slash == std::string::npos ? 0 : slash + 1);
  return file == "AGENTS.md" || file == "CLAUDE.md";
}

}  // namespace

std::string_view upload_code(UploadResult r) {
  switch (r) {
    case UploadResult::Uploaded: return "uploaded";
    case UploadResult::NoRemote: return "no-remote";
    case UploadResult::NoBranch: return "no-branch";
    case UploadResult::BranchNotOnline: return "branch-not-online";
    case UploadResult::UpToDate: return "up-to-date";
    case UploadResult::OtherChanges: return "other-changes";
    case UploadResult::Diverged: return "diverged";
  }
  return {};
}

EnvChanges upload_env() {
  EnvChanges env = sys::locating_unset();
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  env.emplace_back("GCM_INTERACTIVE", "never");
  env.emplace_back("GIT_NO_REPLACE_OBJECTS", "1");
  return env;
}

Refusal upload_failed(std::string reason) {
  // The text must be built before the next line moves reason away.
  std::string text = "qmr: the upload failed: " + reason;
  return make_refusal(std::move(text), "upload-failed", {{"reason", std::move(reason)}});
}

// Compares the whole ref name, so a line for refs/heads/feature/main does not answer for
// refs/heads/main. Lines without a tab are skipped, and the first match wins.
std::optional<std::string> online_commit_of(std::string_view listing, std::string_view ref) {
  std::size_t pos = 0;
  while (pos < listing.size()) {
    const std::size_t lf = listing.find('\n', pos);
    const std::string_view line =
        listing.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? listing.size() : lf + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    if (text::trim_end(line.substr(tab + 1)) == ref) return std::string(text::trim(line.substr(0, tab)));
  }
  return std::nullopt;
}

// The ^{commit} suffix asks git for a commit behind the id, so an object that leads to none does
// not count as present.
Result<bool, Refusal> has_commit_object(const sys::Git& git, const std::string& id) {
  auto has = git.has_object(id + "^{commit}");
  if (!has) return err(upload_failed(sys::runner_words(has.error())));
  return *has;
}

Result<bool, Refusal> check_unpushed_commits(const sys::Git& git, const std::string& online,
                                             const std::string& local) {
  // Each line is "<commit> <tree> <parents…>", in rev-list's order.
  std::vector<std::string> lines;
  // Selects what is reachable from local but not from online. The lines are copied because they
  // are used after the callback has returned.
  auto listed = git.commit_trees({"^" + online, local},
                                 [&lines](std::string_view line) { lines.emplace_back(line); });
  if (!listed) return err(step_failed(listed.error(), "list the commits not yet online"));
  bool any = false;
  for (const std::string& raw : lines) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    const auto words = text::split_white_space(line);
    // Commit, tree and one parent make three words; a root commit has two and a merge at least
    // four.
    if (words.size() != 3) return false;  // a merge or a root commit
    const std::string commit(words[0]), parent(words[2]);
    // Every commit is compared with its own parent, not just the two ends: a foreign file added in
    // one commit and removed in the next would still go online in the history.
    auto changes = git.changed_between(parent, commit);
    if (!changes) return err(step_failed(changes.error(), "read the changes of commit " + commit));
    for (const sys::FileChange& c : *changes) {
      if (!change_allowed(c)) return false;
      any = true;
    }
  }
  // Stays false when the commits change no file at all, which the caller reports as OtherChanges.
  return any;
}

Result<UploadOutcome, Refusal> upload_team_files(const sys::Git& git) {

  auto head = git.head_ref();
  if (!head && head.error().kind == sys::GitError::Kind::NotStarted) {
    return err(upload_failed(sys::runner_words(head.error())));
  }
  // Any other error from head_ref, or no ref, leaves this view empty and ends in NoBranch below.
  const std::string_view head_ref = head && *head ? std::string_view(**head) : std::string_view();
  if (head_ref.size() <= kHeads.size() || head_ref.substr(0, kHeads.size()) != kHeads) {
    return UploadOutcome{UploadResult::NoBranch, std::nullopt};
  }
  const std::string branch(head_ref.substr(kHeads.size()));
  const std::string ref = std::string(kHeads) + branch;
  auto outcome = [&](UploadResult r) { return UploadOutcome{r, branch}; };

  if (!sys::origin_has_url(git)) return outcome(UploadResult::NoRemote);

  // Not the port's rev_parse: that answers "names nothing" to every exit 1, where git may
  // have said why ("warning: ignoring broken ref …") and the upload shows its words.
  auto local = git.verify_commit(ref);
  if (!local) return err(step_failed(local.error(), "read the last commit of " + branch + " (has it any commit yet?)"));

  // A branch origin lacks lists nothing.
  auto remote = git.remote_refs("origin", ref);
  if (!remote) return err(step_failed(remote.error(), "ask origin for " + branch));
  const std::optional<std::string> online = online_commit_of(*remote, ref);
  if (!online) return outcome(UploadResult::BranchNotOnline);
  // Only an object id goes back to git as a revision.
  if (!is_object_id(*online)) {
    return err(upload_failed("origin gave " + quote_value(*online) + " as the commit of " + branch +
                             ", which is not a commit id"));
  }
  if (*online == *local) return outcome(UploadResult::UpToDate);

  // The ancestry check needs the online commit in the local repository, so it is fetched when
  // absent.
  auto present = has_commit_object(git, *online);
  if (!present) return err(std::move(present).error());
  if (!*present) {
    auto fetched = git.fetch("origin", ref);
    if (!fetched) return err(step_failed(fetched.error(), "fetch " + branch + " from origin"));
    // Asked again because origin's branch may have moved between the listing and the fetch, in
    // which case the listed commit need not have arrived.
    present = has_commit_object(git, *online);
    if (!present) return err(std::move(present).error());
    if (!*present) return err(upload_failed("the online copy changed while it was being read"));
  }

  auto ancestor = git.is_ancestor(*online, *local);
  if (!ancestor && ancestor.error().kind == sys::GitError::Kind::NotStarted) {
    return err(upload_failed(sys::runner_words(ancestor.error())));
  }
  // An ancestry check that ran but failed counts as Diverged too, so nothing is pushed on an
  // unclear answer.
  if (!ancestor || !*ancestor) return outcome(UploadResult::Diverged);

  // Comes after the ancestry check: only when online is an ancestor of local are the listed
  // commits all that separates the two.
  auto only_team_files = check_unpushed_commits(git, *online, *local);
  if (!only_team_files) return err(std::move(only_team_files).error());
  if (!*only_team_files) return outcome(UploadResult::OtherChanges);

  // Not the port's push: the upload shows git's first line of a refusal as it comes.
  auto pushed = git.push_leased("origin", *local, ref, *online);
  if (!pushed) return err(step_failed(pushed.error(), "push " + branch + " to origin"));
  return outcome(UploadResult::Uploaded);
}

std::string upload_json(const UploadOutcome& o) {
  return record::write(UploadAnswer{std::string(upload_code(o.result)), o.branch}) + "\n";
}

void write_upload_json(const UploadOutcome& o) { sys::write_out(upload_json(o)); }

namespace {

constexpr std::string_view kUploadHelp =
    "usage: qmr upload <repo> [--json]\n"
    "\n"
    "Puts the team's files (AGENTS.md, CLAUDE.md) of <repo>'s current branch\n"
    "online at origin: only as a fast-forward, only when every commit not yet\n"
    "online touches nothing else, never forced, never asking for a password.\n"
    "Otherwise nothing is pushed and the answer says why.\n"
    "\n"
    "  --json   answer as one JSON object\n";

constexpr std::string_view kUploadUsage = "qmr upload: usage: qmr upload <repo> [--json]\n";

// The plain text goes to the error output in both modes; --json puts an answer line before it.
// When write_refusal_json returns true the exit status becomes kExitUsage, although the line
// itself names kExitFailed.
ExitStatus refuse(const Refusal& r, bool json) {
  ExitStatus status = kExitFailed;
  if (json) {
    RefusalLine line{r.code, r.params, without_qmr_prefix(r.text), {}, std::nullopt, kExitFailed};
    if (write_refusal_json(line)) status = kExitUsage;
  }
  sys::write_err(r.text + "\n");
  return status;
}

}  // namespace

ExitStatus cmd_upload(const Context& ctx, Words words) {
  // Help is looked for in a pass of its own, so it wins over wrong words wherever it stands.
  for (const std::string& w : words) {
    if (w == "-h" || w == "--help") {
      sys::write_out(kUploadHelp);
      return kExitOk;
    }
  }
  bool json = false;
  std::optional<std::string> repo;
  bool usage = false;
  for (const std::string& w : words) {
    if (w == "--json") {
      json = true;
    } else if (repo || w.empty() || w[0] == '-') {
      usage = true;
    } else {
      repo = w;
    }
  }
  if (usage || !repo) {
    sys::write_err(kUploadUsage);
    return kExitUsage;
  }

  const std::optional<fs::path> projects = projects_dir_from(ctx.env.reader());
  if (!projects) return refuse(make_refusal(std::string(kNoProjectsDirText), "no-projects-dir"), json);
  // An absolute <repo> names the folder itself.
  const fs::path folder = *projects / fs::path(*repo);
  std::error_code ec;
  // Mere existence is asked for, so a .git file passes as well as a folder. A lookup error goes
  // into ec instead of being thrown and ends in the same refusal.
  if (!fs::exists(folder / ".git", ec)) {
    const std::string shown = text::lossy_utf8(folder.native());
    return refuse(make_refusal("qmr: " + shown + " is not a git repository", "not-a-repository",
                               {{"path", shown}}),
                  json);
  }

  auto outcome = upload_team_files(ctx.git(folder.native(), upload_env()));
  if (!outcome) return refuse(outcome.error(), json);
  if (json) {
    write_upload_json(*outcome);
  } else {
    sys::write_out(std::string(upload_code(outcome->result)) + "\n");
  }
  // Results such as Diverged or OtherChanges exit with success too, so a caller has to read the
  // printed code to learn whether anything was pushed.
  return kExitOk;
}

}  // namespace qmr
