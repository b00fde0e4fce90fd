/*
 * Runs the tool's restart for one member and turns its exit code and output into the reply the
 * person sees. restart_agent checks the names, builds the command with the remembered author, runs
 * it under a time limit and hands a finished run to restart_reply_of. That one collects the lines
 * said and looks through them for a missed handover, coded or as a plain hint, before any other
 * refusal. A missed handover offers a fresh restart, unless the run already was one.
 */
#include "app/core/members/member_restart.h"

#include <algorithm>

#include "app/core/texts/i18n.h"
#include "app/core/bridge/qmr_cli.h"
#include "app/core/desktop/settings.h"
#include "core/session/restart.h"
#include "core/text.h"

namespace qmr::app {

namespace {

// Compared word for word with the tool's output, so a changed wording on either side ends the
// match.
constexpr std::string_view kHintStart = "qmr: to replace it anyway, losing its state: qmr restart";

// The lines that are not blank, trimmed: standard output first, then standard error.
std::vector<std::string> said_lines(const RawOutput& output) {
  std::vector<std::string> lines;
  // The views below point into this copy, so it needs a name that lives through the loop.
  const std::string out = text::lossy_utf8(output.stdout_bytes);
  for (std::string_view all : {std::string_view(out), std::string_view(output.stderr_text)}) {
    std::size_t pos = 0;
    // Lets the text after the last newline through as a line; when nothing follows that newline,
    // the line is empty and dropped.
    while (pos <= all.size()) {
      std::size_t nl = all.find('\n', pos);
      if (nl == std::string_view::npos) nl = all.size();
      std::string_view line = text::trim(all.substr(pos, nl - pos));
      if (!line.empty()) lines.emplace_back(line);
      pos = nl + 1;
    }
  }
  return lines;
}

// The commit identity remembered for the project, for the commits the new session makes.
EnvChanges author_pairs(const States& states, const std::string& repo) {
  if (!states.settings) return {};
  const Settings settings = states.settings->copy();
  auto found = settings.project_identities.find(repo);
  if (found == settings.project_identities.end()) return {};
  return {{"QMR_AUTHOR_NAME", found->second.name}, {"QMR_AUTHOR_EMAIL", found->second.email}};
}

}  // namespace

bool handover_missed(std::string_view repo, std::string_view line) {
  auto refusal = read_refusal(line);
  if (!refusal || refusal->code != "handover-missed" || refusal->params.empty()) return false;
  auto named = refusal->params.find("repo");
  return named != refusal->params.end() && named->second == repo;
}

bool fresh_hint(std::string_view repo, std::string_view line) {
  const std::string prefix = std::string(kHintStart) + " " + std::string(repo) + " ";
  constexpr std::string_view kEnd = " --fresh";
  // Prefix and ending must not share a character: in "shop --fresh" one space would serve both, so
  // the line is one too short, and the subtraction below would wrap.
  if (line.size() < prefix.size() + kEnd.size() || !line.starts_with(prefix) || !line.ends_with(kEnd)) return false;
  std::string_view between = line.substr(prefix.size(), line.size() - prefix.size() - kEnd.size());
  if (between.empty()) return false;
  // Decoded first, so that white space outside ASCII, such as a no-break space, also rules the
  // line out.
  for (char32_t c : text::decode(between))
    if (text::is_white_space(c)) return false;
  return true;
}

RestartReply restart_reply_of(bool german, const std::string& repo, bool fresh, const RawOutput& output) {
  RestartReply reply;
  reply.success = output.code == 0;
  const std::vector<std::string> lines = said_lines(output);
  if (reply.success) {
    if (!lines.empty()) reply.message = lines.front();
    return reply;
  }
  // The tool says what it is doing before it refuses, so the refusal is looked for in
  // every line, not only the first.
  if (!fresh) {
    for (const std::string& line : lines) {
      if (handover_missed(repo, line) || fresh_hint(repo, line)) {
        reply.message = app_text(german, "member-no-handover");
        reply.fresh_offered = true;
        return reply;
      }
    }
  }
  for (const std::string& line : lines) {
    if (read_refusal(line)) {
      reply.message = refusal_message(german, line);
      return reply;
    }
  }
  // Without a coded refusal the first line is worded instead; with no lines at all the message
  // stays unset.
  if (!lines.empty()) reply.message = refusal_message(german, lines.front());
  return reply;
}

Answer restart_agent(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  const std::string& worktree = args.get<std::string>("worktree");
  const bool fresh = args.get<bool>("fresh");

  const EnvChanges authors = author_pairs(ctx.states, repo);
  const std::string tool = cli_path(ctx.env);
  RestartReply reply;
  // A problem with the names is answered without starting the tool, and success stays false.
  reply.message = member_names_problem(ctx.german, repo, worktree);
  if (!reply.message) {
    qmr::Args words{"--refusals-json", "restart", repo, worktree};
    if (fresh) words.push_back("--fresh");
    Command command = cli_command(tool, std::move(words));
    command.env.insert(command.env.end(), authors.begin(), authors.end());
    // The tool waits for the handover as long as its own time-out allows, and then some.
    const uint64_t handover = std::min<uint64_t>(handoff_timeout(ctx.env.var("QMR_HANDOFF_TIMEOUT")), 24 * 3600);
    // The handover is capped at 86400 seconds above, so the cast to a signed count keeps its
    // value. The whole sum is also what the time-out text is given.
    const std::chrono::seconds limit(static_cast<std::int64_t>(handover) + kActionLimit.count());
    auto run = run_shared(ctx.runner, command, limit);
    if (!run)
      reply.message = core_not_run_text(ctx.german, run_error_text(run.error()));
    else if (run->timed_out)
      reply.message = no_answer_text(ctx.german, limit, true);
    else
      reply = restart_reply_of(ctx.german, repo, fresh, *run);
  }
  return Answer::value(restart_reply_json(reply));
}

std::string restart_reply_json(const RestartReply& reply) { return record::write(reply); }

}  // namespace qmr::app
