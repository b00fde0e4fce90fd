/*
 * Renders tasks, requests, standings, diffs and errors as plain text. The functions work only on
 * the records they are given and ask no provider, so the caller gathers everything first. The
 * larger views are built from shared pieces: actor_text names people, padded aligns columns, and
 * one_line keeps a line break in a stored value from starting a new row.
 */
#include "core/task/text_forms.h"

#include "core/coded.h"
#include "core/text.h"

namespace qmr {
namespace {

// Counts characters through char_count rather than bytes, so multi-byte text still lines up. The
// width is a minimum: a longer value is kept whole and pushes the rest of its row to the right.
std::string padded(std::string value, std::size_t width) {
  for (std::size_t n = text::char_count(value); n < width; ++n) value.push_back(' ');
  return value;
}

}  // namespace

std::string one_line(std::string_view value) {
  return text::replace_either_char(value, '\r', '\n', ' ');
}

std::string actor_text(const Actor& actor) {
  if (!actor.role) return one_line(actor.id);
  return one_line(actor.id) + " (" + one_line(*actor.role) + ")";
}

std::string task_line(const Task& task) {
  // 18 is the length of "waiting-for-person", the longest state name, so "done" gets 14 spaces.
  // Titles line up as long as references have at most 5 characters.
  std::string line = padded(one_line(task.reference), 5) + " " +
                     padded(std::string(state_name(task.state)), 18) + " " + one_line(task.title);
  if (task.assignee) line += "  \u2014 " + actor_text(*task.assignee);
  for (Marking m : task.marks) line += "  [" + std::string(marking_name(m)) + "]";
  if (!task.blocked_by.empty()) line += "  (blocked)";
  return line;
}

std::string list_text(const std::vector<Task>& tasks, const std::vector<Concern>& concerns) {
  std::string out;
  for (const Task& t : tasks) out += task_line(t) + "\n";
  // Does not return early, so concerns still follow on an empty list and can explain why nothing
  // is shown.
  if (tasks.empty()) out += "no tasks\n";
  for (const Concern& c : concerns) {
    out += "\n! ";
    if (c.about) out += one_line(*c.about) + ": ";
    out += one_line(c.message) + "\n";
  }
  return out;
}

std::string show_text(const Task& task, const ClaimHolder& claim,
                      const std::vector<Change>& changes, const std::vector<Note>& notes,
                      const std::vector<Concern>& concerns) {
  std::string out = one_line(task.reference) + "  " + std::string(state_name(task.state)) +
                    "  " + one_line(task.title) + "\n";
  out += "author:   " + actor_text(task.author) + "\n";
  out += "created:  " + one_line(task.created_at) + "\n";
  out += "held by:  ";
  // The holder comes from the claim passed in, not from `task.assignee`, so the caller has to
  // supply the claim of this same task.
  if (!claim.held_by) {
    out += "nobody";
  } else {
    out += actor_text(*claim.held_by);
    if (claim.since) out += " since " + one_line(*claim.since);
  }
  out += "\n\ndescription:\n";
  if (text::is_blank(task.description)) {
    out += "  (none)\n";
  } else {
    // Passing '\r' twice replaces carriage returns alone; the newlines must survive for the loop
    // below to split on.
    std::string d = text::replace_either_char(task.description, '\r', '\r', ' ');
    // A view into `d`, which must stay alive and unchanged during the loop.
    std::string_view rest = d;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      // Without a further newline, `nl` is npos and substr takes the whole remainder. "a\nb\n"
      // gives two indented rows: after "b" the remainder is empty, so the final newline adds no
      // blank row.
      out += "  " + std::string(rest.substr(0, nl)) + "\n";
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  out += "\nchanges:\n";
  for (const Change& c : changes) {
    out += "  " + one_line(c.branch) + " @ " + one_line(c.commit) + "  " + one_line(c.summary) +
           "\n";
  }
  if (changes.empty()) out += "  (none)\n";
  out += "\nnotes:\n";
  for (const Note& n : notes) {
    out += "  " + one_line(n.written_at) + "  " + actor_text(n.author);
    if (n.about) out += " (on " + one_line(*n.about) + ")";
    out += ": " + one_line(n.text) + "\n";
  }
  if (notes.empty()) out += "  (none)\n";
  for (const Concern& c : concerns) out += "\n! " + one_line(c.message) + "\n";
  return out;
}

std::string supports_text(const Supports& s) {
  const std::pair<std::string_view, bool> flags[] = {
      {"works_offline", s.works_offline},
      {"has_web_view", s.has_web_view},
      {"can_publish_from_remote", s.can_publish_from_remote},
      {"tells_somebody", s.tells_somebody},
      {"can_mark", s.can_mark},
      {"can_relate_tasks", s.can_relate_tasks},
      {"can_fetch_change", s.can_fetch_change},
  };
  std::string out;
  for (const auto& [name, on] : flags) {
    // Both search characters are the underscore, as only one needs replacing. The longest name,
    // "can_publish_from_remote", has 23 characters, so a width of 26 keeps the answers in one
    // column.
    out += padded(text::replace_either_char(name, '_', '_', ' '), 26) + " " + (on ? "yes" : "no") +
           "\n";
  }
  return out;
}

std::string trunk_text(const Trunk& trunk) {
  return one_line(trunk.name) + " " + (trunk.commit ? one_line(*trunk.commit) : "(no commit yet)") +
         "\n";
}

std::string sync_text(const SyncOutcome& o) {
  // The counts are left out here, since nothing was exchanged without a remote.
  if (o.kind == SyncOutcome::Kind::NoRemote)
    return "no remote \u2014 this project's work stays in this checkout\n";
  return "synced: pushed " + std::to_string(o.pushed) + ", fetched " + std::to_string(o.fetched) +
         "\n";
}

std::string requests_text(const std::vector<Request>& requests) {
  if (requests.empty()) return "no requests\n";
  std::string out;
  for (const Request& r : requests) {
    out += one_line(r.id) + "  " + one_line(r.change.branch) + " @ " + one_line(r.change.commit) +
           "  " + one_line(r.change.summary);
    if (r.asked_of) out += "  \u2014 asked of " + actor_text(*r.asked_of);
    out += "\n";
  }
  return out;
}

std::string standing_text(std::string_view request, const Standing& s) {
  std::string out = "request " + one_line(request) + ": ";
  switch (s.kind) {
    case Standing::Kind::NoVerdict:
      out += "nothing has answered it yet";
      break;
    case Standing::Kind::NotCleared:
      out += "not cleared yet \u2014 " + one_line(s.why);
      break;
    case Standing::Kind::Unknown:
      out += "nobody can say \u2014 " + one_line(s.why);
      break;
    case Standing::Kind::Recorded:
      out += std::string(verdict_name(s.verdict));
      // Author, time and reasons are each skipped when empty, so a sparse record does not end in a
      // dangling "by", "at" or dash.
      if (!s.by.id.empty()) out += " by " + actor_text(s.by);
      if (!s.at.empty()) out += " at " + s.at;
      if (!text::is_blank(s.text)) out += " \u2014 " + one_line(s.text);
      break;
  }
  return out + "\n";
}

// Strips one leading "qmr: ", which is 5 characters. The result is a view into the caller's text
// and must not outlive it.
std::string_view bare_sentence(std::string_view text) {
  if (text.starts_with("qmr: ")) text.remove_prefix(5);
  return text;
}

std::string diff_text(const DiffAnswer& d) {
  const Examination& ex = d.examination;
  std::string out = "task " + one_line(d.id) + ": " + one_line(ex.commit) + " against " +
                    one_line(ex.base) + "\n";
  for (const ExaminedFile& f : ex.files) {
    // Both counts must be present to be shown, as in "+3 -1"; if either is absent the file is
    // listed as binary.
    std::string counts = f.added && f.removed
                             ? "+" + std::to_string(*f.added) + " -" + std::to_string(*f.removed)
                             : std::string("binary");
    out += "  " + counts + "  " + quote_value(f.path, 40) + (f.rules ? "  (rules)" : "") + "\n";
  }
  // The presence of `why_not` alone decides between the two answers.
  if (d.why_not) {
    out += "not cleared: " + escape_for_display(one_line(d.why_not->sentence)) + "\n";
  } else {
    out += "cleared: yes\n";
  }
  if (d.rules_diff.empty()) {
    out += "no rules files touched\n";
  } else {
    std::string shown = escape_for_display(d.rules_diff);
    out += "\n" + shown;
    // back() needs a non-empty string, which is why an empty diff is handled first. The added
    // newline keeps the note about the cut on its own row.
    if (shown.back() != '\n') out += "\n";
  }
  if (d.cut) out += "(the diff is cut at 64 KiB)\n";
  return out;
}

std::string task_error_text(const TaskError& e) {
  switch (e.kind) {
    case TaskError::Kind::Missing:
      return "not found: " + e.sentence;
    case TaskError::Kind::Unsupported:
      return "not supported here: " + e.sentence;
    case TaskError::Kind::AskFailed:
      return "could not ask: " + e.sentence;
    case TaskError::Kind::Refused:
      return "refused: " + e.sentence;
    // A coded refusal gets no category prefix: its text is already a complete sentence, and only a
    // leading "qmr: " is removed. The view is copied into a string before returning, so it does
    // not depend on `e` afterwards.
    case TaskError::Kind::Coded:
      break;
  }
  return std::string(bare_sentence(e.refusal.text));
}

}  // namespace qmr
