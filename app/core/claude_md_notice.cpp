#include "app/core/claude_md_notice.h"

#include <sys/stat.h>

#include "app/core/i18n/i18n.h"
#include "app/core/lang.h"
#include "app/core/names.h"
#include "app/core/project_identity.h"
#include "app/core/settings.h"
#include "app/core/tool_answers.h"
#include "core/claude_md_import.h"
#include "core/dirs.h"

namespace qmr::app {

namespace {

// The system runner with the project's commit identity added to every run that sets an
// environment (every git run of the import line does).
class IdentityGitRunner final : public Runner {
 public:
  explicit IdentityGitRunner(EnvChanges extra) : extra_(std::move(extra)) {}
  Result<Output, RunError> output(const std::string& p, const qmr::Args& a, const Cwd& c) const override {
    return base().output_with_env(p, a, c, extra_);
  }
  Result<Output, RunError> output_with_input(const std::string& p, const qmr::Args& a, const Cwd& c,
                                             std::string_view in) const override {
    return base().output_with_input(p, a, c, in);
  }
  Result<ByteOutput, RunError> output_bytes(const std::string& p, const qmr::Args& a, const Cwd& c,
                                            std::optional<std::string_view> in) const override {
    return base().output_bytes(p, a, c, in);
  }
  Result<Output, RunError> output_with_env(const std::string& p, const qmr::Args& a, const Cwd& c,
                                           const EnvChanges& env) const override {
    EnvChanges all = env;
    all.insert(all.end(), extra_.begin(), extra_.end());
    return base().output_with_env(p, a, c, all);
  }
  Result<StatusOutput, RunError> run_status(const std::string& p, const qmr::Args& a, const Cwd& c) const override {
    return base().run_status(p, a, c);
  }
  Result<TimedOutput, RunError> output_with_timeout(const std::string& p, const qmr::Args& a, const Cwd& c,
                                                    std::chrono::nanoseconds limit) const override {
    return base().output_with_timeout(p, a, c, limit);
  }
  Result<Output, RunError> stream_lines(const std::string& p, const qmr::Args& a, const Cwd& c,
                                        const EnvChanges& env, char sep, const RecordHandler& h) const override {
    EnvChanges all = env;
    all.insert(all.end(), extra_.begin(), extra_.end());
    return base().stream_lines(p, a, c, all, sep, h);
  }
  Result<RawOutput, RunError> output_whole(const std::string& p, const qmr::Args& a, const Cwd& c) const override {
    return base().output_whole(p, a, c);
  }

 private:
  static const Runner& base() { return system_runner(); }
  EnvChanges extra_;
};

struct Note {
  std::string code;
  TextMap params;
  std::string english;
};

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

std::string sentence(const Note& note) {
  return redact_url_credentials(localise_notes(note.code, note.params, note.english));
}

}  // namespace

Result<std::string, std::string> import_line_worker(const std::string& folder, const EnvChanges& identity) {
  struct stat st {};
  const std::string agents = folder + "/AGENTS.md";
  if (::stat(agents.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return err(std::string(pick({"This project has no AGENTS.md, so there is nothing for CLAUDE.md to hide",
                                 "Dieses Projekt hat keine AGENTS.md, also kann CLAUDE.md auch nichts verbergen"})));
  // The commit carries the project's saved identity, looked up in its pairs only.
  const EnvChanges pairs = identity_env([&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [key, value] : identity)
      if (key == name) return value;
    return std::nullopt;
  });
  const IdentityGitRunner runner(pairs);
  auto added = add_import_line(folder, std::nullopt, true, runner);
  if (!added) return err(sentence(note_of(added.error())));
  return sentence(note_of(*added));
}

Answer add_agents_md_line(Context& ctx, const Args& args) {
  auto repo = args.text("repo");
  if (!repo) return Answer::refuse(repo.error());
  if (auto refused = validate_name(*repo, "repository")) return Answer::refuse(*refused);
  auto dir = projects_dir();
  if (!dir) return Answer::refuse(no_home_folder_text());
  const std::string folder = (*dir / *repo).string();
  const EnvChanges identity = project_author_env(*ctx.states.settings, *repo);
  auto result = import_line_worker(folder, identity);
  if (!result) return Answer::refuse(result.error());
  return Answer::text(*result);
}

}  // namespace qmr::app
