#pragma once
// The frame of a `qmr init` run: what it checks before it starts, how every step writes a
// line for the person and records the same line, coded, in the run's report, how the run
// ends (done, nothing to do, refused), and the report as JSON for a caller that reads it.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/exit_status.h"
#include "core/init/refusal_answer.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

inline constexpr ExitStatus kExitNothingToDo = 3;
// A refusal at numbered step N ends with this plus N.
inline constexpr ExitStatus kExitStepBase = 20;

// How a run of init says no.
struct InitRefusal {
  std::string text;                 // the whole line for a person
  std::optional<std::string> code;  // none counts as "usage"
  Params params;
  ExitStatus exit = kExitFailed;
};

// The engine's answer: finished with an exit status (0 done, 3 nothing to do), or refused.
using InitAnswer = Result<ExitStatus, InitRefusal>;

// One line of the report.
struct Line {
  std::string code;
  Params params;
  std::string text;
  std::vector<std::string> details;  // a "Next" item's command lines
  friend bool operator==(const Line&, const Line&) = default;
  static constexpr std::string_view kName = "Line";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", record::Need::Required, s.code);
    f("params", record::Need::Default, s.params);
    f("text", record::Need::Required, s.text);
    f("details", record::Need::Default, s.details);
  }
};

struct RunReport {
  std::string outcome;  // "done", "nothing_to_do" or "refused" once the run has ended
  std::optional<RefusalLine> refusal;
  std::vector<Line> results;
  std::vector<Line> next;
  static constexpr std::string_view kName = "RunReport";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("outcome", record::Need::Required, s.outcome);
    f("refusal", record::Need::Nullable, s.refusal);
    f("results", record::Need::Required, s.results);
    f("next", record::Need::Required, s.next);
  }
};

// One piece of what a run says, as the steps decide it: text for the person, or what goes
// where questions go (the question itself, a warning about a file it could not write).
struct Said {
  enum class To { Person, Asked };
  To to = To::Person;
  std::string text;  // exactly as it is printed, line feeds included
  friend bool operator==(const Said&, const Said&) = default;
};

// What every step says through and reads its answers from.
struct InitOutput {
  std::function<void(const Said&)> say;  // each piece as it is said; none: nothing is shown
  std::istream* reader = nullptr;         // answers
  bool yes = false;                       // every question answered with its default
  std::optional<RunReport> report;        // only when a report is collected
};

// The one place a run's pieces are printed: the person's text on standard output,
// questions on standard error, each at once.
void print_said(const Said& said);
// Prints everything; answers from standard input; no report.
InitOutput plain_output(bool yes);
// Collects a report; the person's text goes nowhere, so standard output carries only JSON.
InitOutput collecting_output(bool yes);
// Keeps every piece in `into`, in the order it was said.
std::function<void(const Said&)> keep_said(std::vector<Said>& into);
// The texts of the pieces said to `to`, run together as a terminal would show them.
std::string said_text(const std::vector<Said>& said, Said::To to = Said::To::Person);

struct PrerequisiteCheck {
  std::string self_program;        // the qmr that init runs as a child
  std::vector<std::string> found;  // of "git", "gh", "tmux", in that order
  bool yes = false;
  bool network = true;
  std::optional<std::string> search_path;  // PATH as read, where the child qmr is looked for
};

PrerequisiteCheck check_prerequisites(bool yes_given, const EnvReader& env);
// The same from the given environment, search-path test and own executable path.
PrerequisiteCheck check_prerequisites_from(bool yes_given, const EnvReader& env,
                                           const std::function<bool(std::string_view)>& on_path,
                                           const std::optional<std::string>& own_executable);

// The step a refusal's exit status names (21 "AGENTS.md" … 25 "signing key"), or none.
std::optional<std::string_view> step_name(int exit);

// Runs the steps and, when a report is collected, settles its outcome and refusal. The
// answer is passed on unchanged.
InitAnswer run_init_with(const std::function<InitAnswer(InitOutput&)>& steps, InitOutput& output);
// Sets outcome and refusal from the engine's answer.
void settle_report(RunReport& report, const InitAnswer& answer);

// Writes the refusal's text (standard error; standard output for a help text that ends
// with status 0) and answers its exit status.
ExitStatus print_exit_text(const InitRefusal& refusal);
ExitStatus print_exit_text(const InitRefusal& refusal, std::ostream& out, std::ostream& err);

// The report's JSON, and the one line of it on standard output. Answers true when it could
// not be written (then a message went to standard error).
std::string run_report_json(const RunReport& report);
bool write_run_report(const RunReport& report);
bool write_run_report(const RunReport& report, std::ostream& out, std::ostream& err);

// The report's form of a refusal that comes before the engine runs.
RefusalLine refusal_from_text(const InitRefusal& refusal);
// For a refusal before the engine runs: its JSON answer when asked, its text on standard
// error always. Answers the exit status (2 when the JSON could not be written).
ExitStatus report_refusal(bool json, const InitRefusal& refusal);
ExitStatus report_refusal(bool json, const InitRefusal& refusal, std::ostream& out, std::ostream& err);

// Output operations of the steps.
void say_and_record(InitOutput& output, std::string_view text, std::string code, Params params = {},
                    std::vector<std::string> details = {});
void record_line(RunReport* report, std::string_view text, std::string code, Params params = {},
                 std::vector<std::string> details = {});
// A printed text as it is recorded: no line feeds around it, one indent of two blanks
// taken off each line.
std::string report_text(std::string_view text);
// Says the text as it is.
void say(InitOutput& output, std::string_view text, Said::To to = Said::To::Person);
// The text without its trailing line feeds, then exactly one.
std::string as_line(std::string_view text);
// The answer, trimmed; the default (`default_answer`, "y" or "n") without asking under
// `yes`, and for an empty or unreadable answer.
std::string prompt_yes_no(InitOutput& output, std::string_view question, std::string_view default_answer);
// One item of "Done. Next:": printed, and recorded with its command lines as details.
void record_next_item(InitOutput& output, std::string_view text, std::string code, Params params = {});
// One param set (a value under the same key replaced).
void set_param(Params& params, std::string_view key, std::string_view value);

}  // namespace qmr
