/*
 * Runs the tool's listing for a project, reads its JSON strictly into members, and words each
 * member for the person. A run passes from list_members to listing_of, which parses on exit code 0
 * and otherwise works out why there was a refusal. Faults travel up as values, and the first one
 * ends the reading, so a caller gets a full list or one reason. member_view works on a single
 * member already read and needs no tool. The nudge is a separate path that runs the tool once and
 * reports what it said.
 */
#include "app/core/members/members.h"

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/bridge/qmr_cli.h"
#include "app/core/bridge/reach.h"
#include "core/json.h"
#include "core/text.h"

namespace qmr::app {

namespace {

using json::Error;
using json::Value;

using FieldFault = std::optional<Error>;

// `text` is the document the value was parsed from, which the error needs to give a position. On a
// fault `into` keeps its old value.
FieldFault read_text(std::string_view text, const Value& v, std::string& into) {
  auto s = json::as_string(text, v);
  if (!s) return s.error();
  into = std::move(*s);
  return std::nullopt;
}

// Null counts as absent and leaves `into` alone, just as a missing key does.
FieldFault read_text_or_null(std::string_view text, const Value& v, std::optional<std::string>& into) {
  if (v.is_null()) return std::nullopt;
  std::string s;
  if (auto fault = read_text(text, v, s)) return fault;
  into = std::move(s);
  return std::nullopt;
}

// Of the keys, name and state are required; the others keep the defaults of WireMember when
// missing. Unknown keys are skipped, which lets the tool add some without breaking the reader.
Result<WireMember, Error> read_wire_member(std::string_view text, const Value& v) {
  if (!v.is_object()) return err(json::invalid_type(text, v, "struct WireMember"));
  // The position of a key here is its number in the switch below and in the `seen` checks after
  // the loop, so a new key goes at the end or all of them move.
  static constexpr std::string_view kKeys[] = {"name",    "role",           "window",
                                               "state",   "reason",         "until",
                                               "silent_seconds", "left_for_a_person", "refused",
                                               "last_refused"};
  constexpr std::size_t kCount = std::size(kKeys);
  WireMember m;
  bool seen[kCount] = {};
  for (const json::Member& field : v.members) {
    std::size_t i = 0;
    while (i < kCount && kKeys[i] != field.key) ++i;
    if (i == kCount) continue;
    // A repeated known key is a fault, found before its second value is read. A repeated unknown
    // key has already been skipped.
    if (seen[i]) return err(json::duplicate_field(text, field));
    seen[i] = true;
    const Value& val = field.value;
    FieldFault fault;
    switch (i) {
      case 0: fault = read_text(text, val, m.name); break;
      case 1: fault = read_text(text, val, m.role); break;
      case 2:
        // Null means the same as a missing key: whether there is a window is not known, which
        // differs from false.
        if (!val.is_null()) {
          auto b = json::as_bool(text, val);
          if (!b) return err(b.error());
          m.window = *b;
        }
        break;
      case 3: fault = read_text(text, val, m.state); break;
      case 4: fault = read_text_or_null(text, val, m.reason); break;
      case 5: fault = read_text_or_null(text, val, m.until); break;
      case 6:
        if (!val.is_null()) {
          auto n = json::as_u64(text, val);
          if (!n) return err(n.error());
          m.silent_seconds = *n;
        }
        break;
      // Unlike the window, this flag and the count below do not take null; a null there makes the
      // answer unreadable.
      case 7: {
        auto b = json::as_bool(text, val);
        if (!b) return err(b.error());
        m.left_for_a_person = *b;
        break;
      }
      case 8: {
        // The count must fit 32 bits: 4294967296 is one too many and is a fault, not a wrap to 0.
        auto n = json::as_u32(text, val);
        if (!n) return err(n.error());
        m.refused = *n;
        break;
      }
      // What is left here is the last key, number 9, as unknown keys never reach the switch.
      default: fault = read_text_or_null(text, val, m.last_refused); break;
    }
    if (fault) return err(*fault);
  }
  // Checked by key and not by content, so an empty name passes while a missing one does not.
  if (!seen[0]) return err(json::missing_field(text, v, "name"));
  if (!seen[3]) return err(json::missing_field(text, v, "state"));
  return m;
}

MemberListError list_error(MemberListError::Kind kind, std::string text = {}) {
  MemberListError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// A refused listing: the tool's own refusal object when it wrote one, else "refused" as
// soon as it said anything on standard error; only silence leaves no state at all.
MemberListError refused_listing(const RawOutput& output) {
  const std::string out = text::lossy_utf8(output.stdout_bytes);
  if (auto value = json::parse(text::trim(out)); value && value->is_object()) {
    // A code that is no string, such as 7, does not count; the object can still be a refusal by
    // its "error" below.
    if (const Value* code = value->find("code"); code && code->is_string()) {
      MemberListError e = list_error(MemberListError::Kind::Refused, code->str);
      // String parameters alone are kept: {"path":"/p","n":3} gives just path.
      if (const Value* params = value->find("params"); params && params->is_object())
        for (const json::Member& p : params->members)
          if (p.value.is_string()) e.params.emplace(p.key, p.value.str);
      return e;
    }
    // The presence of "error" is enough, whatever its type. An object with neither key falls
    // through to standard error.
    if (value->find("error")) return list_error(MemberListError::Kind::Refused, "refused");
  }
  if (first_output_line("", output.stderr_text)) return list_error(MemberListError::Kind::Refused, "refused");
  return list_error(MemberListError::Kind::NoState);
}

std::string refused_count_note(bool german, uint32_t n) {
  return app_text(german, "member-refused-note", {{"count", std::to_string(n)}});
}

std::string silence_text(bool german, const std::optional<uint64_t>& seconds) {
  if (!seconds) return app_text(german, "member-silence-while");
  // Whole minutes, rounded down but at least 1: 45 seconds give 1, 119 give 1, 120 give 2, 179
  // give 2.
  return app_text(german, "member-silence-minutes", {{"count", *seconds < 120 ? "1" : std::to_string(*seconds / 60)}});
}

std::string stuck_sentence(bool german, MemberReason reason, const WireMember& m) {
  switch (reason) {
    case MemberReason::Hung:
      return app_text(german, "member-stuck-hung", {{"silence", silence_text(german, m.silent_seconds)}});
    case MemberReason::Stopped: return app_text(german, "member-stuck-stopped");
    case MemberReason::Limit:
      // The time is put in as the tool sent it; it is not parsed here.
      if (m.until) return app_text(german, "member-stuck-limit-until", {{"until", *m.until}});
      return app_text(german, "member-stuck-limit");
    case MemberReason::Login: return app_text(german, "member-stuck-login");
    case MemberReason::Other: break;
  }
  return app_text(german, "member-stuck-other");
}

std::string_view reason_word(MemberReason r) {
  switch (r) {
    case MemberReason::Hung: return "hung";
    case MemberReason::Stopped: return "stopped";
    case MemberReason::Limit: return "limit";
    case MemberReason::Login: return "login";
    case MemberReason::Other: break;
  }
  return "other";
}

// Counted in decoded characters and not in bytes, so the cut cannot split a UTF-8 sequence.
constexpr std::size_t kLastRefusedChars = 300;

}  // namespace

std::string_view state_word(MemberState s) {
  switch (s) {
    case MemberState::Working: return "working";
    case MemberState::Waiting: return "waiting";
    case MemberState::Asking: return "asking";
    case MemberState::Idle: return "idle";
    case MemberState::Stuck: return "stuck";
    case MemberState::Unknown: break;
  }
  return "unknown";
}

// An empty array is a good answer with no members; a missing "members" key is a fault. Other keys
// at the top are ignored.
Result<std::vector<WireMember>, std::string> read_wire_members(std::string_view text) {
  auto fail = [](const Error& e) { return Result<std::vector<WireMember>, std::string>(err(e.text())); };
  auto top = json::parse(text);
  if (!top) return fail(top.error());
  if (!top->is_object()) return fail(json::invalid_type(text, *top, "struct WireMembers"));
  std::optional<std::vector<WireMember>> members;
  for (const json::Member& field : top->members) {
    if (field.key != "members") continue;
    // The optional is filled as soon as the first array is met, so a second "members" is caught
    // even when the first was empty.
    if (members) return fail(json::duplicate_field(text, field));
    if (!field.value.is_array()) return fail(json::invalid_type(text, field.value, "a sequence"));
    members.emplace();
    for (const Value& element : field.value.items) {
      auto one = read_wire_member(text, element);
      // Members read before the faulty one are dropped with it, since a partial list would look
      // like a complete one.
      if (!one) return fail(one.error());
      members->push_back(std::move(*one));
    }
  }
  if (!members) return fail(json::missing_field(text, *top, "members"));
  return std::move(*members);
}

// The exit code decides alone: a run that ended with 0 but wrote nothing is Unreadable, not
// NoState.
MemberListing listing_of(const RawOutput& output) {
  if (output.code != 0) return err(refused_listing(output));
  const std::string out = text::lossy_utf8(output.stdout_bytes);
  // Positions in an error count from the trimmed text, not from the tool's raw output.
  auto members = read_wire_members(text::trim(out));
  if (!members) return err(list_error(MemberListError::Kind::Unreadable, std::move(members).error()));
  return std::move(*members);
}

MemberListing list_members(const std::string& repo, const PollTool& tool) {
  // The wording of the name check is dropped, so its language does not matter; the error carries
  // the name itself.
  if (check_project_name(false, repo)) return err(list_error(MemberListError::Kind::BadRepo, repo));
  auto run = run_limited(tool.runner, cli_command(tool.cli, {"list", repo, "--json"}), tool.read_limit);
  if (!run) return err(list_error(MemberListError::Kind::NotRun, run_error_text(run.error())));
  // Looked at before the exit code, so a run that was cut short is not taken for a refusal or an
  // answer.
  if (run->timed_out) {
    MemberListError e = list_error(MemberListError::Kind::TimedOut);
    e.limit = tool.read_limit;
    return err(std::move(e));
  }
  return listing_of(*run);
}

MemberView member_view(bool german, const WireMember& m) {
  MemberView view;
  // The tool's words are compared exactly: a word it may add later shows as unknown.
  const std::string& s = m.state;
  view.state = s == "working"   ? MemberState::Working
               : s == "waiting" ? MemberState::Waiting
               : s == "asking"  ? MemberState::Asking
               : s == "idle"    ? MemberState::Idle
               : s == "stuck"   ? MemberState::Stuck
                                : MemberState::Unknown;
  // A reason is taken over for a stuck member alone. One that is "working" with the reason "hung"
  // keeps none, and so gets no offers below.
  if (view.state == MemberState::Stuck) {
    const std::string r = m.reason.value_or("");
    view.reason = r == "hung"      ? MemberReason::Hung
                  : r == "stopped" ? MemberReason::Stopped
                  : r == "limit"   ? MemberReason::Limit
                  : r == "login"   ? MemberReason::Login
                                   : MemberReason::Other;
  }
  switch (view.state) {
    case MemberState::Working: view.word = app_text(german, "member-working"); break;
    case MemberState::Waiting:
      view.word = app_text(german, "member-waiting");
      view.sentence = app_text(german, "member-waiting-sentence");
      break;
    case MemberState::Asking:
      view.word = app_text(german, "member-asking");
      view.sentence = app_text(german, "member-asking-sentence");
      break;
    case MemberState::Idle: view.word = app_text(german, "member-idle"); break;
    case MemberState::Stuck:
      view.word = app_text(german, "member-stuck");
      // The reason can be read without a check because the block above sets it for each stuck
      // member, with Other for a missing or unknown word.
      view.sentence = stuck_sentence(german, *view.reason, m);
      if (m.left_for_a_person) *view.sentence += app_text(german, "member-restarted-once");
      break;
    case MemberState::Unknown:
      view.word = app_text(german, "member-unknown");
      // Two ways lead here: the tool said "unknown" itself, or it used a word this code does not
      // have, which the sentence then quotes.
      if (s == "unknown")
        view.sentence = app_text(german, "member-unknown-sentence");
      else
        view.sentence = app_text(german, "member-unknown-state", {{"state", s}});
      break;
  }
  // With a count of 0 the last refused command is not shown either, even if the tool sent one.
  if (m.refused > 0) {
    view.refused_word = app_text(german, "member-refused-word", {{"count", std::to_string(m.refused)}});
    std::string note = refused_count_note(german, m.refused);
    if (m.last_refused) {
      // The text is filtered before it is cut, so the limit applies to what can be shown. If
      // nothing is left, the note stays with the count alone.
      if (auto shown = within_reach(*m.last_refused)) {
        std::u32string chars = text::decode(*shown);
        std::string kept = *shown;
        if (chars.size() > kLastRefusedChars)
          kept = text::encode(std::u32string_view(chars).substr(0, kLastRefusedChars)) + "\u2026";
        note += app_text(german, "member-last-refused", {{"command", kept}});
      }
    }
    view.refused_note = std::move(note);
  }
  view.window = m.window;
  const bool hung = view.reason == MemberReason::Hung;
  const bool stopped = view.reason == MemberReason::Stopped;
  // Typing into a session needs a window known to exist, so an unknown one gives no nudge. The
  // restart offers do not depend on the window.
  view.nudge = (hung || stopped) && m.window == true;
  if (hung) view.restart = RestartOffer::Restart;
  if (stopped) view.restart = RestartOffer::Start;
  view.until = m.until;
  return view;
}

void write_value(std::string& out, MemberState state) { json::append_quoted(out, state_word(state)); }
void write_value(std::string& out, MemberReason reason) { json::append_quoted(out, reason_word(reason)); }
void write_value(std::string& out, RestartOffer offer) {
  json::append_quoted(out, offer == RestartOffer::Restart ? "restart" : "start");
}

Answer nudge_member(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  const std::string& worktree = args.get<std::string>("worktree");
  const std::string tool = cli_path(ctx.env);
  ActionReply reply;
  // The problem text is also the guard: once it is set, the tool is not run.
  reply.message = member_names_problem(ctx.german, repo, worktree);
  if (!reply.message) {
    auto run = run_core(ctx.german, ctx.runner, cli_command(tool, {"--refusals-json", "tell", repo, worktree, "Please carry on with your task."}),
                        std::chrono::seconds(60), true);
    if (!run) {
      reply.message = std::move(run).error();
    } else if (run->code == 0) {
      // What the tool says when it typed the sentence is the answer itself.
      reply.success = true;
      reply.message = first_output_line(text::lossy_utf8(run->stdout_bytes), "");
    } else if (auto line = first_output_line("", run->stderr_text)) {
      // A failed run that wrote nothing on standard error leaves the reply without a message.
      reply.message = refusal_message(ctx.german, *line);
    }
  }
  return Answer::value(action_reply_json(reply));
}

}  // namespace qmr::app
