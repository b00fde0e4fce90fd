/*
 * Answers runs of gh by comparing their first words with rows kept in the order they were added.
 * The embedded runner calls back into this object through the captured `this`; its mutex makes the
 * whole object impossible to copy or move, so that pointer stays right.
 */
#include "tests/support/scripted_gh.h"

#include <algorithm>

namespace qmr::testing {

ScriptedGh::ScriptedGh() : runner_([this](const RunCall& call) { return answer(call); }) {}

ScriptedGh& ScriptedGh::on(Args words, GhReply reply) {
  rows_.emplace_back(std::move(words), std::move(reply));
  return *this;
}

ScriptedGh& ScriptedGh::missing() {
  missing_ = true;
  return *this;
}

Result<RawOutput, RunError> ScriptedGh::answer(const RunCall& call) const {
  if (call.program != "gh" || missing_) return err(RunError{RunError::Kind::NotFound, call.program, ""});
  for (const auto& [words, reply] : rows_) {
    // The size check keeps std::equal from reading past the arguments. A row {"pr"} also answers
    // "pr list", so a longer row has to be added before a shorter one that covers it.
    if (words.size() <= call.args.size() && std::equal(words.begin(), words.end(), call.args.begin()))
      return RawOutput{reply.out, reply.err, reply.code};
  }
  std::string said = "no scripted answer for: gh";
  for (const std::string& w : call.args) said += " " + w;
  return RawOutput{"", said + "\n", 1};
}

}  // namespace qmr::testing
