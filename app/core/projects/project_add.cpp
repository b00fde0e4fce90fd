/*
 * Runs the tool's add command and turns its output into one reply, either an added project or a
 * refusal. project_add and project_facts both resolve the target folder, fill an AddRun and call
 * run_add; they differ in the check flag and in that only project_add passes an author and may
 * save an identity. Failures on the way become refused replies, so both answer with the JSON text
 * of write_add_reply. The AddReply rule is that a set added means success, and refused counts only
 * without it.
 */
#include "app/core/projects/project_add.h"

#include "app/core/texts/i18n.h"
#include "app/core/projects/project_identity.h"
#include "app/core/bridge/qmr_run.h"
#include "app/core/desktop/settings.h"
#include "app/core/bridge/tool_answers.h"
#include "core/text.h"

namespace qmr::app {

namespace {

// Covers C0, DEL and C1 controls. It takes decoded characters, since bytes from 0x80 to 0x9f also
// occur inside ordinary UTF-8 letters.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

AddReply refused(std::string message, std::optional<std::string> project = std::nullopt,
                 std::optional<std::string> details = std::nullopt) {
  return AddReply{std::nullopt, AddRefused{std::move(message), std::move(project), std::move(details)}};
}

// Expects the trimmed name, so one made of spaces alone arrives empty and is refused.
bool usable_name(std::string_view name) {
  if (name.empty()) return false;
  for (char32_t c : text::decode(name))
    if (is_control(c)) return false;
  return true;
}

// raw is looked at for line breaks because trimming would hide one at the end: "a@b\n" is refused
// although its trimmed form "a@b" would pass. The "@" test refuses "@b" and "a@", which lack a
// side.
bool usable_email(std::string_view raw, std::string_view email) {
  if (raw.find('\n') != std::string_view::npos || raw.find('\r') != std::string_view::npos) return false;
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
  for (char32_t c : text::decode(email))
    if (is_control(c) || text::is_white_space(c)) return false;
  return true;
}

}  // namespace

std::string add_timeout_text(bool german, std::uint64_t seconds) {
  return app_text(german, "add-timeout", {{"seconds", std::to_string(seconds)}});
}

// The author is checked before the command is built, so an unusable name or email is refused
// without starting the tool. After that a failed run, a non-zero exit code and an unreadable
// answer each end in their own refusal.
AddReply run_add(const AddRun& run) {
  const bool german = run.german;
  qmr::Args args{"add", "--json"};
  if (run.check) args.push_back("--check");
  if (run.author) {
    const std::string name(text::trim(run.author->name));
    const std::string email(text::trim(run.author->email));
    if (!usable_name(name)) return refused(app_text(german, "add-enter-name"));
    if (!usable_email(run.author->email, email)) return refused(app_text(german, "add-enter-email"));
    args.insert(args.end(), {"--author-name", name, "--author-email", email});
  }
  // args is moved away here, so every flag has to be added above this line.
  Command command = cli_command_in(run.tool, std::move(args), run.folder);
  for (const auto& pair : run.author_env) command.env.push_back(pair);
  auto out = run_helper(run.runner, command, run.limit, add_timeout_text, german);
  if (!out) return refused(std::move(out.error()));
  const std::string stdout_text = text::lossy_utf8(out->stdout_bytes);
  if (out->code != 0) {
    AnswerFailure failure = answer_failure_text(stdout_text, out->stderr_text, german);
    std::optional<std::string> project;
    // Only an "inside-project" refusal carries the project on to the reply; with another code, or
    // without that parameter, the field stays empty and is left out of the JSON.
    if (auto refusal = read_answer_refusal(stdout_text); refusal && refusal->code == "inside-project") {
      if (auto it = refusal->params.find("project"); it != refusal->params.end()) project = it->second;
    }
    return refused(std::move(failure.message), std::move(project), std::move(failure.details));
  }
  const std::string answer = trimmed_output(stdout_text);
  auto added = record::read_text<Added>(answer);
  if (!added)
    return refused(app_text(german, "add-answer-unreadable", {{"why", added.error().text()}}));
  return AddReply{std::move(*added), {}};
}

std::string write_add_reply(const AddReply& reply) {
  if (reply.added) return record::write(AddedReply{"added", *reply.added});
  return record::write(AddRefusedReply{"refused", reply.refused});
}

Answer project_add(Call& ctx, const Args& args) {
  const SetupTarget& target = args.get<SetupTarget>("target");
  const std::optional<Author>& author = args.get<std::optional<Author>>("author");
  auto folder = home_folder_check(ctx.german, ctx.env, target);
  if (!folder) return Answer::value(write_add_reply(refused(std::move(folder.error()))));
  SettingsState& settings = *ctx.states.settings;
  AddRun run{ctx.runner, std::chrono::seconds(120), false, cli_path(ctx.env), *folder, target_author_env(ctx.env, settings, target), author, ctx.german};
  AddReply reply = run_add(run);
  // The identity is saved only after the tool succeeded, and only when the person gave an author
  // and the tool reports the identity as missing.
  if (reply.added && author && reply.added->identity_missing) {
    const Identity identity{std::string(text::trim(author->name)), std::string(text::trim(author->email))};
    // The key is the name the tool reported, since a target given by folder has no name of its
    // own. project_author_env later looks identities up by this name.
    const std::string key = reply.added->name;
    auto saved = change_settings(settings, ctx.shell.data_dir(), ctx.german,
                                 [&](Settings& s) { s.project_identities[key] = identity; });
    if (!saved) {
      reply = refused(app_text(ctx.german, "add-identity-not-kept", {{"why", saved.error()}}));
    } else {
      // The tool answered before the save, so its flag is out of date and is corrected in the
      // reply.
      reply.added->identity_missing = false;
    }
  }
  return Answer::value(write_add_reply(reply));
}

Answer project_facts(Call& ctx, const Args& args) {
  const SetupTarget target = SetupByName{args.get<std::string>("name")};
  EnvChanges author = target_author_env(ctx.env, *ctx.states.settings, target);
  auto folder = home_folder_check(ctx.german, ctx.env, target);
  if (!folder) return Answer::value(write_add_reply(refused(std::move(folder.error()))));
  // The true is the check flag, which adds --check. With no author given, the tool sees just the
  // saved identity from the environment pairs.
  AddRun run{ctx.runner, std::chrono::seconds(120), true, cli_path(ctx.env), *folder, std::move(author), std::nullopt, ctx.german};
  return Answer::value(write_add_reply(run_add(run)));
}

}  // namespace qmr::app
