#pragma once
// The readiness check: the app asks `qmr ready --json`, reads its report strictly and hands
// it to the page unchanged; every other outcome becomes one sentence in the UI language.
// The app judges nothing itself.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch/call.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::app {

struct ReadyItem {
  std::string id;
  std::string state;
  std::optional<std::string> found;
  std::optional<std::string> action;
  std::string why;
  std::optional<std::string> code;
  std::map<std::string, std::string> params;  // byte order of the keys
  static constexpr std::string_view kName = "ReadyItem";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("id", Need::Required, s.id);
    f("state", Need::Required, s.state);
    f("found", Need::Nullable, s.found);
    f("action", Need::Nullable, s.action);
    f("why", Need::Required, s.why);
    f("code", Need::Nullable, s.code);
    f("params", Need::Default, s.params);
  }
};

struct NoteCode {
  std::string code;
  std::map<std::string, std::string> params;
  static constexpr std::string_view kName = "NoteCode";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("code", Need::Required, s.code);
    f("params", Need::Default, s.params);
  }
};

struct ReadyReport {
  bool ready = false;
  std::vector<ReadyItem> items;
  std::vector<std::string> notes;
  std::vector<NoteCode> note_codes;  // empty when the tool gave none
  static constexpr std::string_view kName = "ReadyReport";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("ready", Need::Required, s.ready);
    f("items", Need::Required, s.items);
    f("notes", Need::Required, s.notes);
    f("note_codes", Need::Default, s.note_codes);
  }
};

// Exactly one report object and nothing but white space after it; a missing key, a key
// given twice (in `params` too, which the record reader would let pass) or a value of
// another type is an error. Other keys are ignored.
Result<ReadyReport, json::Error> read_ready_report(std::string_view text);

// The report as the page gets it: compact, keys in a fixed order, absent values as null.
std::string write_ready_report(const ReadyReport& report);

// How a run of the tool ended, with both outputs as they came.
struct ReadyRun {
  int code = 0;     // exit status (a signal shows as 128 + its number)
  std::string out;  // standard output (bytes)
  std::string err;  // standard error
};

// The answer for the page (the report's JSON) or the sentence that rejects the call, in German
// when `german`.
Result<std::string, std::string> ready_answer(bool german, const ReadyRun& run);

inline constexpr std::chrono::seconds kReadyTimeLimit{60};

// The command: runs `qmr ready --json` and answers the report or the sentence.
Answer check_ready(Call& ctx, const Args& args);

}  // namespace qmr::app
