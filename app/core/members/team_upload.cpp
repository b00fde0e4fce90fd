/*
 * Runs the upload command for one project and turns its outcome into a JSON reply. team_upload
 * refuses a name with a leading dash, builds the command with an environment that suppresses
 * prompts, runs it with a 90 second limit and maps the tool's answer to the kinds done, note,
 * nothing or failed. ssh_command_env decides whether ssh needs the batch setting, and each failure
 * passes through upload_pending_note, so they share one wording.
 */
#include "app/core/members/team_upload.h"

#include "app/core/texts/i18n.h"
#include "app/core/projects/project_identity.h"
#include "app/core/bridge/qmr_run.h"
#include "app/core/bridge/tool_answers.h"
#include "core/dirs.h"
#include "core/sys/git.h"
#include "core/text.h"

namespace qmr::app {

namespace {

constexpr std::string_view kBatchSsh = "ssh -o BatchMode=yes";

// The answer of `team_upload`; it leaves out what it does not have.
struct UploadReply {
  std::string kind;
  std::optional<std::string> message;
  std::optional<std::string> details;
  static constexpr std::string_view kName = "UploadReply";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("kind", record::Need::Required, s.kind);
    f("message", record::Need::Omitted, s.message);
    f("details", record::Need::Omitted, s.details);
  }
};

std::string reply(std::string kind, std::optional<std::string> message = std::nullopt,
                  std::optional<std::string> details = std::nullopt) {
  return record::write(UploadReply{std::move(kind), std::move(message), std::move(details)});
}

// A variable that is set but empty counts as unset.
bool set_nonempty(const AppEnvironment& env, const char* name) {
  auto v = env.var(name);
  return v && !v->empty();
}

}  // namespace

std::string upload_pending_note(bool german, std::string_view failure) {
  const std::string text(text::trim(failure));
  // Avoids a doubled stop: "timed out" becomes "timed out.", while "Try again!" stays as it is.
  const bool ends_sentence = !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?' ||
                                               text.ends_with("\u2026"));
  const std::string stop = ends_sentence ? "" : ".";
  return app_text(german, "upload-pending", {{"failure", text + stop}});
}

std::string upload_timeout_text(bool german, std::uint64_t seconds) {
  return app_text(german, "upload-timeout", {{"seconds", std::to_string(seconds)}});
}

std::optional<std::string> ssh_command_env(const AppEnvironment& env, const sys::Git* repo) {
  // Git prefers GIT_SSH_COMMAND to GIT_SSH and core.sshCommand, so setting it would override the
  // person's own choice; each is checked first.
  if (set_nonempty(env, "GIT_SSH_COMMAND") || set_nonempty(env, "GIT_SSH")) return std::nullopt;
  if (repo == nullptr) return std::string(kBatchSsh);
  auto configured = repo->config("core.sshCommand");
  if (configured && *configured) {
    // Blank text counts as not configured, and so does a config read that fails; one other
    // character is enough to leave the setting alone.
    for (char c : **configured)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return std::nullopt;
  }
  return std::string(kBatchSsh);
}

Answer team_upload(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  const bool german = ctx.german;
  std::optional<std::string> folder;
  const auto refused = refuse_leading_dash(german, repo);
  if (!refused) {
    if (auto dir = projects_dir_from(ctx.env.reader())) folder = (*dir / repo).string();
  }
  if (refused) return Answer::value(reply("failed", upload_pending_note(german, *refused)));

  Command command = cli_command(cli_path(ctx.env), {"upload", repo, "--json"});
  command.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  std::shared_ptr<const sys::Git> project;
  // With no projects folder, project stays null and ssh_command_env judges by the environment
  // alone.
  if (folder) project = ctx.git(*folder, sys::locating_unset());
  if (auto ssh = ssh_command_env(ctx.env, project.get())) command.env.emplace_back("GIT_SSH_COMMAND", *ssh);
  auto run = run_helper(ctx.runner, command, std::chrono::seconds(90), upload_timeout_text, german);
  if (!run) return Answer::value(reply("failed", upload_pending_note(german, run.error())));
  const std::string out = text::lossy_utf8(run->stdout_bytes);
  if (run->code == 0) {
    // An exit code of 0 is not enough: output that does not parse as an UploadAnswer goes on to
    // the failure text below.
    if (auto answer = record::read_text<UploadAnswer>(trimmed_output(out))) {
      if (answer->result == "uploaded") return Answer::value(reply("done"));
      if (answer->result == "diverged") return Answer::value(reply("note", app_text(german, "upload-diverged")));
      if (answer->result == "other-changes")
        return Answer::value(reply("note", app_text(german, "upload-other-changes")));
      // Any result other than the three above ends here.
      return Answer::value(reply("nothing"));
    }
  }
  AnswerFailure failure = answer_failure_text(out, run->stderr_text, german);
  return Answer::value(reply("failed", upload_pending_note(german, failure.message), failure.details));
}

}  // namespace qmr::app
