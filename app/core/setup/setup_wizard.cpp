/*
 * Drives the tool's `init` command for the app: once with --propose --json to learn what would be
 * done, and once with --yes to do it. The page's values pass through shared checks that turn them
 * into flags or refuse them before a child starts. A run holds a process-wide guard, proposes
 * afresh, runs the tool, and then maps the exit code and output to an outcome with steps, results
 * and a checklist. That outcome is worded in English and German from one single run. Proposing and
 * localising take no guard.
 */
#include "app/core/setup/setup_wizard.h"

#include <array>

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/bridge/reach.h"
#include "app/core/desktop/settings.h"
#include "app/core/bridge/tool_answers.h"
#include "core/text.h"

namespace qmr::app {

namespace {

using namespace std::chrono_literals;

// A run makes its own proposal first under this limit, so its two children together may take up to
// 60 + 300 = 360 seconds.
constexpr auto kProposeLimit = 60s;
constexpr auto kRunLimit = 300s;

// True while a run is under way. It is set and cleared only by SetupGuard, so the flag cannot
// outlive the scope that took it.
std::atomic<bool> g_setup_running{false};

// Covers the range below 0x20, which includes tab and line ends, and 0x7f to 0x9f. It expects code
// points, not bytes.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::string decoded(std::string_view bytes) { return text::lossy_utf8(bytes); }

// The child's run with the limit; its two failures worded in the language of its start.
Result<RawOutput, std::string> run_setup_child(bool german, const Runner& runner, const Command& command,
                                               std::chrono::nanoseconds limit) {
  auto run = run_limited(runner, command, limit);
  if (run && !run->timed_out) return std::move(*run);
  // A run that reaches this point has timed out, so its code and output are not looked at. The
  // limit is cut to whole seconds for the message: 300s is worded as 300.
  if (run) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return err(app_text(german, "setup-timed-out", {{"seconds", std::to_string(seconds)}}));
  }
  return err(app_text(german, "core-not-run", {{"why", run_error_text(run.error())}}));
}

// Gives the child a folder only for a target chosen by folder; for other targets it is empty, and
// cli_command_in gets no folder.
std::optional<std::string> folder_of(const SetupTarget& target) {
  if (const auto* folder = std::get_if<SetupByFolder>(&target)) return folder->path;
  return std::nullopt;
}

// The ids are joined with commas into one argument, so a comma inside an id would split it in two.
// "a-1" passes; "", "-a", "A" and "a,b" do not.
bool valid_section_id(std::string_view id) {
  if (id.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id[0])) return false;
  for (char c : id)
    if (!lower_or_digit(c) && c != '-') return false;
  return true;
}

// Exactly 16 hexadecimal digits in either case, with no prefix and no spaces.
bool valid_fingerprint(std::string_view value) {
  if (value.size() != 16) return false;
  for (char c : value)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Ties a step to the exit code with which the tool stops at it.
struct StepRow {
  std::string_view key;
  int code;
  std::string_view text;  // the app text naming the step
};
// The row order is the order of the steps, not of the codes: the signing key (25) comes before the
// worktrees (24). setup_steps decides what was done by position in this list, so sorting it by
// code would give wrong states.
constexpr std::array<StepRow, 5> kInitSteps{{{"AGENTS.md", 21, "setup-step-agents-md"},
                                             {"labels", 22, "setup-step-labels"},
                                             {"environment", 23, "setup-step-environment"},
                                             {"signing key", 25, "setup-step-signing-key"},
                                             {"worktrees", 24, "setup-step-worktrees"}}};

std::string step_name(bool german, const StepRow& row) { return app_text(german, row.text); }

SetupOutcome error_outcome(std::string message) {
  SetupOutcome outcome;
  outcome.kind = "error";
  outcome.message = std::move(message);
  return outcome;
}

// The lines whose first word is not `qmr`: the app's person cannot type commands for the tool.
std::vector<std::string> drop_command_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    // Splitting by white space finds the command behind an indent as well. A line starting with
    // "qmr:" stays, as its first word differs, and so does a blank line.
    auto words = text::split_white_space(line);
    if (!words.empty() && words[0] == "qmr") continue;
    kept.push_back(line);
  }
  return kept;
}

// Words one report line by its code, with the tool's own text as fallback, and puts further
// details below it, each indented by four spaces.
std::string result_line(const ReportLine& line, bool german) {
  std::string shown = setup_code_text(german, line.code, line.params, line.text);
  std::vector<std::string> extra;
  const std::string& code = line.code;
  // Points into line.params, or is null when the parameter was not sent, so a caller must test it
  // first.
  auto param = [&](const char* name) -> const std::string* {
    auto it = line.params.find(name);
    return it == line.params.end() ? nullptr : &it->second;
  };
  if (code == "skipped-github-steps" || code == "provider-line-left-alone-git") {
    extra.push_back("provider: git");
  } else if (code == "provider-line-is-link" || code == "provider-line-added-committed" ||
             code == "provider-line-added-not-committed" || code == "provider-line-added-had-changes" ||
             code == "provider-line-added-untracked" || code == "provider-line-added-commit-failed" ||
             code == "provider-line-added-status-unknown") {
    if (const auto* name = param("name")) extra.push_back("provider: " + *name);
  } else if (code == "first-task-failed" || code == "first-task-board-unreadable") {
    const auto* why = param("why");
    // The tool's raw reason is added only when it came without a code of its own, and only as far
    // as within_reach lets it through.
    if (!param("task_code") && why) {
      if (auto kept = within_reach(*why)) {
        std::size_t start = 0;
        // The <= lets the last piece through when no line end follows it: "a\nb" gives "a" and
        // "b". An ending "\n" gives an extra empty piece, which the search further down drops,
        // since an empty text is found in any text.
        while (start <= kept->size()) {
          std::size_t end = kept->find('\n', start);
          if (end == std::string::npos) end = kept->size();
          extra.push_back(kept->substr(start, end - start));
          start = end + 1;
        }
      }
    }
  }
  for (auto& detail : drop_command_lines(line.details)) extra.push_back(std::move(detail));
  // A detail the worded line already says ("provider: git") is not said twice.
  const std::string worded = shown;
  // Searches the first wording, a copy, and not `shown`, which grows in this loop. The match is by
  // part of the text, so a short detail that occurs anywhere in the wording is left out.
  for (const auto& e : extra)
    if (worded.find(e) == std::string::npos) shown += "\n    " + e;
  // Runs last, over the joined text, so credentials in parameters and details are covered as well
  // as those in the wording.
  return redact_url_credentials(shown);
}

ChecklistItem checklist_item(const ReportLine& line, bool german) {
  ChecklistItem item{redact_url_credentials(setup_code_text(german, line.code, line.params, line.text)),
                     drop_command_lines(line.details)};
  for (auto& d : item.details) d = redact_url_credentials(d);
  // Tests the list after the commands were dropped, so a line whose details were only `qmr`
  // commands also gets the fixed hint.
  if (item.details.empty()) {
    if (line.code == "next-reviewer-login") item.details.push_back("reviewer: <login>");
    if (line.code == "next-reviewer-account")
      item.details.push_back("security add-generic-password -s quillmere-reviewer -a \"$USER\" -w");
  }
  return item;
}

}  // namespace

// ---- values and flags -----------------------------------------------------------------------

ArgResult<SetupValues> read_setup_values(const Args& args, std::string_view key) {
  auto v = args.value(key);
  if (!v) return err(std::move(v.error()));
  auto values = record::read_parsed<SetupValues>(**v);
  // Passes on the message without a place, because the value was parsed before and has none.
  if (!values) return err(args.invalid(key, values.error().message));
  return std::move(*values);
}

// Trailing line ends and outer white space are forgiven, while a control character left inside is
// refused: "main\r\n" becomes "main", but "a\nb" is an error. An empty result is no error here;
// callers decide what it means.
Result<std::string, std::string> one_line_value(bool german, std::string_view value, std::string_view label) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  const std::string cleaned(text::trim(value));
  // Decoding first matters: À is stored as the bytes c3 80, and a check by byte would take 0x80
  // for a control character.
  for (char32_t c : text::decode(cleaned)) {
    if (!is_control(c)) continue;
    return err(app_text(german, "setup-one-line", {{"who", shown_subject(german, label)}}));
  }
  return cleaned;
}

// Returns the message of the refusal, or nothing when all went well. Flags pushed before a refusal
// stay in `args`, so the caller must give up the whole command.
std::optional<std::string> push_value_flags(bool german, const SetupValues& values, qmr::Args& args) {
  // The tuples hold pointers to the optionals, so *value is the optional and **value its text.
  for (auto [value, label, flag] : {std::tuple{&values.trunk, "Trunk", "--trunk"},
                                    std::tuple{&values.reviewer, "Reviewer login", "--reviewer"}}) {
    if (!*value) continue;
    auto cleaned = one_line_value(german, **value, label);
    if (!cleaned) return cleaned.error();
    // A field left blank counts as not given, and the tool picks up no flag for it.
    if (cleaned->empty()) continue;
    args.push_back(flag);
    args.push_back(*cleaned);
  }
  for (const auto& test : values.tests) {
    auto cleaned = one_line_value(german, test, "A test command");
    if (!cleaned) return cleaned.error();
    // Blank entries and entries starting with # are passed over, so a commented-out command does
    // not reach the tool.
    if (cleaned->empty() || (*cleaned)[0] == '#') continue;
    // The flag is repeated for each command, not joined: two tests give --tests a --tests b, in
    // the page's order.
    args.push_back("--tests");
    args.push_back(*cleaned);
  }
  return std::nullopt;
}

// Shared by the proposal and the run. With `run` false only the provider and the sections are
// sent, as the remaining choices matter only when something is carried out.
std::optional<std::string> push_choice_flags(bool german, const SetupValues& values, bool run, qmr::Args& args) {
  if (values.provider) {
    if (*values.provider != "git" && *values.provider != "github")
      return app_text(german, "setup-unknown-provider", {{"provider", json::quoted(*values.provider)}});
    args.push_back("--provider");
    args.push_back(*values.provider);
  }
  // A missing list sends no flag, while an empty list sends --sections with an empty argument.
  // Sections are pointless when AGENTS.md is skipped, so they are then neither checked nor sent.
  if (values.sections && !values.skip_agents_md) {
    std::string joined;
    for (const auto& id : *values.sections) {
      if (!valid_section_id(id))
        return app_text(german, "setup-section-not-given");
      if (!joined.empty()) joined += ',';
      joined += id;
    }
    args.push_back("--sections");
    args.push_back(joined);
  }
  if (!run) return std::nullopt;
  if (values.provider_line) args.push_back("--provider-line");
  if (values.no_first_task) args.push_back("--no-first-task");
  if (values.claude_md_line) {
    if (!valid_fingerprint(*values.claude_md_line))
      return app_text(german, "setup-fingerprint-not-given");
    args.push_back("--claude-md-line");
    args.push_back(*values.claude_md_line);
  }
  return std::nullopt;
}

// ---- the proposal ---------------------------------------------------------------------------

Result<Proposal, std::string> propose_setup(bool german, const Runner& runner, std::chrono::nanoseconds limit,
                                            const std::string& tool,
                                            const SetupTarget& target, const SetupValues& values) {
  // Target and values are checked before the child starts, so a bad value costs no run and is
  // reported in the app's own words.
  auto operand = target_arg(german, target);
  if (!operand) return err(std::move(operand.error()));
  qmr::Args args{"init", *operand, "--propose", "--json"};
  if (auto refused = push_value_flags(german, values, args)) return err(std::move(*refused));
  if (auto refused = push_choice_flags(german, values, false, args)) return err(std::move(*refused));
  if (values.boundary) {
    args.push_back("--boundary");
    auto cleaned = one_line_value(german, *values.boundary, "The production boundary");
    if (!cleaned) return err(std::move(cleaned.error()));
    args.push_back(*cleaned);
  }
  auto run = run_setup_child(german, runner, cli_command_in(tool, std::move(args), folder_of(target)), limit);
  if (!run) return err(std::move(run.error()));
  const std::string out = decoded(run->stdout_bytes);
  // The exit code is judged before the output is read: on failure both streams go into the
  // message, even if standard output holds something that looks like a proposal.
  if (run->code != 0) return err(proposal_failure_text(out, run->stderr_text, german));
  // read_proposal expects the answer already trimmed.
  auto proposal = read_proposal(text::trim(out));
  if (!proposal)
    return err(app_text(german, "setup-proposal-unreadable", {{"why", proposal.error().text()}}));
  return std::move(*proposal);
}

Answer setup_propose(Call& ctx, const Args& args) {
  // Takes no SetupGuard, so a proposal can be made while a run is under way.
  auto proposal = propose_setup(ctx.german, ctx.runner, kProposeLimit, cli_path(ctx.env), args.get<SetupTarget>("target"),
                                args.get<SetupValues>("values"));
  if (!proposal) return Answer::refuse(proposal.error());
  // Must come before the view is written, as it changes the proposal in place.
  localise_proposal(*proposal, ctx.german);
  return Answer::value(write_proposal_view(*proposal));
}

ArgResult<Proposal> read_proposal_arg(const Args& args, std::string_view key) {
  auto given = args.value(key);
  if (!given) return err(args.invalid(key, given.error()));
  // Reads a parsed value and not text, so with several wrong members the one reported is the first
  // by key.
  auto proposal = record::read_parsed<Proposal>(**given);
  if (!proposal) return err(args.invalid(key, proposal.error().message));
  return std::move(*proposal);
}

Answer setup_localise(Call& ctx, const Args& args) {
  // Works on copies, because localising rewrites the texts in place. No child is started; the
  // codes in the page's own data are enough.
  Proposal proposal = args.get<Proposal>("proposal");
  std::optional<ProviderProposal> suggested = args.get<std::optional<ProviderProposal>>("suggested");
  const bool german = ctx.german;
  localise_proposal(proposal, german);
  if (suggested) localise_provider(*suggested, german);
  // A pair with fixed places: the proposal first, then the suggested provider, or null if there is
  // none.
  return Answer::value("[" + write_proposal_view(proposal) + "," + write_provider_view(suggested) + "]");
}

// ---- the run --------------------------------------------------------------------------------

std::optional<SetupGuard> SetupGuard::take() {
  // Does not wait: a second caller gets nothing at once. The strong form is needed because the
  // weak one may fail without cause, which would be reported as a run already under way.
  bool expected = false;
  if (!g_setup_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
  return SetupGuard();
}

SetupGuard::~SetupGuard() {
  // Only a guard that holds the flag clears it; otherwise another object's end could open the way
  // to a second run in the middle of the first.
  if (held_) g_setup_running.store(false, std::memory_order_release);
}

SetupOutcome already_running_outcome(bool german) {
  return error_outcome(app_text(german, "setup-already-running"));
}

// Splits the runner's one number in two cases: 137 becomes ended by signal 9, and 21 becomes exit
// code 21.
ChildEnd child_end(int status) {
  // The runner gives 128 + the signal's number for a child a signal ended.
  if (status > 128 && status <= 128 + 64) return {false, status - 128};
  // Numbers outside 129 to 192 are exit codes, so 128 and 200 stay what they are.
  return {true, status & 0xff};
}

// Maps the exit code to a kind: 0 is done, 3 is nothing to do, 21 to 25 is stopped at a step, and
// anything else is an error. Only the stopped kind gets a list of steps.
SetupOutcome setup_steps(ChildEnd end, std::optional<std::string> message, const SetupValues& values,
                         bool german) {
  SetupOutcome outcome;
  // A signal's number names no step, so no steps are listed, though some may have been carried
  // out.
  if (!end.exited) {
    outcome.kind = "error";
    outcome.message = message ? *message : app_text(german, "setup-stopped");
    return outcome;
  }
  if (end.code == 0 || end.code == 3) {
    outcome.kind = end.code == 0 ? "done" : "nothing_to_do";
    return outcome;
  }
  // The bounds match the codes in kInitSteps; a step with a new code needs both changed, or its
  // stop is shown as a plain error.
  if (end.code < 21 || end.code > 25) {
    outcome.kind = "error";
    outcome.message =
        message ? *message : app_text(german, "setup-failed-exit", {{"code", std::to_string(end.code)}});
    return outcome;
  }
  outcome.kind = "stopped";
  outcome.message = std::move(message);
  // Five steps apply with the git provider. Exit code 25 also proves it, since only a run with the
  // signing key step can stop there. Labels and environment then count as skipped; without it the
  // list has four steps.
  const bool five = values.provider == std::optional<std::string>("git") || end.code == 25;
  std::vector<std::pair<const StepRow*, bool>> list;  // the step, skipped
  for (const StepRow& row : kInitSteps) {
    const std::string_view key = row.key;
    if (key == "signing key" && !five) continue;
    bool skipped = false;
    if (key == "AGENTS.md") skipped = values.skip_agents_md;
    if (key == "worktrees") skipped = values.skip_worktrees;
    if (key == "labels") skipped = five || values.skip_labels;
    if (key == "environment") skipped = five || values.skip_environment;
    list.emplace_back(&row, skipped);
  }
  // Starts past the end, so that if no row matched, no step would be called stopped.
  std::size_t stop = list.size();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].first->code == end.code) stop = i;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Skipped wins over position. Exit 23 with nothing skipped and no git provider gives AGENTS.md
    // done, labels done, environment stopped, worktrees not_run. Exit 24 with git gives done,
    // skipped, skipped, done, stopped.
    const char* state = list[i].second ? "skipped" : i < stop ? "done" : i == stop ? "stopped" : "not_run";
    outcome.steps.push_back({step_name(german, *list[i].first), state});
    if (list[i].first->code == end.code) outcome.stopped_at = step_name(german, *list[i].first);
  }
  return outcome;
}

SetupOutcome older_setup_outcome(ChildEnd end, std::string_view out, std::string_view err,
                                 const SetupValues& values, bool german) {
  // The reason for a failure is sought in the error stream first, and in standard output only when
  // that has no line.
  auto message = first_line(err);
  if (!message) message = first_line(out);
  if (message) message = redact_url_credentials(*message);
  SetupOutcome outcome = setup_steps(end, message, values, german);
  // After success the first line of standard output serves as the only result, because plain text
  // has no coded lines to word. The checklist then holds one fixed note.
  if (outcome.kind == "done" || outcome.kind == "nothing_to_do") {
    if (auto line = first_line(out)) outcome.results.push_back(redact_url_credentials(*line));
    outcome.checklist.push_back(
        {app_text(german, "setup-older-core"), {}});
  }
  return outcome;
}

SetupOutcome setup_outcome(ChildEnd end, std::string_view out, std::string_view err, const SetupValues& values,
                           bool german) {
  // Without a readable report the output is handled as plain text, so a tool that was asked for
  // JSON and failed early still gets a sensible message.
  auto report = read_run_report(out);
  if (!report) {
    // Exit code 2 with nothing on standard output is taken as a refusal of the command line, and
    // is worded under the code "usage".
    if (end.exited && end.code == 2 && text::trim(out).empty()) {
      std::string line = first_line(err).value_or("");
      // Takes off the tool's own prefix: "qmr: bad flag" becomes "bad flag".
      if (line.size() >= 5 && line.rfind("qmr: ", 0) == 0) line.erase(0, 5);
      return error_outcome(redact_url_credentials(setup_code_text(german, "usage", {}, line)));
    }
    return older_setup_outcome(end, out, err, values, german);
  }
  std::optional<std::string> message;
  // Without a refusal the message stays empty, and setup_steps puts in its own wording where an
  // error needs one.
  if (report->refusal)
    message = redact_url_credentials(
        setup_code_text(german, report->refusal->code, report->refusal->params, report->refusal->text));
  SetupOutcome outcome = setup_steps(end, message, values, german);
  // Added whatever the kind, so a run that stopped halfway still shows what it had done.
  for (const auto& line : report->results) outcome.results.push_back(result_line(line, german));
  for (const auto& line : report->next) outcome.checklist.push_back(checklist_item(line, german));
  return outcome;
}

std::string write_setup_outcome(const SetupOutcome& outcome) { return record::write(outcome); }

namespace {

// Carries both wordings whole, so either is at hand after the run without starting another.
struct OutcomeLanguages {
  SetupOutcome en;
  SetupOutcome de;
  static constexpr std::string_view kName = "OutcomeLanguages";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("en", record::Need::Required, s.en);
    f("de", record::Need::Required, s.de);
  }
};

// The shown outcome's members, then "languages" unless there is only the one wording.
struct WordedAnswer {
  SetupOutcome shown;
  std::optional<OutcomeLanguages> languages;
  static constexpr std::string_view kName = "WordedAnswer";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    // Lists the outcome's members directly and not under a key, so they stand at the top level
    // next to "languages". SetupOutcome must therefore have no member of that name.
    SetupOutcome::fields(s.shown, f);
    f("languages", record::Need::Omitted, s.languages);
  }
};

}  // namespace

std::string write_worded_outcome(const WordedOutcome& worded) {
  WordedAnswer answer{worded.shown, std::nullopt};
  if (worded.languages) answer.languages = OutcomeLanguages{worded.languages->first, worded.languages->second};
  return record::write(answer);
}

namespace {

// Everything after the guard was taken; the guard goes when this returns.
WordedOutcome run_setup_guarded(bool german, const Runner& runner, const std::string& tool, const SetupTarget& target,
                               const SetupValues& values, const EnvChanges& author) {
  // Proposes afresh and does not rely on what the page showed, since the state may have changed.
  // The answer decides three things below: whether to ask for a coded report, whether a boundary
  // is needed, and which steps are listed.
  auto proposal =
      propose_setup(german, runner, std::min<std::chrono::nanoseconds>(kRunLimit, kProposeLimit), tool, target, values);
  // An outcome returned this way is in the asked language alone, with no "languages" member.
  if (!proposal) return error_outcome(std::move(proposal.error()));
  const bool coded = proposal->codes && *proposal->codes != 0;
  const bool agents_md_exists = proposal->agents_md.exists;
  // The steps a stopped run lists follow the provider the tool reported, else the one asked for.
  SetupValues for_steps = values;
  // Only the copy is changed; the flags below still come from `values`. If the page named no
  // provider and the tool reports git, a stopped run is listed with five steps.
  if (proposal->provider && proposal->provider->name) for_steps.provider = proposal->provider->name;

  auto operand = target_arg(german, target);
  if (!operand) return error_outcome(std::move(operand.error()));
  std::string boundary;
  // A boundary may be missing only if AGENTS.md exists already or is skipped. In that case the
  // flag below is still sent, with an empty argument.
  if (!values.boundary) {
    if (!agents_md_exists && !values.skip_agents_md)
      return error_outcome(app_text(german, "setup-choose-boundary"));
  } else {
    boundary = *values.boundary;
  }
  qmr::Args args{"init", *operand, "--yes"};
  if (auto refused = push_value_flags(german, values, args)) return error_outcome(std::move(*refused));
  if (auto refused = push_choice_flags(german, values, true, args)) return error_outcome(std::move(*refused));
  auto cleaned = one_line_value(german, boundary, "The production boundary");
  if (!cleaned) return error_outcome(std::move(cleaned.error()));
  args.push_back("--boundary");
  args.push_back(*cleaned);
  // The two flags exclude each other: without AGENTS.md a wish to commit is dropped.
  if (values.commit && !values.skip_agents_md) args.push_back("--commit");
  else if (values.skip_agents_md) args.push_back("--no-agents-md");
  if (values.skip_labels) args.push_back("--no-labels");
  if (values.skip_environment) args.push_back("--no-environment");
  if (values.skip_worktrees) args.push_back("--no-worktrees");
  // Must agree with the choice in `worded_in` below, which picks the report reader by the same
  // variable.
  if (coded) args.push_back("--json");

  // Moves `args` away, so flags must be added above this line.
  Command command = cli_command_in(tool, std::move(args), folder_of(target));
  // The author's variables go to this child only; the proposal above ran without them.
  for (const auto& pair : author) command.env.push_back(pair);
  auto run = run_setup_child(german, runner, command, kRunLimit);
  if (!run) return error_outcome(std::move(run.error()));
  const std::string out = decoded(run->stdout_bytes);
  const ChildEnd end = child_end(run->code);
  // Words the finished run from the same output each time, so calling it three times starts no
  // child.
  auto worded_in = [&](bool in_german) {
    return coded ? setup_outcome(end, out, run->stderr_text, for_steps, in_german)
                 : older_setup_outcome(end, out, run->stderr_text, for_steps, in_german);
  };
  WordedOutcome worded{worded_in(german)};
  // English first, then German: write_worded_outcome takes the first as "en" and the second as
  // "de".
  worded.languages.emplace(worded_in(false), worded_in(true));
  return worded;
}

}  // namespace

Answer setup_run(Call& ctx, const Args& args) {
  const SetupTarget& target = args.get<SetupTarget>("target");
  const EnvChanges author = target_author_env(ctx.env, *ctx.states.settings, target);
  WordedOutcome outcome;
  {
    // The inner block ends the guard before the answer is written, and the guard covers both the
    // proposal and the run.
    auto guard = SetupGuard::take();
    // Answered as an outcome of kind error and not as a refusal, so the page gets it in the same
    // shape as a run that failed.
    if (!guard) return Answer::value(write_setup_outcome(already_running_outcome(ctx.german)));
    outcome = run_setup_guarded(ctx.german, ctx.runner, cli_path(ctx.env), target, args.get<SetupValues>("values"), author);
  }
  return Answer::value(write_worded_outcome(outcome));
}

}  // namespace qmr::app
