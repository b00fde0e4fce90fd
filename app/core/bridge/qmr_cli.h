#pragma once
// The member and claim commands ask qmr with a leading --refusals-json, so that a refusal
// comes back as one JSON line with a fixed code; these turn such a run into the reply
// those commands give the web UI, worded in the UI language.
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/call.h"
#include "app/core/bridge/qmr_run.h"
#include "core/record.h"
#include "core/sys/runner.h"

namespace qmr::app {

// `success` only when qmr exited normally with code 0; `message` what it said, in the UI
// language, or none when it printed nothing that is not blank.
struct ActionReply {
  bool success = false;
  std::optional<std::string> message;
  static constexpr std::string_view kName = "ActionReply";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("success", record::Need::Required, s.success);
    f("message", record::Need::Nullable, s.message);
  }
};

// A refusal as qmr writes it: its code and its text parameters, ordered by key.
struct ReadRefusal {
  std::string code;
  std::map<std::string, std::string> params;
};

// How long an action of the tool (drop, claim-release, a member's start) may take, and a
// read of the claims; past it the child's whole group is ended.
inline constexpr std::chrono::seconds kActionLimit{120};
inline constexpr std::chrono::seconds kClaimsReadLimit{20};

// Runs qmr with these words (the caller's list begins with "--refusals-json"). Here and
// below, a failure is worded in German when `german`.
ActionReply run_refusing(bool german, const Runner& runner, const AppEnvironment& env, const qmr::Args& words);

// Runs a ready command to its end or to the limit (then the reply says it may have been
// done anyway); the same command already running is waited for, not started again.
ActionReply run_refusing_command(bool german, const Runner& runner, const Command& command,
                                 std::chrono::nanoseconds limit = kActionLimit);

// The message of a finished run: on success its first output line as it stands, on
// failure the app's own sentence for the refusal that line holds.
ActionReply action_reply_of(bool german, const RawOutput& output);

// The app's sentence for a line: its refusal's text, else the general sentence. The line
// itself is never shown.
std::string refusal_message(bool german, std::string_view line);

// The refusal the line holds, when it is exactly one JSON object of that shape.
std::optional<ReadRefusal> read_refusal(std::string_view line);

// {"success":…,"message":…}
std::string action_reply_json(const ActionReply& reply);

// The project and worktree of a member command, before they go onto qmr's command line:
// plain names, no leading dash (it would read as an option), no command word for the
// project. The first problem found, in German when `german`.
std::optional<std::string> member_names_problem(bool german, std::string_view repo, std::string_view worktree);

// IPC: removes a member's worktree through `qmr drop`; what the tool will not drop without
// force comes back as its refusal.
Answer remove_agent(Call& ctx, const Args& args);

// One claim of a project as the tool's `claims --json` lists it, and whether its name is
// one the app may hand back to the tool.
struct ClaimRow {
  std::string name;
  std::string ref;
  std::optional<std::string> claimed_at;
  std::optional<uint64_t> age_seconds;
  std::optional<bool> orphaned;
  std::optional<uint64_t> threshold_days;
  std::optional<std::string> error;
  bool name_valid = false;
  static constexpr std::string_view kName = "ClaimView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("name", Need::Required, s.name);
    f("ref", Need::Required, s.ref);
    f("claimed_at", Need::Nullable, s.claimed_at);
    f("age_seconds", Need::Nullable, s.age_seconds);
    f("orphaned", Need::Nullable, s.orphaned);
    f("threshold_days", Need::Nullable, s.threshold_days);
    f("error", Need::Nullable, s.error);
    f("name_valid", Need::Required, s.name_valid);
  }
};

// The tool's whole answer: an array of claims, or the reader's fault with its place.
Result<std::vector<ClaimRow>, json::Error> read_claim_rows(std::string_view text);

// `repo`: the project's claims as a JSON array.
Answer get_claims(Call& ctx, const Args& args);
// `repo`, `name`: gives the claim up.
Answer release_claim(Call& ctx, const Args& args);

}  // namespace qmr::app
