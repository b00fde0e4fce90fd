/*
 * Chooses the next step of a restart purely from the RestartSeen it is given, keeping no state
 * between calls. decide_restart goes through the facts in a fixed order and returns a step for the
 * first one still missing, so the caller must record each answer before calling again.
 * credential_step covers the stretch between the open window and Begin; restart and refuse build
 * the two steps that end the loop.
 */
#include "core/session/restart_decide.h"

#include <utility>

namespace qmr {

namespace {

using Kind = RestartStep::Kind;

RestartStep step(Kind kind, std::vector<RestartSaid> said = {}) {
  RestartStep s;
  s.kind = kind;
  s.said = std::move(said);
  return s;
}

// `release` is for a refusal made after the window was set to outlive its pane.
RestartStep refuse(Refusal refusal, bool release = false, std::vector<RestartSaid> said = {}) {
  RestartStep s = step(Kind::Refuse, std::move(said));
  s.refusal = std::move(refusal);
  s.release = release;
  return s;
}

// The credential the successor starts with, once the record and the keychain allow a
// restart at all; a refusal otherwise. Asks for what it still needs to know.
RestartStep credential_step(const RestartSeen& seen) {
  if (!seen.credential) return step(Kind::ReadCredential);
  const CredentialRecordSeen& record = *seen.credential;
  switch (record.kind) {
    case CredentialRecordSeen::Kind::Unknown:
      return refuse(make_refusal("qmr: cannot tell whether " + record.path +
                                     " was started with a credential -- not restarting without knowing",
                                 "credential-record-invalid"));
    case CredentialRecordSeen::Kind::Invalid:
      return refuse(make_refusal("qmr: " + record.path +
                                     " holds no valid credential label -- not restarting without it",
                                 "credential-record-invalid"));
    case CredentialRecordSeen::Kind::None:
      return step(Kind::Begin);
    case CredentialRecordSeen::Kind::Label:
      break;
  }
  // Unset means not asked yet, which is different from false: asked, and not available. Only a
  // Label record gets this far.
  if (!seen.keychain_gives) return step(Kind::AskKeychain);
  if (!*seen.keychain_gives) {
    return refuse(make_refusal("qmr: no readable credential named '" + record.label +
                                   "' in the keychain -- this session was started with it, so it "
                                   "is not restarted without it. See docs/setup.md",
                               "credential-not-restarted", {{"label", record.label}}));
  }
  return step(Kind::Begin, {{true, "restoring credential '" + record.label +
                                       "', as the session was started with it"}});
}

RestartStep restart(const RestartSeen& seen, std::vector<RestartSaid> said) {
  RestartStep s = step(Kind::Restart, std::move(said));
  // Without a Label record the step carries no credential, and the successor's command is not
  // wrapped for one.
  if (seen.credential && seen.credential->kind == CredentialRecordSeen::Kind::Label) {
    s.credential = seen.credential->label;
  }
  return s;
}

}  // namespace

RestartStep decide_restart(const RestartSeen& seen) {
  const std::string& repo = seen.repo;
  const std::string& label = seen.label;
  if (!seen.window_open) return step(Kind::LookAtWindow);
  if (!*seen.window_open) {
    return refuse(make_refusal("qmr: no running session for " + label + " in " + repo +
                                   " — see `qmr list " + repo + "`",
                               "no-running-session", {{"repo", repo}, {"label", label}}));
  }
  // --fresh is tested only after this, so it does not get past the credential refusals.
  if (!seen.begun) return credential_step(seen);

  if (seen.fresh) {
    return restart(seen, {{false, "restarting " + label + " in " + repo + " without a handover (--fresh)"}});
  }
  if (!seen.asked) {
    return step(Kind::AskForHandover, {{false, "asking " + label + " in " + repo + " to hand over"}});
  }
  if (!seen.looked) return step(Kind::LookForHandover);
  // Tested before the time, so a handover found at the last look still counts: timeout 3, waited 3
  // and a handover give Restart.
  if (seen.handover) {
    return restart(seen, {{false, "received a handover from " + label + " in " + repo}});
  }
  // With a timeout of 3 it waits at 0, 1 and 2 and refuses at 3; with 0 it refuses right after the
  // first look.
  if (seen.waited < seen.timeout) return step(Kind::Wait);
  return refuse(make_refusal("qmr: to replace it anyway, losing its state: qmr restart " + repo + " " +
                                 label + " --fresh",
                             "handover-missed", {{"repo", repo}, {"label", label}}),
                true,
                {{true, "qmr: " + label + " in " + repo + " did not hand over within " +
                            std::to_string(seen.timeout) +
                            "s — its state would be lost, so nothing was restarted."}});
}

std::string successor_context(std::string context, const std::optional<std::string>& state,
                              const std::optional<std::string>& handover) {
  // Each part brings its own blank line before it, so one that is absent leaves no gap.
  if (state) context += "\n\n" + *state;
  if (handover) context += "\n\n## Handover from your predecessor\n\n" + *handover;
  return context;
}

}  // namespace qmr
