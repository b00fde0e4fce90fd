#pragma once
// Committing exactly the one file `qmr init` wrote: nothing else that happens to be staged
// goes into the commit, a conflicted or half-added index entry is never overwritten, and a
// failed commit puts the entry back as it was. Also the coded outcomes of the two
// instruction-file lines init may add (the CLAUDE.md import line, the provider: line).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/claude_md_import.h"
#include "core/coded.h"
#include "core/init/run_report.h"
#include "core/result.h"
#include "core/sys/git.h"

namespace qmr {

inline constexpr std::string_view kAgentsMdCommitMessage = "Add AGENTS.md (qmr init)";

// What is wrong with a path's index entry.
struct IndexState {
  enum class Kind { Unmerged, IntentToAdd };
  Kind kind = Kind::Unmerged;
  std::string path;  // Unmerged
  friend bool operator==(const IndexState&, const IndexState&) = default;
};

struct CommitOutcome {
  enum class Kind { Committed, Ignored, IndexProblem, Failed };
  Kind kind = Kind::Failed;
  std::optional<std::string> branch;  // Committed: the branch HEAD is on; none when detached
  IndexState index;                   // IndexProblem
  std::string detail;                 // Failed: what git said (may be empty)
};

// Stages and commits `path` (relative to the repository's folder) alone, with the message.
CommitOutcome commit_exactly_one(const sys::Git& repo, const std::string& path, std::string_view message);

// Commits the root AGENTS.md and reports it. Answers whether it was committed (false: git
// ignores it here), or the refusal at the AGENTS.md step.
Result<bool, InitRefusal> commit_agents_md(InitOutput& output, const sys::Git& repo);

// Whether HEAD's top-level tree holds AGENTS.md, in any letter case.
bool agents_md_in_head(const sys::Git& repo);

// The branch HEAD is on, none when detached or unknown.
std::optional<std::string> current_branch(const sys::Git& repo);

std::string index_state_text(const IndexState& state);
// For the outcomes ignored, index problem and failed; empty for committed.
std::string commit_outcome_text(const CommitOutcome& outcome);

// What became of the import line after it was added to a CLAUDE.md.
struct LineCommitState {
  enum class Kind { Committed, NotCommitted, HadChanges, Untracked, StatusUnknown, CommitFailed };
  Kind kind = Kind::NotCommitted;
  std::string path;
  std::string line;
  std::string why;  // CommitFailed
};

LineCommitState line_commit_state(const ImportLineAdded& added);

RefusalCode import_line_outcome(const ImportLineError& problem);
RefusalCode line_added_outcome(const LineCommitState& state);
std::string line_outcome_text(const LineCommitState& state);

// Why a provider: line was not added to an existing AGENTS.md.
struct ProviderLineProblem {
  enum class Kind { IsLink, NamedAlready, NotRead, NotWritten };
  Kind kind = Kind::NamedAlready;
  std::string name;    // IsLink: the provider the line would name
  std::string reason;  // NotRead, NotWritten
};

RefusalCode provider_line_outcome(const ProviderLineProblem& problem);
std::string provider_line_error(const ProviderLineProblem& problem);

}  // namespace qmr
