#pragma once
// `qmr upload <repo>`: puts a project's current branch online at origin, but only as a
// fast-forward, only when every commit not yet online changes nothing but files named
// AGENTS.md or CLAUDE.md, and never asking for a password.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/coded.h"
#include "core/record.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr {

enum class UploadResult { Uploaded, NoRemote, NoBranch, BranchNotOnline, UpToDate, OtherChanges, Diverged };

// "uploaded", "no-remote", "no-branch", "branch-not-online", "up-to-date", "other-changes",
// "diverged".
std::string_view upload_code(UploadResult r);

struct UploadOutcome {
  UploadResult result = UploadResult::NoBranch;
  std::optional<std::string> branch;  // none only for NoBranch
};

// The --json answer: the result's code and the branch.
struct UploadAnswer {
  std::string result;
  std::optional<std::string> branch;
  static constexpr std::string_view kName = "UploadAnswer";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("result", record::Need::Required, s.result);
    f("branch", record::Need::Default, s.branch);
  }
};

// Every git run of an upload: git's repository-locating variables removed, and nothing
// that could stop to ask for a password.
EnvChanges upload_env();

// The engine, on a git port whose runs have upload_env(); the refusal is always
// "upload-failed".
Result<UploadOutcome, Refusal> upload_team_files(const sys::Git& git);

// Whether the commits O..L change only files named AGENTS.md or CLAUDE.md (and at least
// one of them), each by a single-parent commit, as plain files.
Result<bool, Refusal> check_unpushed_commits(const sys::Git& git, const std::string& online,
                                             const std::string& local);

// The object id that an ls-remote listing gives for exactly `ref`.
std::optional<std::string> online_commit_of(std::string_view ls_remote, std::string_view ref);

Result<bool, Refusal> has_commit_object(const sys::Git& git, const std::string& id);

// The one line of the --json answer, line feed included.
std::string upload_json(const UploadOutcome& outcome);
void write_upload_json(const UploadOutcome& outcome);

Refusal upload_failed(std::string reason);

}  // namespace qmr
