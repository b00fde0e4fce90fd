/*
 * Connects the page's credential commands to the keychain work in qmr::app. Each command builds a
 * keychain tool from the call's runner and test hooks, and passes closures for reading and
 * changing the credential part of the settings. Those closures hold references into the call, so
 * they must not outlive it.
 */
#include "app/core/keys/credential_commands.h"

#include "app/core/keys/credentials.h"
#include "app/core/dispatch/environment.h"
#include "app/core/desktop/settings.h"
#include "core/record.h"
#include "core/json.h"

namespace qmr::app::keys {

namespace {

EnvReader test_hooks(const Call& ctx) {
  return [&env = ctx.env](const std::string& name) { return env.test_hook(name); };
}

ReadKept kept_reader(const Call& ctx) {
  return [&settings = *ctx.states.settings] {
    // This is a copy, so moving the two lists out of it leaves the shared settings untouched.
    Settings s = settings.copy();
    return KeptCredentials{std::move(s.credentials), std::move(s.project_credentials)};
  };
}

// Every change goes through the one settings save, so memory and disk agree afterwards.
ChangeKept kept_changer(const Call& ctx) {
  return [&ctx](const std::function<void(KeptCredentials&)>& change) -> std::optional<std::string> {
    auto saved = change_settings(*ctx.states.settings, ctx.shell.data_dir(), ctx.german, [&](Settings& s) {
      // The lists are moved out for the change and must both be moved back afterwards, or the
      // saved settings would lose them.
      KeptCredentials kept{std::move(s.credentials), std::move(s.project_credentials)};
      change(kept);
      s.credentials = std::move(kept.credentials);
      s.project_credentials = std::move(kept.project_credentials);
    });
    // The meaning flips here: a text is the failure, nullopt is success.
    if (!saved) return std::move(saved).error();
    return std::nullopt;
  };
}

}  // namespace

namespace {

// What a save leaves behind: the old key's place when it could not be cleared.
struct SaveReply {
  std::optional<std::string> leftover;
  static constexpr std::string_view kName = "SaveReply";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("leftover", record::Need::Nullable, s.leftover);
  }
};

}  // namespace

Answer save_credential(Call& ctx, const Args& args) {
  // The key is handed over where it stands in the page's text: the request holds its one copy.
  CredentialSave request{args.get<std::string>("vendor"), args.get<std::string>("label"),
                         args.get<std::string>("variable"), std::string(args.get<std::string_view>("value"))};
  // Named because it is used twice: to choose the keychain tool and to find the vendor's address.
  const EnvReader hooks = test_hooks(ctx);
  auto saved = app::save_credential(request, keychain_tool(ctx.german, ctx.runner, hooks), hooks, kept_reader(ctx),
                                    kept_changer(ctx));
  if (!saved) return Answer::refuse(saved.error());
  // A leftover does not make the save fail; it travels inside the successful reply.
  return Answer::value(record::write(SaveReply{*saved}));
}

Answer list_credentials(Call& ctx, const Args&) {
  auto list = app::list_credentials(keychain_tool(ctx.german, ctx.runner, test_hooks(ctx)), kept_reader(ctx));
  if (!list) return Answer::refuse(list.error());
  // The list is already written out as text by record::write, so it is passed on as it is.
  return Answer::value(std::move(*list));
}

Answer delete_credential(Call& ctx, const Args& args) {
  if (auto failed = app::delete_credential(args.get<std::string>("label"), keychain_tool(ctx.german, ctx.runner, test_hooks(ctx)), kept_reader(ctx),
                                           kept_changer(ctx))) {
    return Answer::refuse(*failed);
  }
  return Answer::null();
}

}  // namespace qmr::app::keys
