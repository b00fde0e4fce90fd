#pragma once
// The refusal answer of `add`, `upload` and `init` under --json: {"refusal":<line>} on one
// line. The refusal line carries more than the tool-wide refusal form: details, the step
// at which a set-up run stopped, and the exit status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/coded.h"
#include "core/record.h"

namespace qmr {

struct RefusalLine {
  std::string code;
  Params params;                    // written with keys in ascending byte order
  std::string text;                 // the sentence without "qmr: "
  std::vector<std::string> details;
  std::optional<std::string> step;  // null outside the steps of a set-up run
  int32_t exit = 1;
  static constexpr std::string_view kName = "RefusalLine";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", record::Need::Required, s.code);
    f("params", record::Need::Default, s.params);
    f("text", record::Need::Required, s.text);
    f("details", record::Need::Default, s.details);
    f("step", record::Need::Default, s.step);
    f("exit", record::Need::Default, s.exit);
  }
};

// The refusal's sentence without a leading "qmr: ".
std::string without_qmr_prefix(const std::string& text);

// One compact JSON object, members in the order code, params, text, details, step, exit.
std::string write_refusal_line(const RefusalLine& line);
// {"refusal":<line>}, without a line feed.
std::string refusal_answer_json(const RefusalLine& line);

// Prints {"refusal":…} and a line feed on standard output. Answers true when the answer
// could not be written as JSON (then a message went to standard error instead).
bool write_refusal_json(const RefusalLine& line);

}  // namespace qmr
