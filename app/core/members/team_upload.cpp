#include "app/core/members/team_upload.h"

#include "app/core/texts/lang.h"
#include "app/core/projects/project_identity.h"
#include "app/core/bridge/qmr_run.h"
#include "app/core/bridge/tool_answers.h"
#include "core/dirs.h"
#include "core/sys/git.h"
#include "core/text.h"

namespace qmr::app {

namespace {

constexpr std::string_view kBatchSsh = "ssh -o BatchMode=yes";

std::string reply(std::string_view kind, const std::optional<std::string>& message = std::nullopt,
                  const std::optional<std::string>& details = std::nullopt) {
  std::string out = "{\"kind\":" + json::quoted(kind);
  if (message) out += ",\"message\":" + json::quoted(*message);
  if (details) out += ",\"details\":" + json::quoted(*details);
  return out + "}";
}

bool set_nonempty(const AppEnvironment& env, const char* name) {
  auto v = env.var(name);
  return v && !v->empty();
}

}  // namespace

std::string upload_pending_note(bool german, std::string_view failure) {
  const std::string text(text::trim(failure));
  const bool ends_sentence = !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?' ||
                                               text.ends_with("\u2026"));
  const std::string stop = ends_sentence ? "" : ".";
  return german ? "Die Regeln des Teams sind auf diesem Computer eingerichtet, lie\u00dfen sich aber noch nicht "
                  "hochladen. " + text + stop + " Hier weiterzuarbeiten geht trotzdem."
                : "The team's rules are set up on this computer but could not be uploaded yet. " + text + stop +
                      " Working here is not affected.";
}

std::string upload_timeout_text(bool german, std::uint64_t seconds) {
  return german ? "Keine Antwort innerhalb von " + std::to_string(seconds) +
                      " Sekunden \u2013 pr\u00fcfe die Internetverbindung und versuche es erneut."
                : "No answer within " + std::to_string(seconds) +
                      " seconds \u2014 check the internet connection and try again.";
}

std::optional<std::string> ssh_command_env(const Runner& runner, const AppEnvironment& env,
                                           const std::optional<std::string>& folder) {
  if (set_nonempty(env, "GIT_SSH_COMMAND") || set_nonempty(env, "GIT_SSH")) return std::nullopt;
  if (!folder) return std::string(kBatchSsh);
  auto configured = sys::text_output(sys::RunnerGit(runner, *folder, sys::locating_unset()),
                                     {"config", "--get", "core.sshCommand"});
  if (configured && configured->code == 0) {
    for (char c : configured->stdout_text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return std::nullopt;
  }
  return std::string(kBatchSsh);
}

Answer team_upload(Call& ctx, const Args& args) {
  auto repo = args.text("repo");
  if (!repo) return Answer::refuse(repo.error());
  const bool german = ui_german();
  std::optional<std::string> folder;
  const auto refused = refuse_leading_dash(*repo);
  if (!refused) {
    if (auto dir = projects_dir_from(ctx.env.reader())) folder = (*dir / *repo).string();
  }
  if (refused) return Answer::value(reply("failed", upload_pending_note(german, *refused)));

  Command command = cli_command(cli_path(ctx.env), {"upload", *repo, "--json"});
  command.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  if (auto ssh = ssh_command_env(ctx.runner, ctx.env, folder)) command.env.emplace_back("GIT_SSH_COMMAND", *ssh);
  auto run = run_helper(ctx.runner, command, std::chrono::seconds(90), upload_timeout_text, german);
  if (!run) return Answer::value(reply("failed", upload_pending_note(german, run.error())));
  const std::string out = text::lossy_utf8(run->stdout_bytes);
  if (run->code == 0) {
    if (auto answer = record::read_text<UploadAnswer>(trimmed_output(out))) {
      if (answer->result == "uploaded") return Answer::value(reply("done"));
      if (answer->result == "diverged")
        return Answer::value(reply(
            "note", german ? "Das Projekt hat sich im Online-Speicher inzwischen ge\u00e4ndert \u2013 deshalb hat "
                             "quillmere nichts hochgeladen. Hier weiterzuarbeiten geht trotzdem."
                           : "This project has changed in its online storage meanwhile, so quillmere uploaded "
                             "nothing. Working here is not affected."));
      if (answer->result == "other-changes")
        return Answer::value(reply(
            "note", german ? "Die Regeln des Teams sind auf diesem Computer gespeichert. Hier liegen noch andere "
                             "\u00c4nderungen, die nicht online sind \u2013 deshalb hat quillmere nichts "
                             "hochgeladen; die Regeln gehen mit ihnen zusammen online."
                           : "The team's rules are saved on this computer. Other changes here are not online yet, so "
                             "quillmere uploaded nothing \u2014 the rules go online together with them."));
      return Answer::value(reply("nothing"));
    }
  }
  AnswerFailure failure = answer_failure_text(out, run->stderr_text, german);
  return Answer::value(reply("failed", upload_pending_note(german, failure.message), failure.details));
}

}  // namespace qmr::app
