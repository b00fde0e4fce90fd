/*
 * Maps the task enums to their fixed names, parses states and markings back, and builds Standing
 * and TaskError values with the kind and its matching fields set together. Parsing has no table of
 * its own: it walks the enum's array and compares against the name function, so both directions
 * share one spelling. A new state or marking therefore needs both a case in its name function and
 * an entry in its array.
 */
#include "core/task/model.h"

namespace qmr {

std::string_view state_name(TaskState s) {
  switch (s) {
    case TaskState::NotStarted: return "not-started";
    case TaskState::InProgress: return "in-progress";
    case TaskState::WaitingForPerson: return "waiting-for-person";
    case TaskState::BeingChecked: return "being-checked";
    case TaskState::ReadyToPublish: return "ready-to-publish";
    case TaskState::Done: return "done";
    case TaskState::Paused: return "paused";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new enumerator has no name.
  return "";
}

std::string_view marking_name(Marking m) {
  switch (m) {
    case Marking::Released: return "released";
    case Marking::ReportWanted: return "report-wanted";
  }
  return "";
}

std::string_view verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Approved: return "approved";
    case Verdict::Changes: return "changes";
  }
  return "";
}

// Fields of other kinds keep their defaults, so `verdict` still reads Approved here; callers must
// look at `kind` first.
Standing Standing::not_cleared(std::string why) {
  Standing s;
  s.kind = Kind::NotCleared;
  s.why = std::move(why);
  return s;
}

Standing Standing::recorded(Verdict verdict, std::string text, std::string request, Actor by,
                            std::string at) {
  Standing s;
  s.kind = Kind::Recorded;
  s.verdict = verdict;
  s.text = std::move(text);
  s.request = std::move(request);
  s.by = std::move(by);
  s.at = std::move(at);
  return s;
}

Standing Standing::unknown(std::string why) {
  Standing s;
  s.kind = Kind::Unknown;
  s.why = std::move(why);
  return s;
}

namespace {
TaskError with(TaskError::Kind kind, std::string sentence) {
  TaskError e;
  e.kind = kind;
  e.sentence = std::move(sentence);
  return e;
}
}  // namespace

TaskError TaskError::missing(std::string s) { return with(Kind::Missing, std::move(s)); }
TaskError TaskError::unsupported(std::string s) { return with(Kind::Unsupported, std::move(s)); }
TaskError TaskError::ask_failed(std::string s) { return with(Kind::AskFailed, std::move(s)); }
TaskError TaskError::refused(std::string s) { return with(Kind::Refused, std::move(s)); }
TaskError TaskError::coded(Refusal refusal) {
  // Copies the text into the sentence before the refusal is moved on the next line; the other
  // order would read a moved-from string.
  TaskError e = with(Kind::Coded, refusal.text);
  e.refusal = std::move(refusal);
  return e;
}

namespace {
// Returns the first value whose name equals the text byte for byte. The names passed over are
// collected on the way, so when nothing matches the list is already complete: "Done" fails against
// all seven states and the error names them in array order.
template <class T, std::size_t N>
Result<T, TaskError> parse_named(std::string_view text, const T (&all)[N],
                                 std::string_view (*name)(T), std::string_view what) {
  std::string known;
  for (T v : all) {
    if (name(v) == text) return v;
    // Adds the separator only from the second name on, so the list has no leading comma.
    if (!known.empty()) known += ", ";
    known += name(v);
  }
  return err(TaskError::refused("unknown " + std::string(what) + " '" + std::string(text) +
                                "' \u2014 known: " + known));
}
}  // namespace

Result<TaskState, TaskError> parse_state(std::string_view text) {
  return parse_named(text, kTaskStates, state_name, "state");
}

Result<Marking, TaskError> parse_marking(std::string_view text) {
  return parse_named(text, kMarkings, marking_name, "marking");
}

}  // namespace qmr
