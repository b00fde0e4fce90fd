#pragma once
// Small predicates over what reaches git, which several commands share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

// Whether a file name (one path component) looks like a file of secrets: .env and its
// kin, key and certificate stores, credentials files, terraform state.
bool looks_like_secret_file(std::string_view name);

// Whether a text from outside (AGENTS.md, an event log, the remote) may be handed to git
// as a branch name: git's rules for a ref name under refs/heads/, and not beginning with
// "-" (so that it can never read as an option) or "+" (a forced refspec).
bool valid_branch_name(std::string_view name);

// Whether a text from outside may be handed to git as a commit: 7 to 64 hex digits.
bool looks_like_commit_id(std::string_view text);

}  // namespace qmr
