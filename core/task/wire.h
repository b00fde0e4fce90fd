#pragma once
// The task command's answers under --json: one compact object per answer with a fixed
// key order. Each answer is a record (the members listed once, in the order written) and
// goes through the record writer; the app reads the same records back. Fixed words (states,
// markings, outcome words) are texts like any other; an absent value is null. No writer
// adds the final line feed: the caller ends the top-level object with one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/record.h"
#include "core/task/examine.h"
#include "core/task/model.h"

namespace qmr {

// ---- the records of the answers ------------------------------------------------------
// The needs say what a reader may do without: the app reads these answers and
// leaves out what it has no use for.

// {"id","kind":"member","role"} for a member, {"id","kind":"person"} for a person.
struct WireActor {
  std::string id;
  std::string kind;  // "member" for an agent; anything else is a person
  std::optional<std::string> role;
  static constexpr std::string_view kName = "WireActor";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", record::Need::Required, s.id);
    f("kind", record::Need::Required, s.kind);
    f("role", record::Need::Omitted, s.role);
  }
};

struct WireConcern {
  std::optional<std::string> about;
  std::string message;
  static constexpr std::string_view kName = "WireConcern";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("about", record::Need::Nullable, s.about);
    f("message", record::Need::Required, s.message);
  }
};

struct WireTask {
  std::string id;
  std::string reference;
  std::string title;
  std::string description;
  std::string state;
  WireActor author;
  std::string created_at;
  std::optional<WireActor> assignee;
  std::vector<std::string> marks;
  std::vector<std::string> blocked_by;
  static constexpr std::string_view kName = "WireTask";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", record::Need::Required, s.id);
    f("reference", record::Need::Required, s.reference);
    f("title", record::Need::Required, s.title);
    f("description", record::Need::Required, s.description);
    f("state", record::Need::Required, s.state);
    f("author", record::Need::Default, s.author);
    f("created_at", record::Need::Required, s.created_at);
    f("assignee", record::Need::Nullable, s.assignee);
    f("marks", record::Need::Required, s.marks);
    f("blocked_by", record::Need::Required, s.blocked_by);
  }
};

struct WireList {
  std::vector<WireTask> tasks;
  std::vector<WireConcern> concerns;
  static constexpr std::string_view kName = "WireList";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("tasks", record::Need::Required, s.tasks);
    f("concerns", record::Need::Required, s.concerns);
  }
};

struct WireClaim {
  std::optional<WireActor> held_by;
  std::optional<std::string> since;
  static constexpr std::string_view kName = "WireClaim";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("held_by", record::Need::Nullable, s.held_by);
    f("since", record::Need::Default, s.since);
  }
};

struct WireChange {
  std::string branch;
  std::string commit;
  std::string summary;
  static constexpr std::string_view kName = "WireChange";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("branch", record::Need::Default, s.branch);
    f("commit", record::Need::Required, s.commit);
    f("summary", record::Need::Default, s.summary);
  }
};

struct WireNote {
  WireActor author;
  std::string written_at;
  std::string text;
  std::optional<std::string> about;  // the commit a remark is about
  static constexpr std::string_view kName = "WireNote";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("author", record::Need::Required, s.author);
    f("written_at", record::Need::Required, s.written_at);
    f("text", record::Need::Required, s.text);
    f("about", record::Need::Default, s.about);
  }
};

struct WireMove {
  WireActor by;
  std::string state;
  std::optional<std::string> reason;  // the tool writes "" when none was given
  static constexpr std::string_view kName = "WireMove";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("by", record::Need::Required, s.by);
    f("state", record::Need::Required, s.state);
    f("reason", record::Need::Nullable, s.reason);
  }
};

// One task with everything around it (`task show`). `moves` is null when the provider
// cannot tell a person from a member or the moves could not be read.
struct WireShow {
  WireTask task;
  WireClaim claim;
  std::vector<WireChange> changes;
  std::vector<WireNote> notes;
  std::vector<WireConcern> concerns;
  std::optional<std::vector<WireMove>> moves;
  static constexpr std::string_view kName = "WireShow";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("task", record::Need::Required, s.task);
    f("claim", record::Need::Required, s.claim);
    f("changes", record::Need::Default, s.changes);
    f("notes", record::Need::Required, s.notes);
    f("concerns", record::Need::Required, s.concerns);
    f("moves", record::Need::Nullable, s.moves);
  }
};

// The answer of `task new`.
struct WireNew {
  WireTask task;
  static constexpr std::string_view kName = "WireNew";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("task", record::Need::Required, s.task);
  }
};

// The answer of `task who`.
struct WireWho {
  WireActor actor;
  static constexpr std::string_view kName = "WireWho";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("actor", record::Need::Required, s.actor);
  }
};

struct WireDiffFile {
  std::string path;
  std::optional<uint64_t> added;  // null for a file git counts no lines of
  std::optional<uint64_t> removed;
  bool rules = false;
  static constexpr std::string_view kName = "WireDiffFile";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", record::Need::Required, s.path);
    f("added", record::Need::Nullable, s.added);
    f("removed", record::Need::Nullable, s.removed);
    f("rules", record::Need::Required, s.rules);
  }
};

// The change a task offers (`task diff`).
struct WireDiff {
  std::string id;
  std::string commit;
  std::string base;
  std::vector<WireDiffFile> files;
  bool cleared = false;
  std::optional<std::string> why_not;
  std::optional<std::string> why_not_code;
  std::optional<record::TextMap> why_not_params;
  std::string rules_diff;
  bool cut = false;
  static constexpr std::string_view kName = "WireDiff";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", record::Need::Default, s.id);
    f("commit", record::Need::Required, s.commit);
    f("base", record::Need::Default, s.base);
    f("files", record::Need::Required, s.files);
    f("cleared", record::Need::Required, s.cleared);
    f("why_not", record::Need::Nullable, s.why_not);
    f("why_not_code", record::Need::Nullable, s.why_not_code);
    f("why_not_params", record::Need::Nullable, s.why_not_params);
    f("rules_diff", record::Need::Required, s.rules_diff);
    f("cut", record::Need::Required, s.cut);
  }
};

WireActor wire_actor(const Actor& actor);
WireTask wire_task(const Task& task);
WireChange wire_change(const Change& change);

// ---- the answers as text ---------------------------------------------------------------

std::string write_wire_actor(const Actor& actor);
std::string write_wire_change(const Change& change);
std::string write_wire_task(const Task& task);
std::string write_wire_note(const Note& note);
std::string write_wire_move(const Move& move);
// A list of concerns, "[...]".
std::string concerns_json(const std::vector<Concern>& concerns);

std::string write_wire_list(const std::vector<Task>& tasks, const std::vector<Concern>& concerns);
// `concerns` are those about the task; `moves` none when the provider cannot tell a person
// from a member or the moves could not be read.
std::string write_wire_show(const Task& task, const ClaimHolder& claim,
                            const std::vector<Change>& changes, const std::vector<Note>& notes,
                            const std::vector<Concern>& concerns,
                            const std::optional<std::vector<Move>>& moves);
std::string write_wire_new(const Task& task);
std::string write_wire_who(const Actor& actor);
std::string write_wire_supports(const Supports& supports);
std::string write_wire_trunk(const Trunk& trunk);
std::string write_wire_sync(const SyncOutcome& outcome);
std::string write_wire_requests(std::string_view task, const std::vector<Request>& requests);
std::string write_wire_standing(std::string_view request, const Standing& standing);
std::string write_wire_fetch(std::string_view request, const Fetched& fetched);
std::string write_wire_examine(std::string_view path, std::string_view commit);

// What `task diff` found. `why_not` is none when the gate let the change through, else
// its refusal (coded or plain).
struct DiffAnswer {
  std::string id;
  Examination examination;
  std::optional<TaskError> why_not;
  std::string rules_diff;  // empty when no rules file is touched
  bool cut = false;        // the rules diff was cut at kRulesDiffLimit bytes
};
inline constexpr std::size_t kRulesDiffLimit = 65536;
std::string write_wire_diff(const DiffAnswer& diff);

// A write verb's answer: {"id","outcome"} and what that outcome tells besides; a member an
// outcome does not tell is left out, not null.
struct WireOutcome {
  // The defaults let a call name only the members its outcome tells.
  std::string id;
  std::string outcome;
  std::optional<std::string> request = {};
  std::optional<WireChange> change = {};
  std::optional<std::string> verdict = {};
  std::optional<WireActor> by = {};
  std::optional<std::string> since = {};
  std::optional<std::string> state = {};
  std::optional<std::string> commit = {};
  std::optional<std::string> mark = {};
  std::optional<std::string> blocker = {};
  static constexpr std::string_view kName = "WireOutcome";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", record::Need::Required, s.id);
    f("outcome", record::Need::Required, s.outcome);
    f("request", record::Need::Omitted, s.request);
    f("change", record::Need::Omitted, s.change);
    f("verdict", record::Need::Omitted, s.verdict);
    f("by", record::Need::Omitted, s.by);
    f("since", record::Need::Omitted, s.since);
    f("state", record::Need::Omitted, s.state);
    f("commit", record::Need::Omitted, s.commit);
    f("mark", record::Need::Omitted, s.mark);
    f("blocker", record::Need::Omitted, s.blocker);
  }
};
std::string write_outcome(const WireOutcome& outcome);

// The usage text under --help --json: {"usage":<text>}.
struct WireUsage {
  std::string usage;
  static constexpr std::string_view kName = "WireUsage";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("usage", record::Need::Required, s.usage);
  }
};

// The failure answers: {"error":<message>}, and {"error","code","params"} for a coded one.
std::string write_error(std::string_view message);
std::string write_coded_error(std::string_view message, const Refusal& refusal);

}  // namespace qmr
