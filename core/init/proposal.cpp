/*
 * Collects what an init run would propose for a repository and writes it as one line of JSON.
 * Local facts come first, from git and the folder; GitHub is asked only when the network is
 * allowed and the provider is not plain git. What could not be learned stays an empty optional, so
 * "unknown" remains distinct from "no" in the answer.
 */
#include "core/init/proposal.h"

#include <sys/stat.h>
#include <unistd.h>


#include "core/agents_md.h"
#include "core/init/agents_md_template.h"
#include "core/init/commit_one.h"
#include "core/init/first_task.h"
#include "core/session/team_commands.h"
#include "core/init/setup_ops.h"
#include "core/init/stack.h"
#include "core/init/survey_carry.h"
#include "core/sys/files.h"
#include "core/sys/gh.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// A failed read and bytes that are not UTF-8 both give none, so callers only ever handle valid
// text.
std::optional<std::string> read_text(const std::string& p) {
  auto bytes = sys::read_bounded(p, sys::kTextFileLimit);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string write_proposal_json(const Runner& runner, const sys::Git& git, const std::string& repo, const fs::path& folder,
                                const InitOptions& options, bool network, const std::vector<std::string>& found,
                                const ProposalFacts& facts) {
  fs::path abs = folder;
  if (!folder.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the current folder cannot be determined, the path stays relative, and so do the paths
    // built from it.
    if (!ec) abs = cwd / folder;
  }
  const std::string dir = text::lossy_utf8(abs.string());
  const auto branch = current_branch(git);
  const std::string trunk = !options.trunk.empty() ? options.trunk : trunk_name(git).value_or("main");
  const std::vector<StackKind> stack = detect_stack(abs);
  // Suggested commands reach only the answer's tests field. The draft below is given
  // options.tests, so a suggestion is not passed off as the user's choice.
  const std::vector<std::string> tests = !options.tests.empty() ? options.tests : suggest_tests(stack);
  const std::string agents_path = dir + "/AGENTS.md";
  const bool exists = sys::is_file(agents_path);
  // A file missing on disk counts as not committed even when HEAD still holds one.
  const bool committed = exists && agents_md_in_head(git);
  std::optional<std::string> content;
  // A draft is made only when there is no file, so content in the answer also means that AGENTS.md
  // would be new.
  if (!exists) {
    const auto accepted = select_proposals(facts.survey ? &*facts.survey : nullptr, options.sections);
    AgentsMdInput input;
    input.trunk = trunk;
    input.provider = facts.provider.provider == ProviderKind::Git ? "git" : "github";
    input.reviewer = options.reviewer;
    input.stack = stack;
    input.tests = options.tests;
    input.boundary = options.boundary;
    content = compose_agents_md(render_agents_md(input), accepted).text + "\n";
  }
  // Looks at the text that will apply: the draft if there is one, else the file on disk. If that
  // file cannot be read, no first task is proposed, since its test commands are unknown.
  const std::optional<std::string> in_effect = content ? content : read_text(agents_path);
  const bool first_task = in_effect && agents_md_section(*in_effect, "Test commands").empty();

  const bool ask_github = network && facts.provider.provider != ProviderKind::Git;
  std::optional<std::vector<std::string>> existing;
  std::optional<std::string> slug;
  std::optional<bool> env_exists;
  if (ask_github) {
    const sys::Gh gh(runner, dir);
    if (auto labels = gh.label_names(std::nullopt, 1000)) {
      std::vector<std::string> lines;
      std::string_view rest = *labels;
      while (!rest.empty()) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(text::ascii_lower(line));
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
      }
      // Set only once GitHub has answered: an empty list means none of the labels exist, while no
      // list means nobody could say.
      existing.emplace();
      // Going through kLabels on the outside keeps its order and spelling and adds each label
      // once, although the comparison ignores letter case.
      for (const GithubLabel& l : kLabels) {
        for (const std::string& line : lines) {
          if (line == text::ascii_lower(l.name)) {
            existing->emplace_back(l.name);
            break;
          }
        }
      }
    }
    if (auto s = gh_answer(gh.repo_slug()); s && !s->empty()) {
      slug = s;
      // The slug goes into an API path only as one owner and one name.
      if (is_repository_slug(*s)) {
        auto env = gh.environment(*s, "production");
        if (env) {
          // Only a 404 shows that the environment is missing. Other failures leave env_exists
          // unset, as does a slug that is not one owner and one name.
          env_exists = true;
        } else if (env.error().kind == sys::GhError::Kind::Failed &&
                   env.error().stderr_text.find("HTTP 404") != std::string::npos) {
          env_exists = false;
        }
      }
    }
  }

  ProposalAnswer answer;
  answer.repo = repo;
  answer.dir = dir;
  auto found_tool = [&](std::string_view tool) {
    for (const std::string& f : found)
      if (f == tool) return true;
    return false;
  };
  answer.prerequisites = {found_tool("git"), found_tool("gh"), found_tool("tmux")};
  answer.branch = branch;
  answer.trunk = trunk;
  for (StackKind k : stack) answer.stack.emplace_back(stack_kind_name(k));
  answer.tests = tests;
  answer.agents_md = {agents_path, exists, committed, content};
  answer.boundary_given = options.boundary.has_value();
  for (const GithubLabel& l : kLabels) answer.labels.names.emplace_back(l.name);
  answer.labels.existing = existing;
  answer.environment = {"production", slug, env_exists};
  for (std::string_view role : kRoles) {
    // The same name serves as branch and folder: repo "shop" and a role "x" give branch shop-x in
    // .worktrees/shop-x under the repository's folder.
    const std::string branch_name = repo + "-" + std::string(role);
    const std::string path = dir + "/.worktrees/" + branch_name;
    answer.worktrees.push_back({std::string(role), path, branch_name, sys::is_folder(path)});
  }
  if (first_task) answer.first_task = ProposedFirstTask{std::string(kFirstTaskTitle)};
  answer.survey = facts.survey;
  if (facts.link_name) answer.link = ProposedLink{dir, *facts.link_name};
  const auto pname = provider_name(facts.provider);
  if (pname) answer.provider.name = std::string(*pname);
  answer.provider.why = facts.provider.why;
  answer.provider.given = facts.provider.given;
  answer.provider.why_code = facts.provider.why_code;
  answer.provider.why_params = facts.provider.why_params;
  // A provider line needs a name to write, so without one it is left out even when wanted.
  if (pname && facts.provider.line_wanted)
    answer.provider_line = ProposedProviderLine{provider_line_text(*pname)};
  answer.signing_key = {facts.signing_key_needed, facts.signing_key_exists};
  if (facts.claude_md)
    answer.claude_md = ProposedClaudeMd{facts.claude_md->path, facts.claude_md->line, facts.claude_md->fingerprint};
  for (const ClaudeMdShadow& s : facts.shadows)
    answer.claude_md_shadows.push_back({s.path, s.sentence, s.code, s.params});
  return record::write(answer) + "\n";
}

}  // namespace qmr
