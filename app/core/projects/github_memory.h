#pragma once
// gh's refusals that follow only from what gh reads on this computer — its variables, its
// settings files and the repository's remotes — remembered while none of those changed: a
// person who never logged in to gh, or a project whose remotes name no GitHub host, gets
// gh's own answer, and gh (a heavy program) is not started for it again at every refresh.
// Anything else gh answers (a network failure, a pull request) is asked afresh each time.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/runner.h"

namespace qmr::app {

// What gh's answer depends on besides the repository, as one comparable text: the
// variables gh reads (tokens only as a keyed hash) and the state of its settings files.
std::string gh_inputs(const EnvReader& env);

// The state of a repository's settings file (its remotes), or none for a repository whose
// git folder is not a plain folder at `project/.git`.
std::optional<std::string> repository_stamp(const std::string& project);

struct GhOutcome {
  int code = 0;
  std::string out;
  std::string err;
};

class GithubMemory {
 public:
  // A remembered answer of `gh auth status` for these inputs.
  std::optional<GhOutcome> auth_status(const std::string& inputs) const;
  void saw_auth_status(const std::string& inputs, const GhOutcome& outcome);

  // A remembered refusal of `gh pr list` in a repository with this stamp.
  std::optional<GhOutcome> pull_requests(const std::string& inputs, const std::optional<std::string>& repo) const;
  void saw_pull_requests(const std::string& inputs, const std::optional<std::string>& repo, const GhOutcome& outcome);

 private:
  mutable std::mutex lock_;
  std::optional<std::pair<std::string, GhOutcome>> auth_;
  std::optional<std::pair<std::string, GhOutcome>> not_logged_in_;   // any repository
  std::map<std::string, std::pair<std::string, GhOutcome>> no_host_;  // by repository stamp
};

}  // namespace qmr::app
