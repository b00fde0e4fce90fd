/*
 * Starts a member with one run of the tool and keeps the person's key choice afterwards. The
 * request's names are checked first, then the choice is resolved to a label or to no key, then a
 * label is held against the settings and the keychain, and after that the command is built and
 * run. The settings are written last and after a successful run, so a failed start leaves the
 * remembered choice as it was. A refusal on the way and a failed run both come back as an
 * ActionReply, which becomes the JSON answer.
 */
#include "app/core/members/member_start.h"

#include "app/core/keys/credentials.h"
#include "app/core/dispatch/environment.h"
#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/bridge/qmr_cli.h"

namespace qmr::app {

// Checks run from the outside in and the first fault is returned. The label is looked at for the
// kind "label" alone, so {"kind":"none","label":7} is accepted as no key.
ArgResult<KeyChoice> read_key_choice(const Args& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return err(std::move(value.error()));
  const json::Value& v = **value;
  if (!v.is_object())
    return err(args.invalid(key, "invalid type: " + json::describe(v) + ", expected internally tagged enum KeyChoice"));
  const json::Value* kind = v.find("kind");
  if (kind == nullptr) return err(args.invalid(key, "missing field `kind`"));
  if (!kind->is_string())
    return err(args.invalid(key, "invalid type: " + json::describe(*kind) + ", expected variant identifier"));
  if (kind->str == "remembered") return KeyChoice{KeyRemembered{}};
  if (kind->str == "none") return KeyChoice{KeyNone{}};
  if (kind->str == "label") {
    const json::Value* label = v.find("label");
    if (label == nullptr) return err(args.invalid(key, "missing field `label`"));
    if (!label->is_string())
      return err(args.invalid(key, "invalid type: " + json::describe(*label) + ", expected a string"));
    return KeyChoice{KeyLabel{label->str}};
  }
  return err(args.invalid(
      key, "unknown variant `" + kind->str + "`, expected one of `remembered`, `label`, `none`"));
}

EnvChanges author_env(const std::map<std::string, Identity>& identities, const std::string& project) {
  auto found = identities.find(project);
  if (found == identities.end()) return {};
  return {{"QMR_AUTHOR_NAME", found->second.name}, {"QMR_AUTHOR_EMAIL", found->second.email}};
}

Command start_command(const std::string& tool, const std::string& repo, const std::string& role,
                          const std::optional<std::string>& suffix, const std::optional<std::string>& label,
                          const EnvChanges& pairs) {
  qmr::Args words = {"--refusals-json", repo, role};
  if (suffix) words.push_back(*suffix);
  Command command = cli_command(tool, std::move(words));
  // The pairs go behind what cli_command has set itself, and the key goes last; the tests compare
  // this order exactly.
  command.env.insert(command.env.end(), pairs.begin(), pairs.end());
  // Without a label the variable is still listed, as one to remove: leaving it out would let a
  // value inherited from the app's own environment choose the key.
  command.env.emplace_back("QMR_CREDENTIAL", label ? *label : kUnsetEnv);
  return command;
}

namespace {

ActionReply refused(std::string message) { return ActionReply{false, std::move(message)}; }

// Nothing when the key of the label can be handed over, else why not.
std::optional<std::string> check_key(const Call& ctx, const Settings& settings, const std::string& label) {
  if (auto bad = check_key_label(ctx.german, label)) return bad;
  const CredentialEntry* entry = nullptr;
  // The settings must know the label, because the entry's variable is needed for the comparison
  // further down.
  for (const CredentialEntry& e : settings.credentials)
    if (e.label == label) {
      entry = &e;
      break;
    }
  if (entry == nullptr)
    return app_text(ctx.german, "member-key-missing", {{"label", label}});
  const KeychainTool tool = keychain_tool(ctx.german, ctx.runner, [&](const std::string& name) { return ctx.env.test_hook(name); });
  // Three outcomes: an error means the keychain could not be asked, an empty state means it has no
  // such entry, and a value is the variable the entry is kept under.
  auto state = keychain_entry_state(tool, label);
  if (!state)
    return app_text(ctx.german, "member-key-not-checked", {{"label", label}, {"why", state.error()}});
  if (!*state)
    return app_text(ctx.german, "member-key-not-in-keychain", {{"label", label}});
  // A label found under another variable is refused too, and the message names the variable the
  // keychain holds.
  if (**state != entry->variable)
    return app_text(ctx.german, "member-key-other-entry", {{"label", label}, {"variable", **state}});
  return std::nullopt;
}

ActionReply start(Call& ctx, const std::string& repo, const std::string& role,
                  const std::optional<std::string>& suffix, const KeyChoice& choice) {
  if (auto bad = validate_name(ctx.german, repo, "repository")) return refused(*bad);
  if (auto bad = check_not_dash(ctx.german, role, "role")) return refused(*bad);
  if (suffix)
    if (auto bad = check_not_dash(ctx.german, *suffix, "name")) return refused(*bad);
  // qmr reads a leading dash as an option and a command word as another command: such a
  // project is refused before anything runs.
  if (auto bad = check_project_name(ctx.german, repo)) return refused(*bad);

  // A copy, so the key check and the command see the same settings even if they change meanwhile.
  const Settings settings = ctx.states.settings->copy();
  std::optional<std::string> label;
  // Stays true for KeyNone, which leaves the label empty: after a successful start that choice
  // erases the project's stored one.
  bool remember = true;
  if (std::holds_alternative<KeyRemembered>(choice)) {
    remember = false;
    // A project with no stored choice starts without a key; that is no refusal.
    if (auto found = settings.project_credentials.find(repo); found != settings.project_credentials.end())
      label = found->second;
  } else if (const auto* given = std::get_if<KeyLabel>(&choice)) {
    label = given->label;
  }
  if (label)
    if (auto bad = check_key(ctx, settings, *label)) return refused(*bad);

  ActionReply reply = run_refusing_command(
      ctx.german, ctx.runner, start_command(cli_path(ctx.env), repo, role, suffix, label, author_env(settings.project_identities, repo)));
  if (!reply.success || !remember) return reply;

  // Read afresh, since the settings may have changed while the tool ran.
  const Settings now = ctx.states.settings->copy();
  auto stored = now.project_credentials.find(repo);
  // Nothing is written when the store already agrees: "work" chosen and "work" stored, or no key
  // chosen and no entry there.
  const bool same = label ? stored != now.project_credentials.end() && stored->second == *label
                          : stored == now.project_credentials.end();
  if (same) return reply;
  auto saved = change_settings(*ctx.states.settings, ctx.shell.data_dir(), ctx.german, [&](Settings& s) {
    if (label)
      s.project_credentials[repo] = *label;
    else
      s.project_credentials.erase(repo);
  });
  // The member has started by now, so success stays true and just the message tells that the
  // choice was not kept.
  if (!saved)
    reply.message = app_text(ctx.german, "member-key-choice-not-kept", {{"why", saved.error()}});
  return reply;
}

}  // namespace

Answer start_agent(Call& ctx, const Args& args) {
  const std::string& repo = args.get<std::string>("repo");
  const std::string& role = args.get<std::string>("role");
  const std::optional<std::string>& suffix = args.get<std::optional<std::string>>("suffix");
  return Answer::value(action_reply_json(start(ctx, repo, role, suffix, args.get<KeyChoice>("credential"))));
}

}  // namespace qmr::app
