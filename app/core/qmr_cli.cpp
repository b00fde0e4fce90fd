/*
 * Runs the command line tool and turns its outcome into a reply for the app. The exit status
 * decides success, and one line of output becomes the message. On failure that line is read as a
 * JSON refusal and put into the interface's language, or replaced by a general sentence if it
 * cannot be read. Removing an agent checks both names first and then takes this path.
 */
#include "app/core/qmr_cli.h"

#include "app/core/i18n/i18n.h"
#include "app/core/lang.h"
#include "app/core/names.h"
#include "core/json.h"
#include "core/text.h"

namespace qmr::app {

ActionReply run_refusing(const qmr::Args& words) {
  return run_refusing_command(cli_command(cli_path(), words));
}

ActionReply run_refusing_command(const ToolCommand& command) {
  auto run = run_limited(command, std::nullopt);
  if (!run) return ActionReply{false, core_not_run_text(run.error().message)};
  return action_reply_of(*run);
}

ActionReply action_reply_of(const CliOutput& output) {
  ActionReply reply;
  reply.success = output.status == 0;
  auto line = first_output_line(text::lossy_utf8(output.stdout_bytes), output.stderr_text);
  // A silent run has no message, which the JSON form writes as null; success still follows the
  // status.
  if (!line) return reply;
  // What the tool says when it did the thing is the answer itself; only a failure is
  // put in the app's own words.
  reply.message = reply.success ? *line : refusal_message(*line);
  return reply;
}

std::string refusal_message(std::string_view line) {
  const bool german = ui_german();
  if (auto refusal = read_refusal(line)) return refusal_text(german, refusal->code, refusal->params);
  return std::string(generic_refusal(german));
}

// For {"refusal":{"code":"busy","params":{"name":"a","count":3}}} this gives the code "busy" and
// only the parameter name, since values that are not strings are dropped. Missing params are no
// error, but a missing code is.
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
    for (const json::Member& m : params->members)
      if (m.value.is_string()) read.params[m.key] = m.value.str;
  }
  return read;
}

std::string action_reply_json(const ActionReply& reply) {
  std::string out = reply.success ? "{\"success\":true,\"message\":" : "{\"success\":false,\"message\":";
  if (reply.message) {
    json::append_quoted(out, *reply.message);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::optional<std::string> member_names_problem(std::string_view repo, std::string_view worktree) {
  if (auto problem = check_project_name(repo)) return problem;
  return check_not_dash(worktree, "worktree");
}

Answer remove_agent(Context&, const Args& args) {
  auto repo = args.text("repo");
  if (!repo) return Answer::refuse(repo.error());
  auto worktree = args.text("worktree");
  if (!worktree) return Answer::refuse(worktree.error());
  // A worktree with a leading dash would reach drop as an option (--force among them).
  ActionReply reply;
  // A problem found here becomes the message and the tool is not started; an empty message is what
  // lets the command run.
  reply.message = member_names_problem(*repo, *worktree);
  if (!reply.message) reply = run_refusing({"--refusals-json", "drop", *repo, *worktree});
  return Answer::value(action_reply_json(reply));
}

}  // namespace qmr::app
