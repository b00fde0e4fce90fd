/*
 * Describes the JSON answer as a tree of plain records rooted in ProposalAnswer, and declares the
 * function that writes it. A record names its members by handing key, need and value to a visitor
 * in its static `fields` template, so the order of those calls is the order of the keys. Facts
 * that the caller has found out beforehand arrive together in ProposalFacts, while the other
 * inputs are separate parameters of the writer. An optional with no value becomes null, which
 * keeps "not known" apart from false and from an empty list.
 */
#pragma once
// The answer of `qmr init --propose --json`: everything init would do here, asked without
// changing anything; null wherever a question could not be asked.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/claude_md_scan.h"
#include "core/init/choice.h"
#include "core/init/steps.h"
#include "core/init/survey.h"
#include "core/record.h"
#include "core/sys/git.h"

namespace qmr {

// Input to the writer rather than part of the answer: it has no `fields`, so it cannot be visited
// as a record the way the types below can. The caller fills it before write_proposal_json is
// called, and what is left out keeps the defaults shown here.
struct ProposalFacts {
  ProviderChoice provider;
  std::vector<ClaudeMdShadow> shadows;
  std::optional<std::string> link_name;
  std::optional<ClaudeMdMissing> claude_md;
  std::optional<Survey> survey;
  bool signing_key_needed = false;
  // Three states: true and false are answers, none means there is no answer. Testing only whether
  // it holds a value would take a missing key for a present one.
  std::optional<bool> signing_key_exists;
};

// The records of that answer, members in the order written. Each member holds what init
// would do or what it found; the needs say what a reader may do without.
struct ProposedPrerequisites {
  // The three flags start as false, so a tool that nobody marks as found is reported as absent.
  bool git = false;
  bool gh = false;
  bool tmux = false;
  static constexpr std::string_view kName = "ProposedPrerequisites";
  // S is deduced, so one list serves a const record being written and a mutable one being filled.
  // A member that is added to a struct but not to its `fields` never reaches the visitor, and
  // nothing fails to compile.
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("git", record::Need::Required, s.git);
    f("gh", record::Need::Required, s.gh);
    f("tmux", record::Need::Required, s.tmux);
  }
};

struct ProposedAgentsMd {
  std::string path;
  bool exists = false;
  bool committed = false;
  // None and an empty string are different answers: the first is written as null, the second as
  // "".
  std::optional<std::string> content;
  static constexpr std::string_view kName = "ProposedAgentsMd";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", record::Need::Required, s.path);
    f("exists", record::Need::Required, s.exists);
    f("committed", record::Need::Required, s.committed);
    f("content", record::Need::Nullable, s.content);
  }
};

struct ProposedLabels {
  std::vector<std::string> names;
  std::optional<std::vector<std::string>> existing;  // none when gh was not asked or failed
  static constexpr std::string_view kName = "ProposedLabels";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("names", record::Need::Required, s.names);
    // Null and [] must not be merged: [] says that gh answered and there were no labels, null says
    // nothing about which labels exist.
    f("existing", record::Need::Nullable, s.existing);
  }
};

struct ProposedEnvironment {
  std::string name;
  std::optional<std::string> slug;
  // Optional here, whereas the worktree and AGENTS.md records below and above use a plain bool,
  // because this answer may be unknown.
  std::optional<bool> exists;
  static constexpr std::string_view kName = "ProposedEnvironment";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
    f("slug", record::Need::Nullable, s.slug);
    f("exists", record::Need::Nullable, s.exists);
  }
};

struct ProposedWorktree {
  std::string role;
  std::string path;
  std::string branch;
  // A plain bool cannot become null, so whoever fills this record has to settle the question
  // first; left alone it says false.
  bool exists = false;
  static constexpr std::string_view kName = "ProposedWorktree";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("role", record::Need::Required, s.role);
    f("path", record::Need::Required, s.path);
    f("branch", record::Need::Required, s.branch);
    f("exists", record::Need::Required, s.exists);
  }
};

struct ProposedFirstTask {
  std::string title;
  static constexpr std::string_view kName = "ProposedFirstTask";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("title", record::Need::Required, s.title);
  }
};

struct ProposedLink {
  std::string from;
  std::string name;
  static constexpr std::string_view kName = "ProposedLink";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("from", record::Need::Required, s.from);
    f("name", record::Need::Required, s.name);
  }
};

struct ProposedProvider {
  // May be none while `why` is still required, so the reason is there to read even when no
  // provider is named.
  std::optional<std::string> name;
  std::string why;
  bool given = false;
  std::string why_code;
  Params why_params;
  static constexpr std::string_view kName = "ProposedProvider";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Nullable, s.name);
    f("why", record::Need::Required, s.why);
    f("given", record::Need::Required, s.given);
    // The sentence in `why` is required but its coded form is Default, so a reader must cope with
    // an answer that has the sentence alone.
    f("why_code", record::Need::Default, s.why_code);
    f("why_params", record::Need::Default, s.why_params);
  }
};

struct ProposedProviderLine {
  std::string line;
  static constexpr std::string_view kName = "ProposedProviderLine";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("line", record::Need::Required, s.line);
  }
};

struct ProposedSigningKey {
  bool needed = false;
  // Independent of `needed`: the record can say that a key is needed and leave open, as null,
  // whether one exists.
  std::optional<bool> exists;
  static constexpr std::string_view kName = "ProposedSigningKey";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("needed", record::Need::Required, s.needed);
    f("exists", record::Need::Nullable, s.exists);
  }
};

struct ProposedClaudeMd {
  std::string path;
  std::string line;
  std::string fingerprint;
  static constexpr std::string_view kName = "ProposedClaudeMd";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", record::Need::Required, s.path);
    f("line", record::Need::Required, s.line);
    f("fingerprint", record::Need::Required, s.fingerprint);
  }
};

struct ProposedClaudeMdShadow {
  std::string path;
  std::string sentence;
  std::string code;
  Params params;
  static constexpr std::string_view kName = "ProposedClaudeMdShadow";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", record::Need::Required, s.path);
    f("sentence", record::Need::Required, s.sentence);
    // Same split as in the provider record: path and sentence are required, the coded form may be
    // absent for a reader.
    f("code", record::Need::Default, s.code);
    f("params", record::Need::Default, s.params);
  }
};

// The whole answer.
struct ProposalAnswer {
  std::string repo;
  std::string dir;
  ProposedPrerequisites prerequisites;
  std::optional<std::string> branch;
  std::string trunk;
  std::vector<std::string> stack;
  std::vector<std::string> tests;
  ProposedAgentsMd agents_md;
  bool boundary_given = false;
  ProposedLabels labels;
  ProposedEnvironment environment;
  std::vector<ProposedWorktree> worktrees;
  std::optional<ProposedFirstTask> first_task;
  std::optional<Survey> survey;
  std::optional<ProposedLink> link;
  ProposedProvider provider;
  std::optional<ProposedProviderLine> provider_line;
  ProposedSigningKey signing_key;
  std::optional<ProposedClaudeMd> claude_md;
  std::vector<ProposedClaudeMdShadow> claude_md_shadows;
  // Starts at 1, so an answer built in the usual way announces its codes without anyone setting
  // this.
  uint32_t codes = 1;  // the answer carries codes and params beside its sentences
  static constexpr std::string_view kName = "ProposalAnswer";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("repo", record::Need::Required, s.repo);
    f("dir", record::Need::Required, s.dir);
    f("prerequisites", record::Need::Required, s.prerequisites);
    // Nullable where `trunk` on the next line is Required: the answer can lack a current branch
    // but must name a trunk.
    f("branch", record::Need::Nullable, s.branch);
    f("trunk", record::Need::Required, s.trunk);
    f("stack", record::Need::Required, s.stack);
    f("tests", record::Need::Required, s.tests);
    f("agents_md", record::Need::Required, s.agents_md);
    f("boundary_given", record::Need::Required, s.boundary_given);
    f("labels", record::Need::Required, s.labels);
    f("environment", record::Need::Required, s.environment);
    f("worktrees", record::Need::Required, s.worktrees);
    // From here to the end the members are Default, records and lists included, so a reader may do
    // without them. Default does not mean left out when empty: as with `step` in the refusal line,
    // an empty optional is still written, here as "first_task":null.
    f("first_task", record::Need::Default, s.first_task);
    f("survey", record::Need::Default, s.survey);
    f("link", record::Need::Default, s.link);
    // Default applies to the object as a whole. Once it is present, the needs inside it count
    // again, so a provider object has to carry `why` and `given`.
    f("provider", record::Need::Default, s.provider);
    f("provider_line", record::Need::Default, s.provider_line);
    f("signing_key", record::Need::Default, s.signing_key);
    f("claude_md", record::Need::Default, s.claude_md);
    f("claude_md_shadows", record::Need::Default, s.claude_md_shadows);
    f("codes", record::Need::Default, s.codes);
  }
};

// One compact JSON object and a line feed.
std::string write_proposal_json(const Runner& runner, const sys::Git& git, const std::string& repo,
                                const std::filesystem::path& folder,
                                const InitOptions& options, bool network, const std::vector<std::string>& found,
                                const ProposalFacts& facts);

}  // namespace qmr
