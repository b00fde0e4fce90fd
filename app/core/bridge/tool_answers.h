#pragma once
// The tool's JSON answers to `init`, `add` and `upload` as the app reads them, and the
// texts the app shows when a run gave no usable answer. Raw git and file errors never
// stand inside a sentence: they become one of a few plain sentences and travel apart as
// details.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace qmr::app {

using record::Need;
using record::TextMap;

// One line of a run report.
struct ReportLine {
  std::string code;
  TextMap params;
  std::string text;
  std::vector<std::string> details;

  static constexpr std::string_view kName = "Line";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", Need::Required, s.code);
    f("params", Need::Default, s.params);
    f("text", Need::Default, s.text);
    f("details", Need::Default, s.details);
  }
};

struct RefusalLine {
  std::string code;
  TextMap params;
  std::string text;
  std::vector<std::string> details;
  std::optional<std::string> step;
  std::optional<int32_t> exit;

  static constexpr std::string_view kName = "RefusalLine";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    ReportLine::fields(s, f);
    f("step", Need::Default, s.step);
    f("exit", Need::Default, s.exit);
  }
};

// The answer of `init --yes --json`, and the shape every refusal answer is read in.
struct RunReport {
  std::string outcome;
  std::optional<RefusalLine> refusal;
  std::vector<ReportLine> results;
  std::vector<ReportLine> next;

  static constexpr std::string_view kName = "RunReport";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("outcome", Need::Default, s.outcome);
    f("refusal", Need::Default, s.refusal);
    f("results", Need::Default, s.results);
    f("next", Need::Default, s.next);
  }
};

// The answer of `upload --json`.
struct UploadAnswer {
  std::string result;

  static constexpr std::string_view kName = "Answer";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("result", Need::Required, s.result);
  }
};

struct AnswerFailure {
  std::string message;
  std::optional<std::string> details;
};

// Standard output with Unicode white space cut from both ends.
std::string trimmed_output(std::string_view out);

std::optional<RunReport> read_run_report(std::string_view out);
// The refusal line of a refusal answer, as a report line.
std::optional<ReportLine> read_answer_refusal(std::string_view out);
// The first line that is not blank, trimmed.
std::optional<std::string> first_line(std::string_view text);

// A proposal run that gave no proposal.
std::string proposal_failure_text(std::string_view out, std::string_view err, bool german);
// An `add` or `upload` run that failed.
AnswerFailure answer_failure_text(std::string_view out, std::string_view err, bool german);

// The text with the user and password of every URL ("scheme://user:secret@host") hidden,
// so that a remote's credentials never reach the screen; host and path stay.
std::string redact_url_credentials(std::string_view text);

}  // namespace qmr::app
