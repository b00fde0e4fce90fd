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
#include "core/json.h"
#include "core/sys/files.h"
#include "core/sys/gh.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

void str(std::string& out, std::string_view s) { json::append_quoted(out, s); }

void opt_str(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    str(out, *s);
  } else {
    out += "null";
  }
}

void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out += ',';
  str(out, k);
  out += ':';
}

void boolean(std::string& out, bool b) { out += b ? "true" : "false"; }

void params(std::string& out, const Params& p) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : p) {
    key(out, k, first);
    first = false;
    str(out, v);
  }
  out += '}';
}

void texts(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    str(out, list[i]);
  }
  out += ']';
}

void items(std::string& out, const std::vector<SurveyItem>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += '{';
    key(out, "what", true);
    str(out, list[i].what);
    key(out, "evidence");
    texts(out, list[i].evidence);
    key(out, "code");
    str(out, list[i].code);
    key(out, "params");
    params(out, list[i].params);
    out += '}';
  }
  out += ']';
}

bool is_dir_at(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_at(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_text(const std::string& p) {
  auto bytes = sys::read_bounded(p, sys::kTextFileLimit);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string survey_json(const Survey& survey) {
  std::string out = "{";
  key(out, "found", true);
  out += '[';
  for (std::size_t i = 0; i < survey.found.size(); ++i) {
    const SurveyFound& f = survey.found[i];
    if (i) out += ',';
    out += '{';
    key(out, "kind", true);
    str(out, found_kind_name(f.kind));
    key(out, "path");
    str(out, f.path);
    key(out, "note");
    opt_str(out, f.note);
    key(out, "note_code");
    opt_str(out, f.note_code);
    key(out, "note_params");
    params(out, f.note_params);
    out += '}';
  }
  out += ']';
  key(out, "understood");
  items(out, survey.understood);
  key(out, "not_understood");
  items(out, survey.not_understood);
  key(out, "history");
  if (!survey.history) {
    out += "null";
  } else {
    const SurveyHistory& h = *survey.history;
    out += '{';
    key(out, "commits", true);
    out += std::to_string(h.commits);
    key(out, "thin");
    boolean(out, h.thin);
    key(out, "top");
    out += '[';
    for (std::size_t i = 0; i < h.top.size(); ++i) {
      if (i) out += ',';
      out += '{';
      key(out, "dir", true);
      str(out, h.top[i].dir);
      key(out, "commits");
      out += std::to_string(h.top[i].commits);
      out += '}';
    }
    out += ']';
    key(out, "recent");
    texts(out, h.recent);
    out += '}';
  }
  key(out, "proposals");
  out += '[';
  for (std::size_t i = 0; i < survey.proposals.size(); ++i) {
    const SurveyProposal& p = survey.proposals[i];
    if (i) out += ',';
    out += '{';
    key(out, "id", true);
    str(out, p.id);
    key(out, "title");
    str(out, p.title);
    key(out, "place");
    str(out, p.place);
    key(out, "default");
    boolean(out, p.by_default);
    key(out, "evidence");
    texts(out, p.evidence);
    key(out, "colour");
    opt_str(out, p.colour);
    key(out, "text");
    str(out, p.text);
    key(out, "carried_from");
    opt_str(out, p.carried_from);
    key(out, "colour_code");
    opt_str(out, p.colour_code);
    key(out, "colour_params");
    params(out, p.colour_params);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string write_proposal_json(const Runner& runner, const std::string& repo, const fs::path& folder,
                                const InitOptions& options, bool network, const std::vector<std::string>& found,
                                const ProposalFacts& facts) {
  fs::path abs = folder;
  if (!folder.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) abs = cwd / folder;
  }
  const std::string dir = text::lossy_utf8(abs.string());
  const auto branch = current_branch(abs, runner);
  const std::string trunk = !options.trunk.empty() ? options.trunk : trunk_name(sys::RunnerGit(runner, dir)).value_or("main");
  const std::vector<StackKind> stack = detect_stack(abs);
  const std::vector<std::string> tests = !options.tests.empty() ? options.tests : suggest_tests(stack);
  const std::string agents_path = dir + "/AGENTS.md";
  const bool exists = is_file_at(agents_path);
  const bool committed = exists && agents_md_in_head(abs, runner);
  std::optional<std::string> content;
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
      existing.emplace();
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
      auto env = gh.environment(*s, "production");
      if (env) {
        env_exists = true;
      } else if (env.error().kind == sys::GhError::Kind::Failed &&
                 env.error().stderr_text.find("HTTP 404") != std::string::npos) {
        env_exists = false;
      }
    }
  }

  std::string out = "{";
  key(out, "repo", true);
  str(out, repo);
  key(out, "dir");
  str(out, dir);
  key(out, "prerequisites");
  out += '{';
  bool first = true;
  for (std::string_view tool : {"git", "gh", "tmux"}) {
    key(out, tool, first);
    first = false;
    bool has = false;
    for (const std::string& f : found) has = has || f == tool;
    boolean(out, has);
  }
  out += '}';
  key(out, "branch");
  opt_str(out, branch);
  key(out, "trunk");
  str(out, trunk);
  key(out, "stack");
  std::vector<std::string> names;
  for (StackKind k : stack) names.emplace_back(stack_kind_name(k));
  texts(out, names);
  key(out, "tests");
  texts(out, tests);
  key(out, "agents_md");
  out += '{';
  key(out, "path", true);
  str(out, agents_path);
  key(out, "exists");
  boolean(out, exists);
  key(out, "committed");
  boolean(out, committed);
  key(out, "content");
  opt_str(out, content);
  out += '}';
  key(out, "boundary_given");
  boolean(out, options.boundary.has_value());
  key(out, "labels");
  out += '{';
  key(out, "names", true);
  std::vector<std::string> label_names;
  for (const GithubLabel& l : kLabels) label_names.emplace_back(l.name);
  texts(out, label_names);
  key(out, "existing");
  if (existing) {
    texts(out, *existing);
  } else {
    out += "null";
  }
  out += '}';
  key(out, "environment");
  out += '{';
  key(out, "name", true);
  str(out, "production");
  key(out, "slug");
  opt_str(out, slug);
  key(out, "exists");
  if (env_exists) {
    boolean(out, *env_exists);
  } else {
    out += "null";
  }
  out += '}';
  key(out, "worktrees");
  out += '[';
  for (std::size_t i = 0; i < std::size(kRoles); ++i) {
    const std::string role(kRoles[i]);
    const std::string path = dir + "/.worktrees/" + repo + "-" + role;
    if (i) out += ',';
    out += '{';
    key(out, "role", true);
    str(out, role);
    key(out, "path");
    str(out, path);
    key(out, "branch");
    str(out, repo + "-" + role);
    key(out, "exists");
    boolean(out, is_dir_at(path));
    out += '}';
  }
  out += ']';
  key(out, "first_task");
  if (first_task) {
    out += "{\"title\":";
    str(out, kFirstTaskTitle);
    out += '}';
  } else {
    out += "null";
  }
  key(out, "survey");
  if (facts.survey) {
    out += survey_json(*facts.survey);
  } else {
    out += "null";
  }
  key(out, "link");
  if (facts.link_name) {
    out += "{\"from\":";
    str(out, dir);
    out += ",\"name\":";
    str(out, *facts.link_name);
    out += '}';
  } else {
    out += "null";
  }
  key(out, "provider");
  out += '{';
  key(out, "name", true);
  const auto pname = provider_name(facts.provider);
  opt_str(out, pname ? std::optional<std::string>(std::string(*pname)) : std::nullopt);
  key(out, "why");
  str(out, facts.provider.why);
  key(out, "given");
  boolean(out, facts.provider.given);
  key(out, "why_code");
  str(out, facts.provider.why_code);
  key(out, "why_params");
  params(out, facts.provider.why_params);
  out += '}';
  key(out, "provider_line");
  if (pname && facts.provider.line_wanted) {
    out += "{\"line\":";
    str(out, provider_line_text(*pname));
    out += '}';
  } else {
    out += "null";
  }
  key(out, "signing_key");
  out += '{';
  key(out, "needed", true);
  boolean(out, facts.signing_key_needed);
  key(out, "exists");
  if (facts.signing_key_exists) {
    boolean(out, *facts.signing_key_exists);
  } else {
    out += "null";
  }
  out += '}';
  key(out, "claude_md");
  if (facts.claude_md) {
    out += '{';
    key(out, "path", true);
    str(out, facts.claude_md->path);
    key(out, "line");
    str(out, facts.claude_md->line);
    key(out, "fingerprint");
    str(out, facts.claude_md->fingerprint);
    out += '}';
  } else {
    out += "null";
  }
  key(out, "claude_md_shadows");
  out += '[';
  for (std::size_t i = 0; i < facts.shadows.size(); ++i) {
    const ClaudeMdShadow& s = facts.shadows[i];
    if (i) out += ',';
    out += '{';
    key(out, "path", true);
    str(out, s.path);
    key(out, "sentence");
    str(out, s.sentence);
    key(out, "code");
    str(out, s.code);
    key(out, "params");
    params(out, Params(s.params.begin(), s.params.end()));
    out += '}';
  }
  out += ']';
  key(out, "codes");
  out += "1}\n";
  return out;
}

}  // namespace qmr
