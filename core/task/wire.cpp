/*
 * Turns the task command's model values into compact JSON text. Each write function copies its
 * value into a record, nested values through the wire_ converters, and hands that record to the
 * record writer, which learns the keys from the record's static fields function. The order of the
 * f calls is therefore the order of the keys, and the Need beside each member settles whether an
 * absent value is written as null or its key is left out. Nothing is kept between calls, so the
 * functions can be called in any order. The records in the unnamed namespace cannot be named
 * outside this file; the others come from the header.
 */
#include "core/task/wire.h"

namespace qmr {
namespace {

using record::Need;

// Keeps "nobody" apart from an actor with empty members: none stays none, and a Nullable member
// then writes null.
std::optional<WireActor> wire_actor_or_none(const std::optional<Actor>& actor) {
  if (!actor) return std::nullopt;
  return wire_actor(*actor);
}

// The element type is whatever make returns. items.front() stands only inside decltype and is
// never evaluated, so an empty list is fine and gives an empty vector. Order and duplicates are
// kept.
template <class T, class Make>
auto wire_list(const std::vector<T>& items, Make make) {
  std::vector<decltype(make(items.front()))> out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(make(item));
  return out;
}

WireConcern wire_concern(const Concern& c) { return WireConcern{c.about, c.message}; }

WireNote wire_note(const Note& note) {
  return WireNote{wire_actor(note.author), note.written_at, note.text, note.about};
}

// The state goes out as its name, copied into a string because the record owns its texts.
WireMove wire_move(const Move& move) {
  return WireMove{wire_actor(move.by), std::string(state_name(move.state)), move.reason};
}

// Wraps the model's Supports to give it a list of keys. The flags are visited directly, so they
// stand at the top level of the object and no "s" key appears. The parameter is called self
// because the member already has the name s.
struct WireSupports {
  Supports s;
  static constexpr std::string_view kName = "WireSupports";
  template <class S, class F>
  static void fields(S& self, F&& f) {
    f("works_offline", Need::Required, self.s.works_offline);
    f("has_web_view", Need::Required, self.s.has_web_view);
    f("can_publish_from_remote", Need::Required, self.s.can_publish_from_remote);
    f("tells_somebody", Need::Required, self.s.tells_somebody);
    f("can_mark", Need::Required, self.s.can_mark);
    f("can_relate_tasks", Need::Required, self.s.can_relate_tasks);
    f("can_fetch_change", Need::Required, self.s.can_fetch_change);
  }
};

// A trunk without a commit still writes the key: {"name":"main","commit":null}.
struct WireTrunkName {
  std::string name;
  std::optional<std::string> commit;
  static constexpr std::string_view kName = "WireTrunkName";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", Need::Required, s.name);
    f("commit", Need::Nullable, s.commit);
  }
};

// Adds only the outer object, so the answer reads {"trunk":{"name":...,"commit":...}}.
struct WireTrunk {
  WireTrunkName trunk;
  static constexpr std::string_view kName = "WireTrunk";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("trunk", Need::Required, s.trunk);
  }
};

struct WireSync {
  std::string outcome;
  uint64_t pushed = 0;
  uint64_t fetched = 0;
  static constexpr std::string_view kName = "WireSync";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("outcome", Need::Required, s.outcome);
    f("pushed", Need::Required, s.pushed);
    f("fetched", Need::Required, s.fetched);
  }
};

struct WireRequest {
  std::string id;
  std::string task;
  WireChange change;
  std::optional<WireActor> asked_of;
  static constexpr std::string_view kName = "WireRequest";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", Need::Required, s.id);
    f("task", Need::Required, s.task);
    f("change", Need::Required, s.change);
    f("asked_of", Need::Nullable, s.asked_of);
  }
};

// The outer id is the task that was asked about; it is written even when the list is empty, as
// {"id":"k3","requests":[]}.
struct WireRequests {
  std::string id;
  std::vector<WireRequest> requests;
  static constexpr std::string_view kName = "WireRequests";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", Need::Required, s.id);
    f("requests", Need::Required, s.requests);
  }
};

// No member is Omitted, so all seven keys are written for every kind of standing and a reader need
// not test for a missing one. The default word "none" serves two kinds, no verdict and not
// cleared.
struct WireStanding {
  std::string request;
  std::string standing = "none";
  std::optional<std::string> verdict;
  std::optional<std::string> reasons;
  std::optional<WireActor> by;
  std::optional<std::string> at;
  std::optional<std::string> why;
  static constexpr std::string_view kName = "WireStanding";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("request", Need::Required, s.request);
    f("standing", Need::Required, s.standing);
    f("verdict", Need::Nullable, s.verdict);
    f("reasons", Need::Nullable, s.reasons);
    f("by", Need::Nullable, s.by);
    f("at", Need::Nullable, s.at);
    f("why", Need::Nullable, s.why);
  }
};

struct WireFetch {
  std::string request;
  std::string local_ref;
  bool arrived = false;
  WireChange change;
  static constexpr std::string_view kName = "WireFetch";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("request", Need::Required, s.request);
    f("local_ref", Need::Required, s.local_ref);
    f("arrived", Need::Required, s.arrived);
    f("change", Need::Required, s.change);
  }
};

struct WireExaminePlace {
  std::string path;
  std::string commit;
  static constexpr std::string_view kName = "WireExaminePlace";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", Need::Required, s.path);
    f("commit", Need::Required, s.commit);
  }
};

// Nests the place under "examine", the same shape as the trunk answer.
struct WireExamine {
  WireExaminePlace examine;
  static constexpr std::string_view kName = "WireExamine";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("examine", Need::Required, s.examine);
  }
};

// Omitted leaves the key out when the value is absent, so a plain error is {"error":...} alone. A
// params map that is present but empty is still written, as {}.
struct WireError {
  std::string error;
  std::optional<std::string> code;
  std::optional<record::TextMap> params;
  static constexpr std::string_view kName = "WireError";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("error", Need::Required, s.error);
    f("code", Need::Omitted, s.code);
    f("params", Need::Omitted, s.params);
  }
};

}  // namespace

// A role that is set is what makes an actor a member; there is no separate flag. A person gets no
// role, and WireActor then leaves that key out.
WireActor wire_actor(const Actor& actor) {
  if (actor.role) return WireActor{actor.id, "member", actor.role};
  return WireActor{actor.id, "person", std::nullopt};
}

WireTask wire_task(const Task& task) {
  WireTask out;
  out.id = task.id;
  out.reference = task.reference;
  out.title = task.title;
  out.description = task.description;
  out.state = state_name(task.state);
  out.author = wire_actor(task.author);
  out.created_at = task.created_at;
  out.assignee = wire_actor_or_none(task.assignee);
  out.marks.reserve(task.marks.size());
  // The markings keep the order in which the task holds them.
  for (Marking m : task.marks) out.marks.emplace_back(marking_name(m));
  out.blocked_by = task.blocked_by;
  return out;
}

// The braces fill the record by position and all three members are strings, so a changed order
// here or in WireChange would still compile and put texts under the wrong keys.
WireChange wire_change(const Change& change) {
  return WireChange{change.branch, change.commit, change.summary};
}

std::string write_wire_actor(const Actor& actor) { return record::write(wire_actor(actor)); }

std::string write_wire_change(const Change& change) { return record::write(wire_change(change)); }

std::string write_wire_task(const Task& task) { return record::write(wire_task(task)); }

std::string write_wire_note(const Note& note) { return record::write(wire_note(note)); }

std::string write_wire_move(const Move& move) { return record::write(wire_move(move)); }

// The top level is a bare array here, not an object with a key.
std::string concerns_json(const std::vector<Concern>& concerns) {
  return record::write(wire_list(concerns, wire_concern));
}

std::string write_wire_list(const std::vector<Task>& tasks, const std::vector<Concern>& concerns) {
  const WireList list{wire_list(tasks, wire_task), wire_list(concerns, wire_concern)};
  std::string out;
  // Most of a task's answer is its texts: room for them and the keys up front.
  std::size_t room = 32;
  // 256 bytes stand for a task's keys and short members; a title of 20 bytes and a description of
  // 100 make it 376. Concerns and the growth from escaping are not counted. The string grows if
  // the estimate is too low, so the number affects speed, not the result.
  for (const WireTask& t : list.tasks)
    room += 256 + t.title.size() + t.description.size();
  out.reserve(room);
  // Appends to the string reserved above, which record::write could not do because it returns a
  // string of its own.
  record::write_value(out, list);
  return out;
}

std::string write_wire_show(const Task& task, const ClaimHolder& claim,
                            const std::vector<Change>& changes, const std::vector<Note>& notes,
                            const std::vector<Concern>& concerns,
                            const std::optional<std::vector<Move>>& moves) {
  WireShow show;
  show.task = wire_task(task);
  show.claim = WireClaim{wire_actor_or_none(claim.held_by), claim.since};
  show.changes = wire_list(changes, wire_change);
  show.notes = wire_list(notes, wire_note);
  show.concerns = wire_list(concerns, wire_concern);
  // Without moves the member stays none and is written as null, while an empty list is written as
  // []. A reader can so tell "not known" from "no moves".
  if (moves) show.moves = wire_list(*moves, wire_move);
  return record::write(show);
}

std::string write_wire_new(const Task& task) { return record::write(WireNew{wire_task(task)}); }

std::string write_wire_who(const Actor& actor) { return record::write(WireWho{wire_actor(actor)}); }

std::string write_wire_supports(const Supports& s) { return record::write(WireSupports{s}); }

std::string write_wire_trunk(const Trunk& trunk) {
  return record::write(WireTrunk{{trunk.name, trunk.commit}});
}

// Any kind other than Synced is written as "no-remote" with both counts 0, whatever the outcome
// holds in them. The three keys are the same either way.
std::string write_wire_sync(const SyncOutcome& o) {
  const bool synced = o.kind == SyncOutcome::Kind::Synced;
  return record::write(WireSync{synced ? "synced" : "no-remote", synced ? o.pushed : 0,
                                synced ? o.fetched : 0});
}

std::string write_wire_requests(std::string_view task, const std::vector<Request>& requests) {
  return record::write(WireRequests{std::string(task), wire_list(requests, [](const Request& r) {
                                      return WireRequest{r.id, r.task, wire_change(r.change),
                                                         wire_actor_or_none(r.asked_of)};
                                    })});
}

// Starts from a record that says "none" and lets each kind fill in just what it knows; whatever is
// left unset goes out as null.
std::string write_wire_standing(std::string_view request, const Standing& s) {
  WireStanding out;
  out.request = request;
  switch (s.kind) {
    case Standing::Kind::NoVerdict:
      break;
    // Keeps the word "none" as well, so only a why that is not null sets this apart from having no
    // verdict.
    case Standing::Kind::NotCleared:
      out.why = s.why;
      break;
    case Standing::Kind::Recorded:
      out.standing = "recorded";
      out.verdict = verdict_name(s.verdict);
      // A verdict given without words has null reasons, not an empty text.
      if (!s.text.empty()) out.reasons = s.text;
      // A recorded verdict whose recorder or time is not known leaves them empty.
      if (!s.by.id.empty()) out.by = wire_actor(s.by);
      if (!s.at.empty()) out.at = s.at;
      break;
    case Standing::Kind::Unknown:
      out.standing = "unknown";
      out.why = s.why;
      break;
  }
  return record::write(out);
}

std::string write_wire_fetch(std::string_view request, const Fetched& fetched) {
  return record::write(
      WireFetch{std::string(request), fetched.local_ref, fetched.arrived, wire_change(fetched.change)});
}

std::string write_wire_examine(std::string_view path, std::string_view commit) {
  return record::write(WireExamine{{std::string(path), std::string(commit)}});
}

// The file paths, the refusal's sentence and the rules diff pass through escape_for_display before
// the writer adds its JSON escapes. A reader who decodes the JSON gets the display form, so such a
// path is for showing and may differ from the name on disk.
std::string write_wire_diff(const DiffAnswer& d) {
  const Examination& ex = d.examination;
  WireDiff out;
  out.id = d.id;
  out.commit = ex.commit;
  out.base = ex.base;
  out.files = wire_list(ex.files, [](const ExaminedFile& f) {
    return WireDiffFile{escape_for_display(f.path), f.added, f.removed, f.rules};
  });
  // Derived from why_not, so the two cannot disagree: cleared is true exactly when why_not is
  // null.
  out.cleared = !d.why_not;
  if (d.why_not) {
    out.why_not = escape_for_display(d.why_not->sentence);
    // The refusal's code and params are taken for the coded kind alone. Any other refusal has its
    // sentence in why_not and null for both.
    if (d.why_not->kind == TaskError::Kind::Coded) {
      out.why_not_code = d.why_not->refusal.code;
      out.why_not_params = d.why_not->refusal.params;
    }
  }
  out.rules_diff = escape_for_display(d.rules_diff);
  out.cut = d.cut;
  return record::write(out);
}

std::string write_outcome(const WireOutcome& outcome) { return record::write(outcome); }

std::string write_error(std::string_view message) {
  return record::write(WireError{std::string(message), std::nullopt, std::nullopt});
}

// The message is written as given, and the refusal supplies only code and params. Its own sentence
// is not used, so a caller can pass a text that differs from it.
std::string write_coded_error(std::string_view message, const Refusal& refusal) {
  return record::write(WireError{std::string(message), refusal.code, refusal.params});
}

}  // namespace qmr
