#pragma once
// `qmr ready`: whether this machine can run a team, as a few lines for a person or as
// one JSON object for the desktop app.
#include <optional>
#include <string>
#include <vector>

#include "core/ready/check.h"

namespace qmr {

struct ReadyReport {
  bool ready = false;
  std::vector<ReadyItem> items;  // developer-tools, tmux, claude, claude-sign-in, first-project
  std::vector<ReadyNote> notes;
};

// Runs the five checks, the first two on threads of their own, each program bounded by
// the limit; `projects` is the folder of project links, when one can be found.
ReadyReport ready_report(const Context& ctx, std::chrono::nanoseconds limit,
                         const std::optional<std::filesystem::path>& projects);

// One line per item ("{id}: {state} — {detail}") and one per note ("note: {note}").
std::string ready_text(const ReadyReport& report);
// The report as `qmr ready --json` answers it, which the app reads back.
struct ReadyAnswerItem {
  std::string id;
  std::string state;  // "ok", "missing", …
  std::optional<std::string> found;
  std::optional<std::string> action;
  std::string why;
  std::string code;
  Params params;
  static constexpr std::string_view kName = "ReadyItem";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", record::Need::Required, s.id);
    f("state", record::Need::Required, s.state);
    f("found", record::Need::Nullable, s.found);
    f("action", record::Need::Nullable, s.action);
    f("why", record::Need::Required, s.why);
    f("code", record::Need::Default, s.code);
    f("params", record::Need::Default, s.params);
  }
};

struct ReadyAnswer {
  bool ready = false;
  std::vector<ReadyAnswerItem> items;
  std::vector<std::string> notes;
  std::vector<NoteCode> note_codes;  // one per note, in the notes' order
  static constexpr std::string_view kName = "ReadyReport";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ready", record::Need::Required, s.ready);
    f("items", record::Need::Required, s.items);
    f("notes", record::Need::Required, s.notes);
    f("note_codes", record::Need::Default, s.note_codes);
  }
};

ReadyAnswer ready_answer(const ReadyReport& report);
// The compact JSON object, without a line feed.
std::string ready_json(const ReadyReport& report);

}  // namespace qmr
