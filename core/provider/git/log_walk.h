#pragma once
// The proof of a log's history commit by commit: each commit only adds a chunk after the
// last or grows the last one, and the tree holds exactly the chunks its commits added.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/git/logs.h"

namespace qmr::log_read {

using sys::RawChange;
using sys::WalkedCommit;

// A history walked so far.
struct Walk {
  std::vector<std::string> order;  // chunk names in the order commits added them
  std::optional<uint32_t> last;    // the last chunk's number
  ChunkVersions versions;
};

// The state a walk continues from when the remembered tip is in the log's past.
Walk walk_from(const Verified& remembered);

// One commit of the walk: only ever a new chunk after the last, or the last chunk grown.
std::optional<LogError> apply_commit(Walk& walk, const std::string& ref, const WalkedCommit& c);

// The tips memory's entry for a log walked up to `tip`.
Verified entry_of(const std::string& tip, const Walk& walk);

// The tree against the history: every chunk the commits added is there, and nothing
// named like a chunk is there that no commit added. Answers the chunks to read, in order.
Result<std::vector<TreeEntry>, LogError> match_tree(const std::string& ref,
                                                    const std::vector<std::string>& order,
                                                    const std::vector<TreeEntry>& entries);

// The notice of a log that no longer continues the history remembered for it.
std::string replaced_notice(std::string_view ref, std::string_view remembered_tip);

// The notice a read tells and remembers: the one it found now, else the one an earlier
// read found and no listing has shown yet.
std::optional<std::string> kept_notice(const std::optional<std::string>& found,
                                       const std::optional<Verified>& remembered);

// The tree and the parents a commit object names; none when it does not read as one.
struct CommitHead {
  std::string tree;
  std::vector<std::string> parents;
};
std::optional<CommitHead> commit_head(std::string_view raw);

// The raw changes git's walk reports between two trees that both hold nothing but chunk
// files of mode 100644 (chunk_only_tree): with one mode throughout there are no type
// changes, and nothing below the top to recurse into. In path order, as git lists them.
std::vector<RawChange> chunk_tree_changes(const std::vector<TreeEntry>& older,
                                          const std::vector<TreeEntry>& newer,
                                          std::size_t id_digits);

}  // namespace qmr::log_read
