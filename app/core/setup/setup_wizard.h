#pragma once
// The set-up wizard's commands: the proposal of `qmr init --propose --json` with the
// person's choices, the proposal worded again in another language, and the set-up run
// itself, one at a time in the whole app.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/projects/project_identity.h"
#include "app/core/bridge/qmr_run.h"
#include "app/core/setup/setup_proposal.h"
#include "core/record.h"

namespace qmr::app {

// The person's set-up choices as the page sends them.
struct SetupValues {
  std::optional<std::string> trunk{};
  std::optional<std::string> reviewer{};
  std::vector<std::string> tests{};
  std::optional<std::string> boundary{};
  bool commit = false;
  bool skip_agents_md = false;
  bool skip_labels = false;
  bool skip_environment = false;
  bool skip_worktrees = false;
  std::optional<std::string> provider{};
  std::optional<std::string> claude_md_line{};
  bool provider_line = false;
  bool no_first_task = false;
  std::optional<std::vector<std::string>> sections{};

  static constexpr std::string_view kName = "SetupValues";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("trunk", Need::Default, s.trunk);
    f("reviewer", Need::Default, s.reviewer);
    f("tests", Need::Default, s.tests);
    f("boundary", Need::Default, s.boundary);
    f("commit", Need::Default, s.commit);
    f("skipAgentsMd", Need::Default, s.skip_agents_md);
    f("skipLabels", Need::Default, s.skip_labels);
    f("skipEnvironment", Need::Default, s.skip_environment);
    f("skipWorktrees", Need::Default, s.skip_worktrees);
    f("provider", Need::Default, s.provider);
    f("claudeMdLine", Need::Default, s.claude_md_line);
    f("providerLine", Need::Default, s.provider_line);
    f("noFirstTask", Need::Default, s.no_first_task);
    f("sections", Need::Default, s.sections);
  }
};

ArgResult<SetupValues> read_setup_values(const Args& args, std::string_view key);

// A value for a flag of init, cleaned: line ends dropped, white space cut; a control
// character left inside refuses it, naming the field (`label`, English). Refusals here and
// below are worded in German when `german`.
Result<std::string, std::string> one_line_value(bool german, std::string_view value, std::string_view label);
// --trunk, --reviewer, --tests.
std::optional<std::string> push_value_flags(bool german, const SetupValues& values, qmr::Args& args);
// --provider, --sections, and for a run --provider-line, --no-first-task, --claude-md-line.
std::optional<std::string> push_choice_flags(bool german, const SetupValues& values, bool run, qmr::Args& args);

Result<Proposal, std::string> propose_setup(bool german, const Runner& runner, std::chrono::nanoseconds limit,
                                            const std::string& tool,
                                            const SetupTarget& target, const SetupValues& values);

// The set-up run's answer.
struct SetupStep {
  std::string name;
  std::string state;
  static constexpr std::string_view kName = "SetupStep";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
    f("state", record::Need::Required, s.state);
  }
};
struct ChecklistItem {
  std::string text;
  std::vector<std::string> details;
  static constexpr std::string_view kName = "ChecklistItem";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("text", record::Need::Required, s.text);
    f("details", record::Need::Required, s.details);
  }
};
struct SetupOutcome {
  std::string kind;
  std::optional<std::string> stopped_at;
  std::optional<std::string> message;
  std::vector<SetupStep> steps;
  std::vector<std::string> results;
  std::vector<ChecklistItem> checklist;
  static constexpr std::string_view kName = "SetupOutcome";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("kind", Need::Required, s.kind);
    f("stopped_at", Need::Nullable, s.stopped_at);
    f("message", Need::Nullable, s.message);
    f("steps", Need::Required, s.steps);
    f("results", Need::Required, s.results);
    f("checklist", Need::Required, s.checklist);
  }
};
std::string write_setup_outcome(const SetupOutcome& outcome);

// The outcome as shown (in the UI language) and, for what a run of the tool reported, the
// same in English and in German, so that the page can follow a change of language. What the
// app itself refused before the tool ran comes in the UI language only.
struct WordedOutcome {
  WordedOutcome() = default;
  // An outcome the app made: shown as it is.
  WordedOutcome(SetupOutcome outcome) : shown(std::move(outcome)) {}  // NOLINT(google-explicit-constructor)
  SetupOutcome shown;
  std::optional<std::pair<SetupOutcome, SetupOutcome>> languages{};
};
// The shown outcome's JSON, followed by "languages": {"en": …, "de": …} when there are both.
std::string write_worded_outcome(const WordedOutcome& worded);

// How the tool ended: `exited` false for a child ended by a signal.
struct ChildEnd {
  bool exited = true;
  int code = 0;
};
ChildEnd child_end(int status);

SetupOutcome setup_steps(ChildEnd end, std::optional<std::string> message, const SetupValues& values,
                         bool german);
SetupOutcome setup_outcome(ChildEnd end, std::string_view out, std::string_view err, const SetupValues& values,
                           bool german);
SetupOutcome older_setup_outcome(ChildEnd end, std::string_view out, std::string_view err,
                                 const SetupValues& values, bool german);

// The one-set-up-at-a-time flag. Taking it may fail; a holder releases it when it goes.
class SetupGuard {
 public:
  static std::optional<SetupGuard> take();
  SetupGuard(SetupGuard&& other) noexcept : held_(other.held_) { other.held_ = false; }
  SetupGuard(const SetupGuard&) = delete;
  SetupGuard& operator=(const SetupGuard&) = delete;
  SetupGuard& operator=(SetupGuard&&) = delete;
  ~SetupGuard();

 private:
  SetupGuard() : held_(true) {}
  bool held_;
};

// The outcome for a call that found another run going on.
SetupOutcome already_running_outcome(bool german);

Answer setup_propose(Call& ctx, const Args& args);
// setup_localise's proposal: any failure, a missing one too, is said as one of its value.
ArgResult<Proposal> read_proposal_arg(const Args& args, std::string_view key);
Answer setup_localise(Call& ctx, const Args& args);
Answer setup_run(Call& ctx, const Args& args);

}  // namespace qmr::app
