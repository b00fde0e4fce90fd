#pragma once
// Replacing a member's agent session through `qmr restart`: the tool asks the member to
// hand over first, and when it does not, nothing is restarted and the person is offered a
// fresh restart that loses the member's state.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bridge/qmr_cli.h"
#include "app/core/dispatch/call.h"
#include "app/core/bridge/qmr_run.h"

namespace qmr::app {

// The action reply with one key more.
struct RestartReply {
  bool success = false;
  std::optional<std::string> message;
  bool fresh_offered = false;
  static constexpr std::string_view kName = "RestartReply";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    ActionReply::fields(s, f);
    f("fresh_offered", record::Need::Required, s.fresh_offered);
  }
};

// IPC: restart_agent (repo, worktree, fresh).
Answer restart_agent(Call& ctx, const Args& args);

// The reply to a finished restart run, worded in German when `german`.
RestartReply restart_reply_of(bool german, const std::string& repo, bool fresh, const RawOutput& output);

// Whether the line is the tool's coded refusal for a missed handover in this project.
bool handover_missed(std::string_view repo, std::string_view line);
// Whether the line is the tool's plain hint to restart a member of this project fresh.
bool fresh_hint(std::string_view repo, std::string_view line);

// {"success":…,"message":…,"fresh_offered":…}
std::string restart_reply_json(const RestartReply& reply);

}  // namespace qmr::app
