/*
 * Turns requests to drop a worktree, list a project's claims or release one into qmr runs, and
 * their outcome into JSON. Names are checked before they reach the command line, and the runs go
 * through run_shared, so equal requests at the same moment share one child. The two actions answer
 * with a success flag and a message even when they fail, while the listing refuses the call
 * itself. A failed run is worded from the refusal code in qmr's output, or with a general sentence
 * when no usable code is found.
 */
#include "app/core/bridge/qmr_cli.h"

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/bridge/wire_fields.h"
#include "core/json.h"
#include "core/text.h"

namespace qmr::app {

ActionReply run_refusing(bool german, const Runner& runner, const AppEnvironment& env, const qmr::Args& words) {
  return run_refusing_command(german, runner, cli_command(cli_path(env), words));
}

ActionReply run_refusing_command(bool german, const Runner& runner, const Command& command,
                                 std::chrono::nanoseconds limit) {
  // An error here means there is no output to read, and a run stopped at the limit counts as a
  // failure whatever it printed. Both are settled before the exit code is looked at.
  auto run = run_shared(runner, command, limit);
  if (!run) return ActionReply{false, core_not_run_text(german, run_error_text(run.error()))};
  // The true asks for the warning that the change may have been made anyway, since this path
  // carries commands that write.
  if (run->timed_out) return ActionReply{false, no_answer_text(german, limit, true)};
  return action_reply_of(german, *run);
}

ActionReply action_reply_of(bool german, const RawOutput& output) {
  ActionReply reply;
  reply.success = output.code == 0;
  // Standard output comes before standard error, and just the first line that is not blank counts.
  // With "plain sentence" on output and a refusal on standard error, a failed run gets the general
  // sentence.
  auto line = first_output_line(text::lossy_utf8(output.stdout_bytes), output.stderr_text);
  // A silent run keeps its success flag and has no message, which is written as null.
  if (!line) return reply;
  // What the tool says when it did the thing is the answer itself; only a failure is
  // put in the app's own words.
  reply.message = reply.success ? *line : refusal_message(german, *line);
  return reply;
}

std::string refusal_message(bool german, std::string_view line) {
  if (auto refusal = read_refusal(line)) return refusal_text(german, refusal->code, refusal->params);
  return std::string(generic_refusal(german));
}

// The line must parse as a whole, so text after the closing brace makes it no refusal. An object
// without a text code is none either. Missing or odd params are tolerated and leave the map empty.
std::optional<ReadRefusal> read_refusal(std::string_view line) {
  auto value = json::parse(text::trim(line));
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* refusal = value->find("refusal");
  if (refusal == nullptr || !refusal->is_object()) return std::nullopt;
  const json::Value* code = refusal->find("code");
  if (code == nullptr || !code->is_string()) return std::nullopt;
  ReadRefusal read{code->str, {}};
  const json::Value* params = refusal->find("params");
  if (params != nullptr && params->is_object()) {
    // Parameters that are not text are left out rather than failing the refusal: {"n":5,"s":"t"}
    // keeps only s. A sentence that needs the missing one then falls back to the general text.
    for (const json::Member& m : params->members)
      if (m.value.is_string()) read.params[m.key] = m.value.str;
  }
  return read;
}

std::string action_reply_json(const ActionReply& reply) { return record::write(reply); }

// The project is checked first, so when both names are bad the caller hears about the project.
std::optional<std::string> member_names_problem(bool german, std::string_view repo, std::string_view worktree) {
  if (auto problem = check_project_name(german, repo)) return problem;
  return check_not_dash(german, worktree, "worktree");
}

Answer remove_agent(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  const std::string& worktree = args.get<std::string>("worktree");
  // A worktree with a leading dash would reach drop as an option (--force among them).
  ActionReply reply;
  // When a name is bad, the reply keeps its default success of false and qmr is not started.
  reply.message = member_names_problem(ctx.german, repo, worktree);
  if (!reply.message) reply = run_refusing(ctx.german, ctx.runner, ctx.env, {"--refusals-json", "drop", repo, worktree});
  return Answer::value(action_reply_json(reply));
}

// ---- claims -----------------------------------------------------------------------------

namespace {

using json::Error;
using json::Value;
using wire::Field;

// The `name_valid` the tool may send is not read: the app decides it itself.
const Field<ClaimRow> kClaimRowFields[] = {
    {"name", true, [](std::string_view t, const Value& v, ClaimRow& r) { return wire::read_text(t, v, r.name); }},
    {"ref", true, [](std::string_view t, const Value& v, ClaimRow& r) { return wire::read_text(t, v, r.ref); }},
    {"claimed_at", false,
     [](std::string_view t, const Value& v, ClaimRow& r) { return wire::read_optional_text(t, v, r.claimed_at); }},
    {"age_seconds", false,
     [](std::string_view t, const Value& v, ClaimRow& r) -> Result<Unit, Error> {
       // A clock behind the claim's time makes a negative age: that row is just new.
       if (v.kind == json::Kind::Signed) {
         // The field is unsigned and could not hold an age such as -30, so it becomes 0 instead of
         // failing the row.
         r.age_seconds = 0;
         return Unit{};
       }
       return wire::read_optional_count(t, v, r.age_seconds);
     }},
    {"orphaned", false,
     [](std::string_view t, const Value& v, ClaimRow& r) -> Result<Unit, Error> {
       // Read into a plain flag first, so the optional is filled only after a good read. A row
       // without the field keeps it empty and is written with null.
       bool orphaned = false;
       if (auto read = wire::read_flag(t, v, orphaned); !read) return read;
       r.orphaned = orphaned;
       return Unit{};
     }},
    {"threshold_days", false,
     [](std::string_view t, const Value& v, ClaimRow& r) { return wire::read_optional_count(t, v, r.threshold_days); }},
    {"error", false,
     [](std::string_view t, const Value& v, ClaimRow& r) { return wire::read_optional_text(t, v, r.error); }},
};

}  // namespace

// One fault that the list reader reports fails the whole answer; rows read before it are not
// returned.
Result<std::vector<ClaimRow>, json::Error> read_claim_rows(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return err(value.error());
  std::vector<ClaimRow> rows;
  auto read = wire::read_list(text, *value, rows, [](std::string_view t, const Value& v) {
    return wire::read_record(t, v, "ClaimView", kClaimRowFields);
  });
  if (!read) return err(read.error());
  // A claim the app could not release (its name would reach qmr as an option) is shown
  // without the button; only whether the name passes counts, not the words of a failure.
  for (ClaimRow& row : rows) row.name_valid = !check_not_dash(false, row.name, "claim name");
  return rows;
}

// Unlike the two actions, every failure here is a refused call, so a successful answer is always
// the array of claims.
Answer get_claims(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  // Never a word qmr would take for an option or a command of its own.
  if (auto refused = check_project_name(ctx.german, repo)) return Answer::refuse(*refused);
  auto run = run_shared(ctx.runner, cli_command(cli_path(ctx.env), {"--refusals-json", "claims", repo, "--json"}),
                        kClaimsReadLimit);
  if (!run) return Answer::refuse(core_not_run_text(ctx.german, run_error_text(run.error())));
  // Listing claims changes nothing, so the time-out text leaves out the warning about a possible
  // write.
  if (run->timed_out) return Answer::refuse(no_answer_text(ctx.german, kClaimsReadLimit, false));
  if (run->code != 0) {
    const bool german = ctx.german;
    std::string_view rest = run->stderr_text;
    // Walks standard error line by line until one holds a refusal, so a warning printed ahead of
    // it does no harm. This differs from the actions, which look at the first line that is not
    // blank and no further.
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto refusal = read_refusal(line))
        return Answer::refuse(refusal_text(german, refusal->code, refusal->params));
      // The last line may lack its newline; it has been examined by now, and there is nothing left
      // to cut off.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return Answer::refuse(app_text(german, "claims-not-checked"));
  }
  // Bytes that are not valid UTF-8 are replaced before parsing, so they do not by themselves stop
  // the listing.
  auto rows = read_claim_rows(text::lossy_utf8(run->stdout_bytes));
  if (!rows) {
    return Answer::refuse(app_text(ctx.german, "claims-unreadable", {{"why", rows.error().text()}}));
  }
  return Answer::value(record::write(*rows));
}

// Both names must pass before qmr is started. A bad name comes back as an ordinary reply with
// success false and the problem as its message, the same shape as a refusal from the tool.
Answer release_claim(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  const std::string& name = args.get<std::string>("name");
  std::optional<std::string> refused = check_project_name(ctx.german, repo);
  if (!refused) refused = check_not_dash(ctx.german, name, "claim name");
  if (refused) return Answer::value(action_reply_json({false, std::move(refused)}));
  return Answer::value(action_reply_json(run_refusing(ctx.german, ctx.runner, ctx.env, {"--refusals-json", "claim-release", repo, name})));
}

}  // namespace qmr::app
