/*
 * Adds the import line to a project's CLAUDE.md and turns the outcome into one sentence for the
 * person. add_agents_md_line checks the name, builds the folder path and picks the author pairs;
 * import_line_worker then refuses a folder without a regular AGENTS.md before it calls
 * add_import_line. Success and failure both pass through a note_of overload and then sentence, so
 * they differ only in the side of the Result they land on.
 */
#include "app/core/projects/claude_md_notice.h"

#include <sys/stat.h>

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/projects/project_identity.h"
#include "app/core/desktop/settings.h"
#include "app/core/bridge/tool_answers.h"
#include "core/claude_md_import.h"
#include "core/dirs.h"

namespace qmr::app {

namespace {

// One outcome in two forms: a code with named values, and a finished English sentence. sentence()
// hands both to setup_code_text.
struct Note {
  std::string code;
  TextMap params;
  std::string english;
};

// The keys differ by kind and belong to the code they go with: the link is passed as "through",
// and e.reason is "reason" for NotWritten but "why" for NotCommitted.
Note note_of(const ImportLineError& e) {
  using Kind = ImportLineError::Kind;
  switch (e.kind) {
    case Kind::NothingToAdd: return {"line-nothing-to-add", {}, e.text()};
    case Kind::ChangedSinceShown: return {"line-file-changed", {{"path", e.path}}, e.text()};
    case Kind::IsLink: return {"line-is-link", {{"path", e.path}, {"line", e.line}}, e.text()};
    case Kind::ReachedThroughLink:
      return {"line-through-link", {{"path", e.path}, {"through", e.link}, {"line", e.line}}, e.text()};
    case Kind::NotWritten: return {"line-not-written", {{"path", e.path}, {"reason", e.reason}}, e.text()};
    case Kind::NotCommitted:
      return {"line-not-committed", {{"path", e.path}, {"line", e.line}, {"why", e.reason}}, e.text()};
  }
  return {};
}

Note note_of(const ImportLineAdded& added) {
  // With line "@AGENTS.md" and path "CLAUDE.md" this reads "added @AGENTS.md as the first line of
  // CLAUDE.md"; the commit state below adds the ending.
  const std::string head = "added " + added.line + " as the first line of " + added.path;
  TextMap params{{"path", added.path}, {"line", added.line}};
  switch (added.commit) {
    case ImportCommit::Committed: return {"line-added-committed", params, head + " and committed it"};
    case ImportCommit::HadChanges:
      return {"line-added-had-changes", params,
              head + " \u2014 not committed, because it had changes of yours in it; commit it so the agents' "
                     "worktrees see it"};
    case ImportCommit::Untracked:
      return {"line-added-untracked", params, head + " \u2014 not committed, because git does not track it yet"};
    case ImportCommit::StatusUnknown:
    case ImportCommit::NotAsked:
      return {"line-added-status-unknown", params,
              head + " \u2014 could not commit it: git could not say whether it had changes"};
  }
  return {};
}

std::string sentence(bool german, const Note& note) {
  // Redaction runs on the finished text, so a URL that came in through a parameter is covered as
  // well as one in the English sentence.
  return redact_url_credentials(setup_code_text(german, note.code, note.params, note.english));
}

}  // namespace

Result<std::string, std::string> import_line_worker(bool german, const sys::GitAt& gits, const std::string& folder,
                                                    const EnvChanges& identity) {
  struct stat st {};
  const std::string agents = folder + "/AGENTS.md";
  // stat follows links, so a link to a regular file passes, while a folder of that name is refused
  // like a missing file.
  if (::stat(agents.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return err(app_text(german, "claude-md-no-agents-md"));
  // The commit carries the project's saved identity, looked up in its pairs only.
  const EnvChanges pairs = identity_env([&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [key, value] : identity)
      if (key == name) return value;
    return std::nullopt;
  });
  EnvChanges changes = sys::locating_unset();
  changes.insert(changes.end(), pairs.begin(), pairs.end());
  auto added = add_import_line(*gits.at(folder, std::move(changes)), std::nullopt, true);
  if (!added) return err(sentence(german, note_of(added.error())));
  return sentence(german, note_of(*added));
}

Answer add_agents_md_line(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  // The name becomes a path part below, so it is checked before it is joined to the projects
  // folder.
  if (auto refused = validate_name(ctx.german, repo, "repository")) return Answer::refuse(*refused);
  auto dir = projects_dir_from(ctx.env.reader());
  if (!dir) return Answer::refuse(app_text(ctx.german, "no-home-folder"));
  const std::string folder = (*dir / repo).string();
  const EnvChanges identity = project_author_env(*ctx.states.settings, repo);
  auto result = import_line_worker(ctx.german, ctx.gits, folder, identity);
  if (!result) return Answer::refuse(result.error());
  return Answer::text(*result);
}

}  // namespace qmr::app
