/*
 * Turns typed requests into argument lists for the gh program and runs them in folder_ through
 * runner_. Apart from version(), every request goes through Gh::run, which builds the Command and
 * reports failures as GhError. Methods with a text result return what run gives, often already
 * narrowed by gh's own --jq; those without one pass it through done, which keeps only success or
 * the error. Arguments travel as separate words, so titles and bodies are not quoted here. Where
 * no repository is passed with -R, the answer depends on the checkout in folder_.
 */
#include "core/sys/gh.h"

#include <utility>

namespace qmr::sys {

namespace {

// A std::string_view does not turn into a std::string on its own, because that constructor is
// explicit, so views need this copy before they can stand in a word list.
std::string word(std::string_view s) { return std::string(s); }

// "-R <repo>" when a repository is named; gh otherwise asks the folder's checkout.
void add_repo(Args& words, const std::optional<std::string>& repo) {
  // Only nullopt means "not named": an optional that holds an empty string still adds -R and an
  // empty word.
  if (!repo) return;
  words.push_back("-R");
  words.push_back(*repo);
}

// Drops the output of a run whose success is the whole answer; an error is moved on unchanged, so
// the caller still sees gh's own message.
GhResult<Unit> done(GhResult<std::string> run) {
  if (!run) return err(std::move(run).error());
  return Unit{};
}

// The slug already holds owner and name: "octo/app" and "release" give
// "repos/octo/app/environments/release".
std::string environment_path(std::string_view slug, std::string_view name) {
  return "repos/" + word(slug) + "/environments/" + word(name);
}

}  // namespace

// A run that never started is handled first, as it has no exit code or error output to speak of.
// After that gh's own first error line wins, and the exit code is the fallback when gh said
// nothing: code 4 gives "gh exited 4".
std::string GhError::text() const {
  if (kind == Kind::NotStarted) {
    if (start.kind == RunError::Kind::NotFound) return "gh is not installed";
    return "gh: " + start.message;
  }
  std::string line = first_error_line();
  if (!line.empty()) return line;
  return "gh exited " + std::to_string(code);
}

// Program and folder are set here for all callers, which pass words alone unless they need
// standard input (put_environment) or want less kept (has_token).
GhResult<std::string> Gh::run(Args words, std::optional<std::string_view> input, Keep keep) const {
  Command cmd;
  cmd.program = "gh";
  cmd.args = std::move(words);
  cmd.cwd = folder_;
  cmd.input = input;
  cmd.keep = keep;
  // The template argument picks the error type, so a failed start and a failing exit both reach
  // callers as a GhError, whose text() tells them apart.
  return run_program<GhError>(runner_, cmd);
}

// Goes round run and straight to the runner, so the caller gets the plain Output and RunError
// instead of a GhError.
Result<Output, RunError> Gh::version() const { return runner_.output("gh", {"--version"}, folder_); }

// "gh auth token" prints the token itself. Keep::Status asks for the outcome only, and done drops
// any text, so the secret is not part of the result.
GhResult<Unit> Gh::has_token() const { return done(run({"auth", "token"}, std::nullopt, Keep::Status)); }

GhResult<std::string> Gh::auth_status() const { return run({"auth", "status"}); }

GhResult<std::string> Gh::login() const { return run({"api", "user", "--jq", ".login"}); }

// The numeric id stays the same when an account is renamed, which the login does not.
GhResult<std::string> Gh::account_id() const { return run({"api", "user", "--jq", ".id"}); }

// Takes no repository because it asks which one folder_ belongs to; outside a checkout of one, gh
// fails and the error is returned.
GhResult<std::string> Gh::repo_slug() const {
  return run({"repo", "view", "--json", "nameWithOwner", "--jq", ".nameWithOwner"});
}

GhResult<std::string> Gh::label_names(const std::optional<std::string>& repo, int limit) const {
  Args words{"label", "list"};
  add_repo(words, repo);
  // The limit is always spelled out, since gh would otherwise stop at a default of its own. The jq
  // filter prints one name per line.
  words.insert(words.end(), {"--limit", std::to_string(limit), "--json", "name", "--jq", ".[].name"});
  return run(std::move(words));
}

GhResult<Unit> Gh::create_label(std::string_view name, const std::optional<std::string>& repo,
                                std::string_view description, std::string_view colour,
                                bool replace) const {
  Args words{"label", "create", word(name)};
  add_repo(words, repo);
  words.insert(words.end(), {"--description", word(description), "--color", word(colour)});
  // With --force gh updates a label that already has this name; without it, an existing label
  // makes the call fail.
  if (replace) words.push_back("--force");
  return done(run(std::move(words)));
}

GhResult<std::string> Gh::view_issue(std::string_view number, const std::optional<std::string>& repo,
                                     std::string_view fields, std::string_view jq) const {
  Args words{"issue", "view", word(number)};
  add_repo(words, repo);
  // The filter runs on the object that --json builds, so `jq` can use only what `fields` lists.
  words.insert(words.end(), {"--json", word(fields), "--jq", word(jq)});
  return run(std::move(words));
}

GhResult<std::string> Gh::list_issues(std::string_view repo, std::string_view state,
                                      std::string_view limit, std::string_view fields,
                                      std::string_view jq) const {
  return run({"issue", "list", "-R", word(repo), "--state", word(state), "--limit", word(limit),
              "--json", word(fields), "--jq", word(jq)});
}

GhResult<std::string> Gh::create_issue(std::string_view repo, std::string_view title,
                                       std::string_view body) const {
  return run({"issue", "create", "-R", word(repo), "--title", word(title), "--body", word(body)});
}

GhResult<Unit> Gh::comment(GhItem item, std::string_view number,
                           const std::optional<std::string>& repo, std::string_view body) const {
  // Anything but Issue is treated as a pull request, so a new GhItem value would need a branch of
  // its own here.
  Args words{item == GhItem::Issue ? "issue" : "pr", "comment", word(number)};
  add_repo(words, repo);
  words.insert(words.end(), {"--body", word(body)});
  return done(run(std::move(words)));
}

GhResult<Unit> Gh::set_issue_open(std::string_view number, std::string_view repo, bool open) const {
  // `open` is the state wanted, not the present one: true reopens, false closes.
  return done(run({"issue", open ? "reopen" : "close", word(number), "-R", word(repo)}));
}

GhResult<Unit> Gh::edit_issue_labels(std::string_view number, std::string_view repo,
                                     const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove) const {
  Args words{"issue", "edit", word(number), "-R", word(repo)};
  // Each label gets a flag of its own, so adding "a" and "b" and removing "c" becomes --add-label
  // a --add-label b --remove-label c, all in one gh call.
  for (const std::string& label : add) words.insert(words.end(), {"--add-label", label});
  for (const std::string& label : remove) words.insert(words.end(), {"--remove-label", label});
  return done(run(std::move(words)));
}

GhResult<std::string> Gh::list_pull_requests(std::string_view repo, std::string_view state,
                                             std::string_view limit, std::string_view fields,
                                             std::string_view jq,
                                             const std::optional<std::string>& search) const {
  Args words{"pr", "list", "-R", word(repo), "--state", word(state)};
  // Without a search the flag is left out altogether, not passed with an empty word.
  if (search) words.insert(words.end(), {"--search", *search});
  words.insert(words.end(), {"--limit", word(limit), "--json", word(fields), "--jq", word(jq)});
  return run(std::move(words));
}

GhResult<std::string> Gh::open_pull_requests(std::string_view repo, std::string_view fields,
                                             std::string_view limit, std::string_view jq) const {
  return run({"pr", "list", "-R", word(repo), "--state", "open", "--json", word(fields), "--limit",
              word(limit), "--jq", word(jq)});
}

GhResult<std::string> Gh::branch_pull_requests(std::string_view branch, std::string_view fields,
                                               std::string_view jq) const {
  // No -R here: the branch is looked up in the repository of folder_'s checkout, unlike the other
  // pull request calls.
  return run({"pr", "list", "--head", word(branch), "--state", "open", "--json", word(fields),
              "--jq", word(jq)});
}

GhResult<std::string> Gh::view_pull_request(std::string_view number, std::string_view repo,
                                            std::string_view fields, std::string_view jq) const {
  return run({"pr", "view", word(number), "-R", word(repo), "--json", word(fields), "--jq", word(jq)});
}

GhResult<std::string> Gh::create_pull_request(std::string_view repo, bool draft, std::string_view head,
                                              std::string_view base, std::string_view title,
                                              std::string_view body) const {
  Args words{"pr", "create", "-R", word(repo)};
  if (draft) words.push_back("--draft");
  // With title and body given, gh has nothing to prompt for. Naming --head also keeps it from
  // pushing or forking by itself, so the branch must already be on the remote.
  words.insert(words.end(), {"--head", word(head), "--base", word(base), "--title", word(title),
                             "--body", word(body)});
  return run(std::move(words));
}

GhResult<Unit> Gh::edit_pull_request(std::string_view number, std::string_view repo,
                                     std::string_view title, std::string_view body) const {
  return done(run({"pr", "edit", word(number), "-R", word(repo), "--title", word(title), "--body",
                   word(body)}));
}

GhResult<Unit> Gh::mark_ready(std::string_view number, std::string_view repo) const {
  return done(run({"pr", "ready", word(number), "-R", word(repo)}));
}

GhResult<Unit> Gh::squash_merge(std::string_view number, std::string_view repo,
                                std::string_view head_commit) const {
  // --match-head-commit makes the merge fail if the branch has moved on from head_commit, so
  // commits pushed after the caller looked are not merged unseen. Without it, whatever is newest
  // would go in. The branch is deleted as part of the same call.
  return done(run({"pr", "merge", word(number), "-R", word(repo), "--squash", "--delete-branch",
                   "--match-head-commit", word(head_commit)}));
}

GhResult<Unit> Gh::review(std::string_view number, std::string_view repo, GhReview verdict,
                          const std::optional<std::string>& body) const {
  // Any verdict other than Approve is sent as a request for changes.
  Args words{"pr", "review", word(number), "-R", word(repo),
             verdict == GhReview::Approve ? "--approve" : "--request-changes"};
  // gh takes an approval without a body but insists on one when changes are requested, so callers
  // need to pass it for that verdict.
  if (body) words.insert(words.end(), {"--body", *body});
  return done(run(std::move(words)));
}

GhResult<std::string> Gh::environment(std::string_view slug, std::string_view name) const {
  return run({"api", environment_path(slug, name)});
}

GhResult<Unit> Gh::put_environment(std::string_view slug, std::string_view name,
                                   std::string_view body) const {
  // "--input -" tells gh to read the request body from standard input, which is where run sends
  // `body`; the two must stay together.
  return done(run({"api", "-X", "PUT", environment_path(slug, name), "--input", "-"}, body));
}

GhResult<std::string> Gh::search(const Args& words) const {
  // The caller's words follow "search" and so must begin with the kind of thing to look for:
  // {"issues", "crash"} runs "gh search issues crash".
  Args all{"search"};
  all.insert(all.end(), words.begin(), words.end());
  return run(std::move(all));
}

}  // namespace qmr::sys
