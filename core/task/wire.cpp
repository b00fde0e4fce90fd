#include "core/task/wire.h"

namespace qmr {
namespace {

std::string nullable(const std::optional<std::string>& text) {
  return text ? json_string(*text) : "null";
}

template <class T, class Write>
std::string list_of(const std::vector<T>& items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += write(items[i]);
  }
  out += ']';
  return out;
}

std::string flag(bool on) { return on ? "true" : "false"; }

std::string quoted_word(std::string_view word) {
  return "\"" + std::string(word) + "\"";
}

}  // namespace

std::string json_string(std::string_view text) { return "\"" + json_quote(text) + "\""; }

std::string write_wire_actor(const Actor& actor) {
  std::string out = "{\"id\":" + json_string(actor.id);
  if (actor.role) return out + ",\"kind\":\"member\",\"role\":" + json_string(*actor.role) + "}";
  return out + ",\"kind\":\"person\"}";
}

std::string write_wire_change(const Change& change) {
  return "{\"branch\":" + json_string(change.branch) + ",\"commit\":" +
         json_string(change.commit) + ",\"summary\":" + json_string(change.summary) + "}";
}

std::string write_wire_task(const Task& task) {
  return "{\"id\":" + json_string(task.id) + ",\"reference\":" + json_string(task.reference) +
         ",\"title\":" + json_string(task.title) + ",\"description\":" +
         json_string(task.description) + ",\"state\":" + quoted_word(state_name(task.state)) +
         ",\"author\":" + write_wire_actor(task.author) + ",\"created_at\":" +
         json_string(task.created_at) + ",\"assignee\":" +
         (task.assignee ? write_wire_actor(*task.assignee) : "null") + ",\"marks\":" +
         list_of(task.marks, [](Marking m) { return quoted_word(marking_name(m)); }) +
         ",\"blocked_by\":" +
         list_of(task.blocked_by, [](const std::string& id) { return json_string(id); }) + "}";
}

std::string write_wire_note(const Note& note) {
  return "{\"author\":" + write_wire_actor(note.author) + ",\"written_at\":" +
         json_string(note.written_at) + ",\"text\":" + json_string(note.text) + ",\"about\":" +
         nullable(note.about) + "}";
}

std::string write_wire_move(const Move& move) {
  return "{\"by\":" + write_wire_actor(move.by) + ",\"state\":" +
         json_string(state_name(move.state)) + ",\"reason\":" + json_string(move.reason) + "}";
}

std::string concerns_json(const std::vector<Concern>& concerns) {
  return list_of(concerns, [](const Concern& c) {
    return "{\"about\":" + nullable(c.about) + ",\"message\":" + json_string(c.message) + "}";
  });
}

std::string write_wire_list(const std::vector<Task>& tasks, const std::vector<Concern>& concerns) {
  return "{\"tasks\":" + list_of(tasks, write_wire_task) + ",\"concerns\":" +
         concerns_json(concerns) + "}";
}

std::string write_wire_show(const Task& task, const ClaimHolder& claim,
                            const std::vector<Change>& changes, const std::vector<Note>& notes,
                            const std::vector<Concern>& concerns,
                            const std::optional<std::vector<Move>>& moves) {
  return "{\"task\":" + write_wire_task(task) + ",\"claim\":{\"held_by\":" +
         (claim.held_by ? write_wire_actor(*claim.held_by) : "null") + ",\"since\":" +
         nullable(claim.since) + "},\"changes\":" + list_of(changes, write_wire_change) +
         ",\"notes\":" + list_of(notes, write_wire_note) + ",\"concerns\":" +
         concerns_json(concerns) + ",\"moves\":" +
         (moves ? list_of(*moves, write_wire_move) : "null") + "}";
}

std::string write_wire_new(const Task& task) { return "{\"task\":" + write_wire_task(task) + "}"; }

std::string write_wire_who(const Actor& actor) {
  return "{\"actor\":" + write_wire_actor(actor) + "}";
}

std::string write_wire_supports(const Supports& s) {
  return "{\"works_offline\":" + flag(s.works_offline) + ",\"has_web_view\":" +
         flag(s.has_web_view) + ",\"can_publish_from_remote\":" +
         flag(s.can_publish_from_remote) + ",\"tells_somebody\":" + flag(s.tells_somebody) +
         ",\"can_mark\":" + flag(s.can_mark) + ",\"can_relate_tasks\":" +
         flag(s.can_relate_tasks) + ",\"can_fetch_change\":" + flag(s.can_fetch_change) + "}";
}

std::string write_wire_trunk(const Trunk& trunk) {
  return "{\"trunk\":{\"name\":" + json_string(trunk.name) + ",\"commit\":" +
         nullable(trunk.commit) + "}}";
}

std::string write_wire_sync(const SyncOutcome& o) {
  bool synced = o.kind == SyncOutcome::Kind::Synced;
  return std::string("{\"outcome\":") + (synced ? "\"synced\"" : "\"no-remote\"") +
         ",\"pushed\":" + std::to_string(synced ? o.pushed : 0) +
         ",\"fetched\":" + std::to_string(synced ? o.fetched : 0) + "}";
}

std::string write_wire_requests(std::string_view task, const std::vector<Request>& requests) {
  return "{\"id\":" + json_string(task) + ",\"requests\":" +
         list_of(requests,
                 [](const Request& r) {
                   return "{\"id\":" + json_string(r.id) + ",\"task\":" + json_string(r.task) +
                          ",\"change\":" + write_wire_change(r.change) + ",\"asked_of\":" +
                          (r.asked_of ? write_wire_actor(*r.asked_of) : "null") + "}";
                 }) +
         "}";
}

std::string write_wire_standing(std::string_view request, const Standing& s) {
  std::string standing = "\"none\"", verdict = "null", reasons = "null", by = "null",
              at = "null", why = "null";
  switch (s.kind) {
    case Standing::Kind::NoVerdict:
      break;
    case Standing::Kind::NotCleared:
      why = json_string(s.why);
      break;
    case Standing::Kind::Recorded:
      standing = "\"recorded\"";
      verdict = quoted_word(verdict_name(s.verdict));
      if (!s.text.empty()) reasons = json_string(s.text);
      // A recorded verdict whose recorder or time is not known leaves them empty.
      if (!s.by.id.empty()) by = write_wire_actor(s.by);
      if (!s.at.empty()) at = json_string(s.at);
      break;
    case Standing::Kind::Unknown:
      standing = "\"unknown\"";
      why = json_string(s.why);
      break;
  }
  return "{\"request\":" + json_string(request) + ",\"standing\":" + standing +
         ",\"verdict\":" + verdict + ",\"reasons\":" + reasons + ",\"by\":" + by +
         ",\"at\":" + at + ",\"why\":" + why + "}";
}

std::string write_wire_fetch(std::string_view request, const Fetched& fetched) {
  return "{\"request\":" + json_string(request) + ",\"local_ref\":" +
         json_string(fetched.local_ref) + ",\"arrived\":" + flag(fetched.arrived) +
         ",\"change\":" + write_wire_change(fetched.change) + "}";
}

std::string write_wire_examine(std::string_view path, std::string_view commit) {
  return "{\"examine\":{\"path\":" + json_string(path) + ",\"commit\":" + json_string(commit) +
         "}}";
}

std::string write_wire_diff(const DiffAnswer& d) {
  const Examination& ex = d.examination;
  std::string why_not = "null", code = "null", params = "null";
  if (d.why_not) {
    why_not = json_string(escape_for_display(d.why_not->sentence));
    if (d.why_not->kind == TaskError::Kind::Coded) {
      code = json_string(d.why_not->refusal.code);
      params = params_json(d.why_not->refusal.params);
    }
  }
  return "{\"id\":" + json_string(d.id) + ",\"commit\":" + json_string(ex.commit) +
         ",\"base\":" + json_string(ex.base) + ",\"files\":" +
         list_of(ex.files,
                 [](const ExaminedFile& f) {
                   return "{\"path\":" + json_string(escape_for_display(f.path)) +
                          ",\"added\":" + count_or_null(f.added) + ",\"removed\":" +
                          count_or_null(f.removed) + ",\"rules\":" + flag(f.rules) + "}";
                 }) +
         ",\"cleared\":" + flag(!d.why_not) + ",\"why_not\":" + why_not +
         ",\"why_not_code\":" + code + ",\"why_not_params\":" + params +
         ",\"rules_diff\":" + json_string(escape_for_display(d.rules_diff)) +
         ",\"cut\":" + flag(d.cut) + "}";
}

std::string write_outcome(std::string_view id, std::string_view outcome,
                          const WireKeys& further) {
  std::string out = "{\"id\":" + json_string(id) + ",\"outcome\":" + quoted_word(outcome);
  for (const auto& [key, value] : further) {
    out += ",\"";
    out += key;
    out += "\":";
    out += value;
  }
  return out + "}";
}

std::string write_error(std::string_view message) {
  return "{\"error\":" + json_string(message) + "}";
}

std::string write_coded_error(std::string_view message, const Refusal& refusal) {
  return "{\"error\":" + json_string(message) + ",\"code\":" + json_string(refusal.code) +
         ",\"params\":" + params_json(refusal.params) + "}";
}

}  // namespace qmr
