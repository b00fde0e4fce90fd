/*
 * Turns the plain words and options of one `qmr task` command into a TaskVerb, or into the single
 * sentence of a usage error, and answers questions about a verb already parsed. Both directions go
 * through the constant table kVerbs. On the way in, parse_task_verb finds the row by its first
 * word, checks the options and the number of words against that row, and only then calls the row's
 * parse function, which relies on those checks. On the way back, row_of asks each row's predicate
 * whether the verb is its own, and the word and facts are read from the match. The usage text is
 * joined from the same rows.
 */
#include "core/task/grammar.h"

#include <algorithm>
#include <initializer_list>

#include "core/text.h"
#include "core/timefmt.h"

namespace qmr {
namespace {

// The usage text after the verbs' lines (see kVerbs).
constexpr std::string_view kUsageEnd = R"USAGE(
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

// The three ways of reading options: given at all, the last value, every value.
class Options {
 public:
  // Holds a reference to the caller's vector, not a copy, so an Options must not outlive it.
  // parse_task_verb makes one as a temporary that lasts for the one parse call.
  explicit Options(const std::vector<TaskOption>& all) : all_(all) {}
  // True even for an option that carries no value, which is what the bare options such as
  // --blocked need, and what lets parse_verdict refuse an option whatever its value is.
  bool given(std::string_view name) const {
    return std::any_of(all_.begin(), all_.end(),
                       [&](const TaskOption& o) { return o.name == name; });
  }
  // Searches from the end, so a repeated option is settled by its last use: --reasons a --reasons
  // b gives "b". No result means either that the option is absent or that its last use had no
  // value; a caller that must tell these apart asks given() as well.
  std::optional<std::string> last(std::string_view name) const {
    for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
      if (it->name == name) return it->value;
    }
    return std::nullopt;
  }
  // Keeps the order of the command line and repeats, and passes over a use that has no value.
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

// Missing and white-space-only count as the same. Once this returns false the optional is known to
// hold a value, so callers dereference it without another check.
bool blank(const std::optional<std::string>& s) { return !s || text::is_blank(*s); }

// A task id is anything that is not blank.
std::optional<std::string> bad_id(std::string_view id) {
  // A result here is the refusal and nullopt means the id is fine. The id is only looked at, not
  // trimmed, so " 7 " passes and is stored with its spaces.
  if (text::is_blank(id)) return "refused: a task id cannot be empty";
  return std::nullopt;
}

// An actor in the text form answers show it: "<id> (<role>)" for a member, the id alone
// for a person.
Actor read_actor_text(std::string_view value) {
  // For "mini (reviewer)" the " (" is found at 4 and the size is 15, so the id is the first 4
  // characters and the role is the 15 - 4 - 3 = 8 characters from position 6. The subtraction
  // cannot wrap: a text that holds " (" and ends in ")" is at least 3 characters longer than the
  // position found.
  std::size_t open = value.find(" (");
  if (value.ends_with(")") && open != std::string_view::npos) {
    std::string_view id = value.substr(0, open);
    std::string_view role = value.substr(open + 2, value.size() - open - 3);
    // Both halves must say something. "mini ()" has an empty role, so it falls through and the
    // whole text becomes the id of an actor without a role.
    if (!text::is_blank(id) && !text::is_blank(role))
      return Actor{std::string(text::trim(id)), std::string(text::trim(role))};
  }
  return Actor{std::string(value), std::nullopt};
}

// Declared ahead because ParseFn takes a VerbRow while VerbRow holds a ParseFn.
struct VerbRow;
using Words = std::vector<std::string>;
// Reads the words after the verb (as many as the row says) and the options.
using ParseFn = Parsed (*)(const VerbRow& row, const Words& w, const Options& opt, bool mine);
// Whether a parsed verb is the row's.
using IsFn = bool (*)(const TaskVerb& verb);

// Rows are filled by position, so the order of these fields is the order of the values in each
// kVerbs entry. The functions are plain pointers that carry no state: whatever tells two verbs of
// one variant apart has to be a template argument.
struct VerbRow {
  std::string_view word;
  std::string_view synopsis;  // its lines of the usage text
  std::string_view usage;     // the form a usage error names; empty: the synopsis on one line
  // The exact names this verb accepts. --mine is listed here too, although it reaches the parser
  // as a flag, because parse_task_verb adds its name to those it checks. --json and --repo are not
  // listed, since they are passed over before the check.
  std::initializer_list<std::string_view> options;
  // An exact count, neither a minimum nor a maximum. The parse functions index w[0] up to w[words
  // - 1] with no check of their own, so a parser that reads one more word needs this number raised
  // with it.
  std::size_t words;  // after the verb word
  ParseFn parse;
  // Must hold for this row's verbs alone. Where two rows share a variant, as mark and unmark do,
  // the predicate has to look at `on` as well as at the type.
  IsFn is;
  VerbFacts facts;
};

// Splitting on white space and joining with single spaces drops the indentation and line breaks of
// the synopsis: "  qmr task sync\n" becomes "usage: qmr task sync". The verdict row gives its own
// form because its synopsis is two commands, which would otherwise run together as one.
std::string usage_of(const VerbRow& row) {
  if (!row.usage.empty()) return "usage: " + std::string(row.usage);
  std::string line;
  for (std::string_view piece : text::split_white_space(row.synopsis)) {
    if (!line.empty()) line += ' ';
    line += piece;
  }
  return "usage: " + line;
}

// Fits a variant that belongs to a single row. For Mark or Blocked it would match both rows, and
// row_of would then name the first one for either direction.
template <class V>
bool is(const TaskVerb& verb) {
  return std::holds_alternative<V>(verb);
}

// get_if gives null when the verb holds another variant, so the null test has to come before `on`
// is read.
template <class V, bool On>
bool is_turned(const TaskVerb& verb) {
  const V* v = std::get_if<V>(&verb);
  return v != nullptr && v->on == On;
}

// A verb whose one word is a task id.
template <class V>
Parsed task_id(const VerbRow&, const Words& w, const Options&, bool) {
  // w[0] exists because the rows that use this function ask for one word and parse_task_verb has
  // counted them.
  if (auto e = bad_id(w[0])) return err(*e);
  return TaskVerb(V{w[0]});
}

// A verb whose one word names a request.
template <class V>
Parsed request(const VerbRow& row, const Words& w, const Options&, bool) {
  // A blank request is answered with the usage line, not with the sentence bad_id has for tasks:
  // `standing ""` gives "usage: qmr task standing <request>".
  if (text::is_blank(w[0])) return err(usage_of(row));
  return TaskVerb(V{w[0]});
}

// Cannot fail: stray words and options have been refused before it is called.
template <class V>
Parsed no_words(const VerbRow&, const Words&, const Options&, bool) {
  return TaskVerb(V{});
}

// The order of the checks decides which error is told when there are several: contradicting
// options first, then markings, then states, then the time. With both --state later and --mark x,
// the marking is the one reported.
Parsed parse_list(const VerbRow&, const Words&, const Options& opt, bool mine) {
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
  // At most one of these two lines runs, as the pair was refused above. With neither option the
  // field keeps the default that ListFilter gives it.
  if (blocked) list.filter.blocked = true;
  if (unblocked) list.filter.blocked = false;
  // Each use adds one marking, in the order given, and the first unknown word ends the parse.
  // States below are read the same way.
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
  // Only the last --since is read, so an unreadable earlier one goes unnoticed when a good one
  // follows it. The message quotes the text as it was typed.
  if (auto since = opt.last("--since")) {
    list.filter.since = parse_utc_time(*since);
    if (!list.filter.since)
      return err("--since '" + *since +
                 "' is not an ISO-8601 UTC time (e.g. 2026-09-22T08:00:00Z)");
  }
  return TaskVerb(std::move(list));
}

Parsed parse_new(const VerbRow&, const Words& w, const Options& opt, bool) {
  // Only the title is required. A missing --description and an empty one both end as empty text,
  // so the executor cannot tell them apart.
  if (text::is_blank(w[0])) return err(std::string("a task needs a title"));
  return TaskVerb(verbs::New{w[0], opt.last("--description").value_or("")});
}

// The id is checked before the state word, so a command with both wrong is refused for its id. The
// reason is optional whatever the state is, and ends as empty text when it is not given.
Parsed parse_state_verb(const VerbRow&, const Words& w, const Options& opt, bool) {
  if (auto e = bad_id(w[0])) return err(*e);
  auto state = parse_state(w[1]);
  if (!state) return err("refused: " + state.error().sentence);
  return TaskVerb(verbs::State{w[0], *state, opt.last("--reason").value_or("")});
}

Parsed parse_note(const VerbRow&, const Words& w, const Options&, bool) {
  // The text is checked before the id, so a note with both blank is told that it needs something
  // to say.
  if (text::is_blank(w[1])) return err(std::string("a note needs something to say"));
  if (auto e = bad_id(w[0])) return err(*e);
  return TaskVerb(verbs::Note{w[0], w[1]});
}

// Checks the commit, then the text, then the id, and the first blank one is reported. The commit
// has only to be non-blank here; whether it names anything is not looked at.
Parsed parse_remark(const VerbRow&, const Words& w, const Options&, bool) {
  if (text::is_blank(w[1])) return err(std::string("a remark names the change it is about"));
  if (text::is_blank(w[2])) return err(std::string("a remark needs something to say"));
  if (auto e = bad_id(w[0])) return err(*e);
  return TaskVerb(verbs::Remark{w[0], w[1], w[2]});
}

// Both options are required even though the row only lists them as allowed, so a missing or blank
// one is caught here and answered with the usage line. Past that check both can be dereferenced.
Parsed parse_record(const VerbRow& row, const Words& w, const Options& opt, bool) {
  if (auto e = bad_id(w[0])) return err(*e);
  auto branch = opt.last("--branch"), commit = opt.last("--commit");
  if (blank(branch) || blank(commit)) return err(usage_of(row));
  return TaskVerb(verbs::Record{w[0], *branch, *commit});
}

// Asks only that --branch and --commit came with a value. Unlike in parse_record, an empty value
// goes through as typed.
Parsed parse_submit(const VerbRow& row, const Words& w, const Options& opt, bool) {
  if (auto e = bad_id(w[0])) return err(*e);
  auto branch = opt.last("--branch"), commit = opt.last("--commit");
  if (!branch || !commit) return err(usage_of(row));
  verbs::Submit submit{w[0], *branch, *commit, std::nullopt};
  // Leaving --ask out means nobody is asked, while a blank --ask is an error. The text is trimmed
  // before it is read because read_actor_text looks for ")" as the very last character; a trailing
  // space would turn "x (reviewer)" into a plain id.
  if (auto ask = opt.last("--ask")) {
    if (text::is_blank(*ask)) return err(std::string("--ask needs the name of a member"));
    submit.asked = read_actor_text(text::trim(*ask));
  }
  return TaskVerb(std::move(submit));
}

// The row accepts both --reasons and --findings, because which one fits depends on the second
// word. Each branch therefore refuses the other's option first, so "changes" given with both is
// told about --findings even if its reasons are fine.
Parsed parse_verdict(const VerbRow& row, const Words& w, const Options& opt, bool) {
  if (text::is_blank(w[0])) return err(usage_of(row));
  if (w[1] == "changes") {
    if (opt.given("--findings"))
      return err(std::string("asking for changes carries its reasons \u2014 write --reasons <text>"));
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
    // Findings are optional, so the text may be empty here; the "changes" branch above lets no
    // blank text through.
    return TaskVerb(verbs::Verdict{w[0], false, opt.last("--findings").value_or("")});
  }
  return err("unknown verdict '" + w[1] + "' \u2014 known: approved, changes");
}

// The direction is a template argument because the table can hold only a plain function pointer:
// parse_mark<true> serves mark and parse_mark<false> serves unmark.
template <bool On>
Parsed parse_mark(const VerbRow&, const Words& w, const Options&, bool) {
  if (auto e = bad_id(w[0])) return err(*e);
  auto marking = parse_marking(w[1]);
  if (!marking) return err("refused: " + marking.error().sentence);
  return TaskVerb(verbs::Mark{w[0], *marking, On});
}

// `blocked-by 7 8` gives id "7", blocker "8" and `on` true; unblock reads the same two words with
// `on` false. The order matters, as the first word is the task that waits.
template <bool On>
Parsed parse_blocked(const VerbRow&, const Words& w, const Options&, bool) {
  if (auto e = bad_id(w[0])) return err(*e);
  if (auto e = bad_id(w[1])) return err(*e);
  return TaskVerb(verbs::Blocked{w[0], w[1], On});
}

Parsed parse_integrate(const VerbRow& row, const Words& w, const Options& opt, bool) {
  if (auto e = bad_id(w[0])) return err(*e);
  // `last` alone cannot tell a missing --commit from one without a value, hence the question to
  // given(). Left out, the commit stays nullopt; when there is one, it is never blank.
  auto commit = opt.last("--commit");
  if (opt.given("--commit") && blank(commit)) return err(usage_of(row));
  return TaskVerb(verbs::Integrate{w[0], commit});
}

// Short names for the facts at the end of each row, which fill VerbFacts by position: group,
// needs, records.
constexpr VerbGroup kBoard = VerbGroup::Board;
constexpr VerbGroup kChange = VerbGroup::Change;
constexpr VerbNeeds kNothing = VerbNeeds::Nothing;
constexpr bool kReads = false;
constexpr bool kRecords = true;

// One row per verb, in the order the usage text and the refusals list them. A new verb is
// one row here (its variant and what it does aside).
const VerbRow kVerbs[] = {
    {"list",
     "  qmr task list [--state <state>]\u2026 [--mark <marking>]\u2026 [--mine|--unclaimed]\n"
     "                [--blocked|--unblocked] [--since <time>]\n",
     {},
     {"--state", "--since", "--mine", "--unclaimed", "--mark", "--blocked", "--unblocked"},
     0, parse_list, is<verbs::List>, {kBoard, kNothing, kReads}},
    {"show", "  qmr task show <id>\n", {}, {}, 1, task_id<verbs::Show>, is<verbs::Show>,
     {kBoard, kNothing, kReads}},
    {"new", "  qmr task new <title> [--description <text>]\n", {}, {"--description"}, 1,
     parse_new, is<verbs::New>, {kBoard, kNothing, kRecords}},
    {"state", "  qmr task state <id> <state> [--reason <text>]\n", {}, {"--reason"}, 2,
     parse_state_verb, is<verbs::State>, {kBoard, kNothing, kRecords}},
    {"note", "  qmr task note <id> <text>\n", {}, {}, 2, parse_note, is<verbs::Note>,
     {kBoard, kNothing, kRecords}},
    {"remark", "  qmr task remark <id> <commit> <text>\n", {}, {}, 3, parse_remark,
     is<verbs::Remark>, {kBoard, kNothing, kRecords}},
    {"record", "  qmr task record <id> --branch <branch> --commit <commit>\n", {},
     {"--branch", "--commit"}, 1, parse_record, is<verbs::Record>,
     {kChange, VerbNeeds::FullCommit, kRecords}},
    {"claim", "  qmr task claim <id>\n", {}, {}, 1, task_id<verbs::Claim>, is<verbs::Claim>,
     {kBoard, kNothing, kRecords}},
    {"release", "  qmr task release <id>\n", {}, {}, 1, task_id<verbs::Release>,
     is<verbs::Release>, {kBoard, kNothing, kRecords}},
    {"submit", "  qmr task submit <id> --branch <branch> --commit <commit> [--ask <member>]\n",
     {}, {"--branch", "--commit", "--ask"}, 1, parse_submit, is<verbs::Submit>,
     {kChange, VerbNeeds::FullCommit, kRecords}},
    {"verdict",
     "  qmr task verdict <request> approved [--findings <text>]\n"
     "  qmr task verdict <request> changes --reasons <text>\n",
     "qmr task verdict <request> approved [--findings <text>] | changes --reasons <text>",
     {"--reasons", "--findings"}, 2, parse_verdict, is<verbs::Verdict>,
     {kChange, kNothing, kRecords}},
    {"sync", "  qmr task sync\n", {}, {}, 0, no_words<verbs::Sync>, is<verbs::Sync>,
     {kBoard, kNothing, kReads}},  // it carries what is there, writing nothing of its own
    {"who", "  qmr task who\n", {}, {}, 0, no_words<verbs::Who>, is<verbs::Who>,
     {kBoard, kNothing, kReads}},
    {"supports", "  qmr task supports\n", {}, {}, 0, no_words<verbs::Supports>,
     is<verbs::Supports>, {kBoard, kNothing, kReads}},
    {"trunk", "  qmr task trunk\n", {}, {}, 0, no_words<verbs::Trunk>, is<verbs::Trunk>,
     {kBoard, VerbNeeds::OwnBranch, kReads}},
    {"requests", "  qmr task requests <id>\n", {}, {}, 1, task_id<verbs::Requests>,
     is<verbs::Requests>, {kChange, kNothing, kReads}},
    {"standing", "  qmr task standing <request>\n", {}, {}, 1, request<verbs::Standing>,
     is<verbs::Standing>, {kChange, kNothing, kReads}},
    {"fetch", "  qmr task fetch <request>\n", {}, {}, 1, request<verbs::Fetch>,
     is<verbs::Fetch>, {kChange, kNothing, kReads}},
    {"examine", "  qmr task examine <request>\n", {}, {}, 1, request<verbs::Examine>,
     is<verbs::Examine>, {kChange, kNothing, kReads}},
    {"take-over", "  qmr task take-over <id>\n", {}, {}, 1, task_id<verbs::TakeOver>,
     is<verbs::TakeOver>, {kBoard, kNothing, kRecords}},
    {"diff", "  qmr task diff <id>\n", {}, {}, 1, task_id<verbs::Diff>, is<verbs::Diff>,
     {kChange, kNothing, kReads}},
    {"integrate", "  qmr task integrate <id> [--commit <commit>]\n", {}, {"--commit"}, 1,
     parse_integrate, is<verbs::Integrate>, {kChange, kNothing, kRecords}},
    {"mark", "  qmr task mark <id> <marking>\n", {}, {}, 2, parse_mark<true>,
     is_turned<verbs::Mark, true>, {kBoard, kNothing, kRecords}},
    {"unmark", "  qmr task unmark <id> <marking>\n", {}, {}, 2, parse_mark<false>,
     is_turned<verbs::Mark, false>, {kBoard, kNothing, kRecords}},
    {"blocked-by", "  qmr task blocked-by <id> <blocker>\n", {}, {}, 2, parse_blocked<true>,
     is_turned<verbs::Blocked, true>, {kBoard, kNothing, kRecords}},
    {"unblock", "  qmr task unblock <id> <blocker>\n", {}, {}, 2, parse_blocked<false>,
     is_turned<verbs::Blocked, false>, {kBoard, kNothing, kRecords}},
};

// Follows the order of the table, so moving a row changes both messages that list the verbs as
// well as the usage text.
std::string joined_words(std::string_view separator) {
  std::string all;
  for (const VerbRow& row : kVerbs) {
    if (!all.empty()) all += separator;
    all += row.word;
  }
  return all;
}

// The row a parsed verb came from.
const VerbRow& row_of(const TaskVerb& verb) {
  // The first match wins, which is why the predicates must exclude each other. The reference
  // points into the constant table, so words and facts taken from it stay valid after the verb is
  // gone.
  for (const VerbRow& row : kVerbs) {
    if (row.is(verb)) return row;
  }
  return kVerbs[0];  // unreachable: every variant has its rows
}

}  // namespace

// Checks go from the general to the particular: the command word, the options, the number of
// words, then what the row's own parser demands. A wrong option is therefore reported ahead of a
// missing word.
Result<TaskVerb, std::string> parse_task_verb(const std::vector<std::string>& words,
                                              const std::vector<TaskOption>& options, bool mine) {
  if (words.empty()) return err("give a command: qmr task <" + joined_words("|") + ">");
  // An exact, case-sensitive comparison: "Show" is unknown.
  auto row = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                          [&](const VerbRow& r) { return r.word == words[0]; });
  if (row == std::end(kVerbs))
    return err("unknown command '" + words[0] + "' \u2014 known: " + joined_words(", "));
  std::vector<std::string_view> given;
  for (const TaskOption& o : options) {
    // These two belong to the front and are accepted with each verb, so they are left out of the
    // check against the row.
    if (o.name != "--json" && o.name != "--repo") given.push_back(o.name);
  }
  // Added last, so another option that does not fit is named before --mine is.
  if (mine) given.push_back("--mine");
  for (std::string_view name : given) {
    if (std::find(row->options.begin(), row->options.end(), name) == row->options.end())
      return err(std::string(name) + " is not an option of 'qmr task " + std::string(row->word) +
                 "'");
  }
  std::vector<std::string> rest(words.begin() + 1, words.end());
  // Too many words fail just as too few do. A note typed without quotes, `note 7 looked at it`,
  // leaves four words where the row asks for two, and gets the usage line.
  if (rest.size() != row->words) return err(usage_of(*row));
  // The parser copies what it keeps into the verb, so nothing in the result refers to `rest` or to
  // the temporary Options.
  return row->parse(*row, rest, Options(options), mine);
}

std::string_view verb_word(const TaskVerb& verb) { return row_of(verb).word; }

// Refers to the table's own entry, not to anything inside the verb passed in, so the result may be
// kept after a temporary verb is destroyed.
const VerbFacts& verb_facts(const TaskVerb& verb) { return row_of(verb).facts; }

bool verb_records(const TaskVerb& verb) { return verb_facts(verb).records; }

// The string is a function-local static, so it is built once, even with several threads, and the
// returned view stays valid from then on.
std::string_view task_usage_text() {
  // Put together on first use, from the rows.
  static const std::string text = [] {
    std::string all = "Usage:\n";
    // Each synopsis brings its own indentation and line feeds, so nothing is put between them.
    // kUsageEnd begins with a line feed, which makes the empty line after the last verb.
    for (const VerbRow& row : kVerbs) all += row.synopsis;
    all += kUsageEnd;
    return all;
  }();
  return text;
}

}  // namespace qmr
