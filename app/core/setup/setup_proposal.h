/*
 * Holds the set-up proposal as plain records that describe their own members. Each struct names
 * its JSON keys in one fields template, and the shared record code follows that list both to read
 * and to write, so the order of the f calls is the order of the written view and of the array
 * form. The tool's text enters through read_proposal, while a value handed back by the page is
 * read into the same types with record::read_parsed. Texts may travel with a code and parameters;
 * localise_proposal rewrites the text in place and leaves the code, so the result can be worded
 * again.
 */
#pragma once
// The set-up proposal of `qmr init --propose --json` as the app holds it: read from the
// tool's answer, worded in the UI language, and written for the page as the proposal view,
// which the page may hand back to be worded again in another language.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace qmr::app {

using record::Need;
using record::TextMap;

// The array form is positional: [true,false,true] reads as git present, gh missing, tmux present.
// Reordering the f calls would silently swap the meanings.
struct Prerequisites {
  bool git = false;
  bool gh = false;
  bool tmux = false;
  static constexpr std::string_view kName = "Prerequisites";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("git", Need::Required, s.git);
    f("gh", Need::Required, s.gh);
    f("tmux", Need::Required, s.tmux);
  }
};

struct AgentsMdPlan {
  std::string path;
  bool exists = false;
  bool committed = false;
  std::optional<std::string> content;
  // The name is what a reader sees in a type error, as in "expected struct AgentsMd", so it need
  // not match the C++ name, but changing it changes the message.
  static constexpr std::string_view kName = "AgentsMd";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", Need::Required, s.path);
    f("exists", Need::Required, s.exists);
    f("committed", Need::Required, s.committed);
    // A Nullable key may be null or left out of an object, and the optional is then empty. In the
    // array form its place must still be filled, with null if there is nothing to say.
    f("content", Need::Nullable, s.content);
  }
};

struct LabelsPlan {
  std::vector<std::string> names;
  // Null and an empty list stay different through reading and writing, so code that uses this must
  // test the optional before the list.
  std::optional<std::vector<std::string>> existing;
  static constexpr std::string_view kName = "Labels";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("names", Need::Required, s.names);
    f("existing", Need::Nullable, s.existing);
  }
};

struct EnvironmentPlan {
  std::string name;
  std::optional<std::string> slug;
  // Three states: true, false, and empty when the tool answered null. An empty value must not be
  // taken for false.
  std::optional<bool> exists;
  static constexpr std::string_view kName = "Environment";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", Need::Required, s.name);
    f("slug", Need::Nullable, s.slug);
    f("exists", Need::Nullable, s.exists);
  }
};

struct WorktreePlan {
  std::string role;
  std::string path;
  std::string branch;
  bool exists = false;
  static constexpr std::string_view kName = "WorktreePlan";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("role", Need::Required, s.role);
    f("path", Need::Required, s.path);
    f("branch", Need::Required, s.branch);
    f("exists", Need::Required, s.exists);
  }
};

struct FirstTaskProposal {
  std::string title;
  static constexpr std::string_view kName = "FirstTaskProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("title", Need::Required, s.title);
  }
};

struct LinkPlan {
  std::string from;
  std::string name;
  static constexpr std::string_view kName = "Link";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("from", Need::Required, s.from);
    f("name", Need::Required, s.name);
  }
};

struct ProviderProposal {
  std::optional<std::string> name;
  std::string why;
  bool given = false;
  // When the code has a template whose parameters are filled, localising replaces the wording in
  // `why`; otherwise the tool's own wording stays.
  std::optional<std::string> why_code;
  TextMap why_params;
  static constexpr std::string_view kName = "ProviderProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", Need::Nullable, s.name);
    f("why", Need::Required, s.why);
    f("given", Need::Required, s.given);
    // Default members may be missing in both forms, so the short array [null,"w",false] is a full
    // answer. The map below may be left out too, but an explicit null for it is refused, because a
    // map has no null state.
    f("why_code", Need::Default, s.why_code);
    f("why_params", Need::Default, s.why_params);
  }
};

struct ProviderLineProposal {
  std::string line;
  static constexpr std::string_view kName = "ProviderLineProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("line", Need::Required, s.line);
  }
};

// Both members need a place in the array form, since `exists` is Nullable and not Default: [true]
// is refused with length 1 where 2 are expected.
struct SigningKeyProposal {
  bool needed = false;
  std::optional<bool> exists;
  static constexpr std::string_view kName = "SigningKeyProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("needed", Need::Required, s.needed);
    f("exists", Need::Nullable, s.exists);
  }
};

struct ClaudeMdProposal {
  std::string path;
  std::string line;
  std::string fingerprint;
  static constexpr std::string_view kName = "ClaudeMdProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", Need::Required, s.path);
    f("line", Need::Required, s.line);
    f("fingerprint", Need::Required, s.fingerprint);
  }
};

// The last two members are Default, so ["CLAUDE.local.md","s"] reads, with no code and no
// parameters. Such a sentence keeps its wording in both languages.
struct ClaudeMdShadowView {
  std::string path;
  std::string sentence;
  std::optional<std::string> code;
  TextMap params;
  static constexpr std::string_view kName = "ClaudeMdShadow";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", Need::Required, s.path);
    f("sentence", Need::Required, s.sentence);
    f("code", Need::Default, s.code);
    f("params", Need::Default, s.params);
  }
};

// What sort of thing the survey found; `Other` is any kind text the app does not know.
enum class FoundKind { Language, Stack, Folder, Instructions, Ci, Checks, Migrations, Interface, Worktree, Branch, Other };

// Accepts the kind as a text or as an object with the kind as key and null as value, so "ci" and
// {"ci":null} mean the same. Any other value under the key, such as 1, is refused.
record::Done read_value(const record::Source& src, const json::Value& v, FoundKind& out);
// Writes the plain text form whatever form was read. A kind the app does not know comes out as
// "other", so its first name is lost after one round trip.
void write_value(std::string& out, FoundKind kind);

struct SurveyFound {
  FoundKind kind = FoundKind::Other;
  std::string path;
  std::optional<std::string> note;
  std::optional<std::string> note_code;
  TextMap note_params;
  static constexpr std::string_view kName = "SurveyFound";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("kind", Need::Required, s.kind);
    f("path", Need::Required, s.path);
    f("note", Need::Nullable, s.note);
    f("note_code", Need::Default, s.note_code);
    f("note_params", Need::Default, s.note_params);
  }
};

struct SurveyItem {
  std::string what;
  std::vector<std::string> evidence;
  std::optional<std::string> code;
  TextMap params;
  static constexpr std::string_view kName = "SurveyItem";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("what", Need::Required, s.what);
    f("evidence", Need::Required, s.evidence);
    f("code", Need::Default, s.code);
    f("params", Need::Default, s.params);
  }
};

struct SurveyTouched {
  std::string dir;
  // Whole numbers from 0 up only: -1 is refused as out of range and 3.0 as a floating point
  // number, even though its value is whole.
  uint64_t commits = 0;
  static constexpr std::string_view kName = "SurveyTouched";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("dir", Need::Required, s.dir);
    f("commits", Need::Required, s.commits);
  }
};

struct SurveyHistory {
  uint64_t commits = 0;
  bool thin = false;
  std::vector<SurveyTouched> top;
  std::vector<std::string> recent;
  static constexpr std::string_view kName = "SurveyHistory";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("commits", Need::Required, s.commits);
    f("thin", Need::Required, s.thin);
    f("top", Need::Required, s.top);
    f("recent", Need::Required, s.recent);
  }
};

struct SurveyProposal {
  std::string id;
  std::string title;
  std::string place;
  bool default_on = false;
  std::vector<std::string> evidence;
  std::optional<std::string> colour;
  std::string text;
  std::optional<std::string> carried_from;
  std::optional<std::string> colour_code;
  TextMap colour_params;
  static constexpr std::string_view kName = "SurveyProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", Need::Required, s.id);
    f("title", Need::Required, s.title);
    f("place", Need::Required, s.place);
    // The key is "default", which C++ reserves as a keyword, hence the different member name.
    f("default", Need::Required, s.default_on);
    f("evidence", Need::Required, s.evidence);
    f("colour", Need::Nullable, s.colour);
    f("text", Need::Required, s.text);
    // The last member an array must hold: seven elements are refused, while eight are enough
    // because the two after it are Default.
    f("carried_from", Need::Nullable, s.carried_from);
    f("colour_code", Need::Default, s.colour_code);
    f("colour_params", Need::Default, s.colour_params);
  }
};

struct Survey {
  std::vector<SurveyFound> found;
  std::vector<SurveyItem> understood;
  std::vector<SurveyItem> not_understood;
  // Null when there is no history to show. An empty array is not a substitute, as it is read as a
  // history with all four members missing.
  std::optional<SurveyHistory> history;
  std::vector<SurveyProposal> proposals;
  static constexpr std::string_view kName = "Survey";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("found", Need::Required, s.found);
    f("understood", Need::Required, s.understood);
    f("not_understood", Need::Required, s.not_understood);
    f("history", Need::Nullable, s.history);
    f("proposals", Need::Required, s.proposals);
  }
};

// The members in the view's order; the array form of the tool's answer has the same order.
struct Proposal {
  std::string repo;
  std::string dir;
  Prerequisites prerequisites;
  std::optional<std::string> branch;
  std::string trunk;
  std::vector<std::string> stack;
  std::vector<std::string> tests;
  AgentsMdPlan agents_md;
  bool boundary_given = false;
  LabelsPlan labels;
  EnvironmentPlan environment;
  std::vector<WorktreePlan> worktrees;
  std::optional<FirstTaskProposal> first_task;
  std::optional<LinkPlan> link;
  std::optional<ProviderProposal> provider;
  std::optional<ProviderLineProposal> provider_line;
  std::optional<SigningKeyProposal> signing_key;
  std::optional<ClaudeMdProposal> claude_md;
  // A plain list, so a missing key gives an empty list but null is refused, unlike the optional
  // members around it.
  std::vector<ClaudeMdShadowView> claude_md_shadows;
  std::optional<Survey> survey;
  // The set-up run asks the tool for a coded report only when this is present and not 0; absent
  // and 0 lead to the same plain-text path.
  std::optional<uint32_t> codes;

  static constexpr std::string_view kName = "Proposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("repo", Need::Required, s.repo);
    f("dir", Need::Required, s.dir);
    f("prerequisites", Need::Required, s.prerequisites);
    f("branch", Need::Nullable, s.branch);
    f("trunk", Need::Required, s.trunk);
    f("stack", Need::Required, s.stack);
    f("tests", Need::Required, s.tests);
    f("agents_md", Need::Required, s.agents_md);
    f("boundary_given", Need::Required, s.boundary_given);
    f("labels", Need::Required, s.labels);
    f("environment", Need::Required, s.environment);
    f("worktrees", Need::Required, s.worktrees);
    // From here on members are Default. The twelve before must have a place in the array form, so
    // an array may hold 12 to 21 elements; a new member belongs at the end and as Default, or
    // older arrays change meaning or stop reading.
    f("first_task", Need::Default, s.first_task);
    f("link", Need::Default, s.link);
    f("provider", Need::Default, s.provider);
    f("provider_line", Need::Default, s.provider_line);
    f("signing_key", Need::Default, s.signing_key);
    f("claude_md", Need::Default, s.claude_md);
    f("claude_md_shadows", Need::Default, s.claude_md_shadows);
    f("survey", Need::Default, s.survey);
    f("codes", Need::Default, s.codes);
  }
};

// Reads the tool's answer (the whole standard output, already trimmed).
Result<Proposal, record::Error> read_proposal(std::string_view answer);

// Rewords every text that carries a code in the given language; a code without a
// template, or parameters that do not fill it, leave the text as it is.
void localise_proposal(Proposal& proposal, bool german);
// Does for one provider what localise_proposal does for the whole, for a suggestion the page keeps
// beside the proposal.
void localise_provider(ProviderProposal& provider, bool german);

// Writes empty optionals as null and empty maps as {}, so a member that was missing on input is
// present in the view. The view reads back through record::read_parsed.
std::string write_proposal_view(const Proposal& proposal);
// null, or the provider object.
std::string write_provider_view(const std::optional<ProviderProposal>& provider);

}  // namespace qmr::app
