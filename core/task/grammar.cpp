#include "core/task/grammar.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/text.h"
#include "core/timefmt.h"

namespace qmr {
namespace {

constexpr std::string_view kUsage = R"USAGE(
Usage:
  qmr task list [--state <state>]… [--mark <marking>]… [--mine|--unclaimed]
                [--blocked|--unblocked] [--since <time>]
  qmr task show <id>
  qmr task new <title> [--description <text>]
  qmr task state <id> <state> [--reason <text>]
  qmr task note <id> <text>
  qmr task remark <id> <commit> <text>
  qmr task record <id> --branch <branch> --commit <commit>
  qmr task claim <id>
  qmr task release <id>
  qmr task submit <id> --branch <branch> --commit <commit> [--ask <member>]
  qmr task verdict <request> approved [--findings <text>]
  qmr task verdict <request> changes --reasons <text>
  qmr task sync
  qmr task who
  qmr task supports
  qmr task trunk
  qmr task requests <id>
  qmr task standing <request>
  qmr task fetch <request>
  qmr task examine <request>
  qmr task take-over <id>
  qmr task diff <id>
  qmr task integrate <id> [--commit <commit>]
  qmr task mark <id> <marking>
  qmr task unmark <id> <marking>
  qmr task blocked-by <id> <blocker>
  qmr task unblock <id> <blocker>

Every command works on the project this checkout belongs to, and takes
--json to answer as one JSON object instead of text. --repo <path> names
another checkout instead, so nothing depends on the directory a process
happens to be standing in.

States: not-started, in-progress, waiting-for-person, being-checked,
ready-to-publish, done, paused.

Markings: released, report-wanted. A marking is a person's — a session
working in a role reads one and cannot set it, and where the work is kept
cannot tell the two apart the whole verb is refused, saying where to set it
instead.

<time> is ISO-8601 UTC with a date and a time: 2026-09-22T08:00:00Z, also
with fractional seconds or +00:00 instead of Z. Anything else is refused —
the same reading `qmr status --since` gets.

`--` ends the options: everything after it is a plain word, so a note may
begin with a dash (qmr task note 7 -- "- looked at the log").

Where the work is kept is the 'provider:' line of the project's AGENTS.md —
github (the default) or git, which keeps everything in this repository and
needs no account, no service and no network. An unknown name is refused.

Who is asking:
  the role      .agents/ROLE in the worktree the command runs in (written by
                `qmr <repo> <role>`); with none, the session is a person
  the machine   this machine's own name, asked of the operating system
  QMR_ACTOR     a person's own name (default: $USER). Ignored in a worktree
                that has a role — a member is not whatever it calls itself
  QMR_WORKTREE  set by `qmr <repo> <role>` on the pane it opens; this refuses
                a different checkout while it is set, through --repo or cd
                alike. Unsetting it is deliberate, not a boundary

--json shapes:
  list      {"tasks": [<task>, …], "concerns": [<concern>, …]}
  show      {"task": <task>, "claim": {"held_by": <actor>|null,
            "since": <time>|null}, "changes": […],
            "notes": [{"author", "written_at", "text",
            "about": "<commit>"|null}, …],
            "concerns": [<concern>, …],
            "moves": [{"by": <actor>, "state", "reason"}, …]|null} — null
            where a person cannot be told from a member
  new       {"task": <task>}
  sync      {"outcome": "synced"|"no-remote", "pushed": <n>, "fetched": <n>}
  who       {"actor": <actor>}
  supports  {"works_offline", "has_web_view", "can_publish_from_remote",
            "tells_somebody", "can_mark", "can_relate_tasks",
            "can_fetch_change"} — all booleans, all always there. Every one
            of them that is false has a verb that refuses; ask before you
            wait for something that will never happen
  trunk     {"trunk": {"name", "commit"}} — commit is null where the trunk
            has no commit yet
  requests  {"id": "<id>", "requests": [{"id", "task", "change",
            "asked_of": <actor>|null}, …]}
  standing  {"request", "standing": "none"|"recorded"|"unknown", "verdict",
            "reasons", "by", "at", "why"} — the same keys whichever it is;
            "reasons" carries what the check wrote either way
  fetch     {"request", "local_ref", "arrived": true|false, "change"} —
            local_ref points at the commit the change was offered at, not at
            wherever its branch stands now
  examine   {"examine": {"path", "commit"}} — the reviewer's checkout beside
            its worktree, now at the commit the change was offered at; the
            text answer is the path alone
  the rest  {"id": "<id>", "outcome": "<what happened>", …}
  a failure {"error": "<one sentence>"}
  <task>    {"id", "reference", "title", "description", "state", "author",
            "created_at", "assignee", "marks": [...], "blocked_by": [...]};
            <actor> {"id", "kind", "role"?}
  <concern> {"about": "<id>"|null, "message": "<sentence>"} — something the
            provider could not read, or read and could not believe

Exit status: 0 when it was done, 1 when the provider could not or would not
(a claim somebody else holds is 1 — the answer, not a fault), 2 for a usage
error.
)USAGE";

struct VerbRow {
  std::string_view word;
  std::initializer_list<std::string_view> options;
  std::size_t words;  // after the verb word
  std::string_view usage;
};

// In the order the usage and the refusals list them.
const std::array<VerbRow, 26> kVerbs = {{
    {"list", {"--state", "--since", "--mine", "--unclaimed", "--mark", "--blocked", "--unblocked"},
     0,
     "qmr task list [--state <state>]\u2026 [--mark <marking>]\u2026 [--mine|--unclaimed] "
     "[--blocked|--unblocked] [--since <time>]"},
    {"show", {}, 1, "qmr task show <id>"},
    {"new", {"--description"}, 1, "qmr task new <title> [--description <text>]"},
    {"state", {"--reason"}, 2, "qmr task state <id> <state> [--reason <text>]"},
    {"note", {}, 2, "qmr task note <id> <text>"},
    {"remark", {}, 3, "qmr task remark <id> <commit> <text>"},
    {"record", {"--branch", "--commit"}, 1,
     "qmr task record <id> --branch <branch> --commit <commit>"},
    {"claim", {}, 1, "qmr task claim <id>"},
    {"release", {}, 1, "qmr task release <id>"},
    {"submit", {"--branch", "--commit", "--ask"}, 1,
     "qmr task submit <id> --branch <branch> --commit <commit> [--ask <member>]"},
    {"verdict", {"--reasons", "--findings"}, 2,
     "qmr task verdict <request> approved [--findings <text>] | changes --reasons <text>"},
    {"sync", {}, 0, "qmr task sync"},
    {"who", {}, 0, "qmr task who"},
    {"supports", {}, 0, "qmr task supports"},
    {"trunk", {}, 0, "qmr task trunk"},
    {"requests", {}, 1, "qmr task requests <id>"},
    {"standing", {}, 1, "qmr task standing <request>"},
    {"fetch", {}, 1, "qmr task fetch <request>"},
    {"examine", {}, 1, "qmr task examine <request>"},
    {"take-over", {}, 1, "qmr task take-over <id>"},
    {"diff", {}, 1, "qmr task diff <id>"},
    {"integrate", {"--commit"}, 1, "qmr task integrate <id> [--commit <commit>]"},
    {"mark", {}, 2, "qmr task mark <id> <marking>"},
    {"unmark", {}, 2, "qmr task unmark <id> <marking>"},
    {"blocked-by", {}, 2, "qmr task blocked-by <id> <blocker>"},
    {"unblock", {}, 2, "qmr task unblock <id> <blocker>"},
}};

// The three ways of reading options: given at all, the last value, every value.
class Options {
 public:
  explicit Options(const std::vector<TaskOption>& all) : all_(all) {}
  bool given(std::string_view name) const {
    return std::any_of(all_.begin(), all_.end(),
                       [&](const TaskOption& o) { return o.name == name; });
  }
  std::optional<std::string> last(std::string_view name) const {
    for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
      if (it->name == name) return it->value;
    }
    return std::nullopt;
  }
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const TaskOption& o : all_) {
      if (o.name == name && o.value) out.push_back(*o.value);
    }
    return out;
  }

 private:
  const std::vector<TaskOption>& all_;
};

using Parsed = Result<TaskVerb, std::string>;

std::string usage_of(const VerbRow& row) { return "usage: " + std::string(row.usage); }

bool blank(const std::optional<std::string>& s) { return !s || text::is_blank(*s); }

// A task id is anything that is not blank.
std::optional<std::string> bad_id(std::string_view id) {
  if (text::is_blank(id)) return "refused: a task id cannot be empty";
  return std::nullopt;
}

// An actor in the text form answers show it: "<id> (<role>)" for a member, the id alone
// for a person.
Actor read_actor_text(std::string_view value) {
  std::size_t open = value.find(" (");
  if (value.ends_with(")") && open != std::string_view::npos) {
    std::string_view id = value.substr(0, open);
    std::string_view role = value.substr(open + 2, value.size() - open - 3);
    if (!text::is_blank(id) && !text::is_blank(role))
      return Actor{std::string(text::trim(id)), std::string(text::trim(role))};
  }
  return Actor{std::string(value), std::nullopt};
}

Parsed parse_list(const Options& opt, bool mine) {
  verbs::List list;
  list.mine = mine;
  list.filter.unclaimed = opt.given("--unclaimed");
  if (mine && list.filter.unclaimed)
    return err(std::string(
        "--mine and --unclaimed ask for opposite things: a task this actor holds is not a task "
        "nobody holds"));
  bool blocked = opt.given("--blocked"), unblocked = opt.given("--unblocked");
  if (blocked && unblocked)
    return err(std::string(
        "--blocked and --unblocked ask for opposite things: a task something blocks is not a "
        "task nothing blocks"));
  if (blocked) list.filter.blocked = true;
  if (unblocked) list.filter.blocked = false;
  for (const std::string& word : opt.values("--mark")) {
    auto m = parse_marking(word);
    if (!m) return err("refused: " + m.error().sentence);
    list.filter.marks.push_back(*m);
  }
  for (const std::string& word : opt.values("--state")) {
    auto s = parse_state(word);
    if (!s) return err("refused: " + s.error().sentence);
    list.filter.states.push_back(*s);
  }
  if (auto since = opt.last("--since")) {
    list.filter.since = parse_utc_time(*since);
    if (!list.filter.since)
      return err("--since '" + *since +
                 "' is not an ISO-8601 UTC time (e.g. 2026-09-22T08:00:00Z)");
  }
  return TaskVerb(std::move(list));
}

// The checks of each verb once the word count is right; `w` holds the words after the verb.
Parsed parse_words(const VerbRow& row, const std::vector<std::string>& w, const Options& opt,
                   bool mine) {
  std::string_view verb = row.word;
  if (verb == "list") return parse_list(opt, mine);
  if (verb == "show" || verb == "claim" || verb == "release" || verb == "requests" ||
      verb == "take-over" || verb == "diff") {
    if (auto e = bad_id(w[0])) return err(*e);
    if (verb == "show") return TaskVerb(verbs::Show{w[0]});
    if (verb == "claim") return TaskVerb(verbs::Claim{w[0]});
    if (verb == "release") return TaskVerb(verbs::Release{w[0]});
    if (verb == "requests") return TaskVerb(verbs::Requests{w[0]});
    if (verb == "take-over") return TaskVerb(verbs::TakeOver{w[0]});
    return TaskVerb(verbs::Diff{w[0]});
  }
  if (verb == "new") {
    if (text::is_blank(w[0])) return err(std::string("a task needs a title"));
    return TaskVerb(verbs::New{w[0], opt.last("--description").value_or("")});
  }
  if (verb == "state") {
    if (auto e = bad_id(w[0])) return err(*e);
    auto state = parse_state(w[1]);
    if (!state) return err("refused: " + state.error().sentence);
    return TaskVerb(verbs::State{w[0], *state, opt.last("--reason").value_or("")});
  }
  if (verb == "note") {
    if (text::is_blank(w[1])) return err(std::string("a note needs something to say"));
    if (auto e = bad_id(w[0])) return err(*e);
    return TaskVerb(verbs::Note{w[0], w[1]});
  }
  if (verb == "remark") {
    if (text::is_blank(w[1])) return err(std::string("a remark names the change it is about"));
    if (text::is_blank(w[2])) return err(std::string("a remark needs something to say"));
    if (auto e = bad_id(w[0])) return err(*e);
    return TaskVerb(verbs::Remark{w[0], w[1], w[2]});
  }
  if (verb == "record") {
    if (auto e = bad_id(w[0])) return err(*e);
    auto branch = opt.last("--branch"), commit = opt.last("--commit");
    if (blank(branch) || blank(commit)) return err(usage_of(row));
    return TaskVerb(verbs::Record{w[0], *branch, *commit});
  }
  if (verb == "submit") {
    if (auto e = bad_id(w[0])) return err(*e);
    auto branch = opt.last("--branch"), commit = opt.last("--commit");
    if (!branch || !commit) return err(usage_of(row));
    verbs::Submit submit{w[0], *branch, *commit, std::nullopt};
    if (auto ask = opt.last("--ask")) {
      if (text::is_blank(*ask)) return err(std::string("--ask needs the name of a member"));
      submit.asked = read_actor_text(text::trim(*ask));
    }
    return TaskVerb(std::move(submit));
  }
  if (verb == "verdict") {
    if (text::is_blank(w[0])) return err(usage_of(row));
    if (w[1] == "changes") {
      if (opt.given("--findings"))
        return err(std::string(
            "asking for changes carries its reasons \u2014 write --reasons <text>"));
      auto reasons = opt.last("--reasons");
      if (blank(reasons))
        return err(std::string(
            "asking for changes needs --reasons: a refusal without them cannot be acted on"));
      return TaskVerb(verbs::Verdict{w[0], true, *reasons});
    }
    if (w[1] == "approved") {
      if (opt.given("--reasons"))
        return err(std::string(
            "an approval carries findings, not reasons \u2014 write --findings <text>, or say "
            "'changes'"));
      return TaskVerb(verbs::Verdict{w[0], false, opt.last("--findings").value_or("")});
    }
    return err("unknown verdict '" + w[1] + "' \u2014 known: approved, changes");
  }
  if (verb == "standing" || verb == "fetch" || verb == "examine") {
    if (text::is_blank(w[0])) return err(usage_of(row));
    if (verb == "standing") return TaskVerb(verbs::Standing{w[0]});
    if (verb == "fetch") return TaskVerb(verbs::Fetch{w[0]});
    return TaskVerb(verbs::Examine{w[0]});
  }
  if (verb == "mark" || verb == "unmark") {
    if (auto e = bad_id(w[0])) return err(*e);
    auto marking = parse_marking(w[1]);
    if (!marking) return err("refused: " + marking.error().sentence);
    return TaskVerb(verbs::Mark{w[0], *marking, verb == "mark"});
  }
  if (verb == "blocked-by" || verb == "unblock") {
    if (auto e = bad_id(w[0])) return err(*e);
    if (auto e = bad_id(w[1])) return err(*e);
    return TaskVerb(verbs::Blocked{w[0], w[1], verb == "blocked-by"});
  }
  if (verb == "integrate") {
    if (auto e = bad_id(w[0])) return err(*e);
    auto commit = opt.last("--commit");
    if (opt.given("--commit") && blank(commit)) return err(usage_of(row));
    return TaskVerb(verbs::Integrate{w[0], commit});
  }
  if (verb == "sync") return TaskVerb(verbs::Sync{});
  if (verb == "who") return TaskVerb(verbs::Who{});
  if (verb == "supports") return TaskVerb(verbs::Supports{});
  return TaskVerb(verbs::Trunk{});
}

std::string joined_words(std::string_view separator) {
  std::string all;
  for (const VerbRow& row : kVerbs) {
    if (!all.empty()) all += separator;
    all += row.word;
  }
  return all;
}

}  // namespace

Result<TaskVerb, std::string> parse_task_verb(const std::vector<std::string>& words,
                                              const std::vector<TaskOption>& options, bool mine) {
  if (words.empty()) return err("give a command: qmr task <" + joined_words("|") + ">");
  auto row = std::find_if(kVerbs.begin(), kVerbs.end(),
                          [&](const VerbRow& r) { return r.word == words[0]; });
  if (row == kVerbs.end())
    return err("unknown command '" + words[0] + "' \u2014 known: " + joined_words(", "));
  std::vector<std::string_view> given;
  for (const TaskOption& o : options) {
    if (o.name != "--json" && o.name != "--repo") given.push_back(o.name);
  }
  if (mine) given.push_back("--mine");
  for (std::string_view name : given) {
    if (std::find(row->options.begin(), row->options.end(), name) == row->options.end())
      return err(std::string(name) + " is not an option of 'qmr task " + std::string(row->word) +
                 "'");
  }
  std::vector<std::string> rest(words.begin() + 1, words.end());
  if (rest.size() != row->words) return err(usage_of(*row));
  return parse_words(*row, rest, Options(options), mine);
}

std::string_view verb_word(const TaskVerb& verb) {
  if (auto* m = std::get_if<verbs::Mark>(&verb)) return m->on ? "mark" : "unmark";
  if (auto* b = std::get_if<verbs::Blocked>(&verb)) return b->on ? "blocked-by" : "unblock";
  if (std::holds_alternative<verbs::Diff>(verb)) return "diff";
  if (std::holds_alternative<verbs::Integrate>(verb)) return "integrate";
  // The variants up to take-over follow the table's rows one for one.
  return kVerbs[verb.index()].word;
}

bool verb_records(const TaskVerb& verb) {
  // Sync carries what is there and writes nothing of its own.
  return !(std::holds_alternative<verbs::List>(verb) ||
           std::holds_alternative<verbs::Show>(verb) ||
           std::holds_alternative<verbs::Sync>(verb) || std::holds_alternative<verbs::Who>(verb) ||
           std::holds_alternative<verbs::Supports>(verb) ||
           std::holds_alternative<verbs::Trunk>(verb) ||
           std::holds_alternative<verbs::Requests>(verb) ||
           std::holds_alternative<verbs::Standing>(verb) ||
           std::holds_alternative<verbs::Fetch>(verb) ||
           std::holds_alternative<verbs::Examine>(verb) ||
           std::holds_alternative<verbs::Diff>(verb));
}

std::string_view task_usage_text() { return kUsage.substr(1); }

}  // namespace qmr
