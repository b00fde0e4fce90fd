#include "core/provider/git/log_walk.h"

#include <algorithm>
#include <map>

namespace qmr::log_read {

std::string replaced_notice(std::string_view ref, std::string_view remembered_tip) {
  return std::string(ref) + " no longer continues the history that checked out here (it stood at " +
         std::string(remembered_tip) +
         " and that commit is not in this ref's past any more) \u2014 what it holds now may be "
         "missing events, or be another log entirely";
}

// The notice a read tells and remembers: the one it found now, else the one an earlier
// read found and no listing has shown yet.
std::optional<std::string> kept_notice(const std::optional<std::string>& found,
                                       const std::optional<Verified>& remembered) {
  if (found) return found;
  if (remembered) return remembered->notice;
  return std::nullopt;
}

// The state a walk continues from when the remembered tip is in the log's past.
Walk walk_from(const Verified& remembered) {
  Walk walk;
  walk.order = remembered.order;
  if (!walk.order.empty()) {
    walk.last = chunk_number(walk.order.back());
    if (remembered.last_version) walk.versions[walk.order.back()] = {*remembered.last_version};
  }
  return walk;
}

// One commit of the walk: only ever a new chunk after the last, or the last chunk grown.
std::optional<LogError> apply_commit(Walk& walk, const std::string& ref, const WalkedCommit& c) {
  if (c.parents.size() >= 2)
    return LogError::rewritten(ref, "commit " + c.id +
                                        " is a merge, and git reports no file changes for one, so "
                                        "a log that merged cannot be checked at all");
  for (const RawChange& change : c.changes) {
    std::optional<uint32_t> n = chunk_number(change.path);
    if (!n) continue;
    std::vector<std::string>& versions = walk.versions[change.path];
    if (change.status == "A") {
      if (!versions.empty() || (walk.last && *n <= *walk.last))
        return LogError::rewritten(ref, "commit " + c.id + " adds '" + change.path +
                                            "', which does not come after every chunk already in "
                                            "this log");
      walk.order.push_back(change.path);
      versions.push_back(change.new_object);
      walk.last = n;
    } else if (change.status == "M") {
      if (!walk.last || *n != *walk.last || versions.empty() || versions.back() != change.old_object)
        return LogError::rewritten(
            ref, "commit " + c.id + " changes '" + change.path + "', which is not this log's last chunk");
      versions.push_back(change.new_object);
    } else {
      return LogError::rewritten(
          ref, "commit " + c.id + " does '" + change.status + "' to '" + change.path + "'");
    }
  }
  return std::nullopt;
}

Verified entry_of(const std::string& tip, const Walk& walk) {
  Verified entry{tip, walk.order, std::nullopt, std::nullopt};
  if (!walk.order.empty()) {
    auto found = walk.versions.find(walk.order.back());
    if (found != walk.versions.end() && !found->second.empty()) entry.last_version = found->second.back();
  }
  return entry;
}

// The tree against the history: every chunk the commits added is there, and nothing
// named like a chunk is there that no commit added. Answers the chunks to read, in order.
Result<std::vector<TreeEntry>, LogError> match_tree(const std::string& ref,
                                                    const std::vector<std::string>& order,
                                                    const std::vector<TreeEntry>& entries) {
  std::vector<TreeEntry> matched;
  for (const std::string& name : order) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const TreeEntry& e) { return e.name == name; });
    if (found == entries.end())
      return err(LogError::rewritten(ref, "'" + name + "' was added to this log and is not in it any more"));
    matched.push_back(*found);
  }
  for (const auto& [number, entry] : chunk_files(entries)) {
    if (std::find(order.begin(), order.end(), entry.name) == order.end())
      return err(LogError::rewritten(ref, "'" + entry.name + "' is in this log and no commit ever added it"));
  }
  return matched;
}

std::optional<CommitHead> commit_head(std::string_view raw) {
  CommitHead head;
  for (bool first = true;; first = false) {
    std::size_t nl = raw.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = raw.substr(0, nl);
    raw.remove_prefix(nl + 1);
    if (line.empty()) return head;
    if (first) {
      if (line.substr(0, 5) != "tree ") return std::nullopt;
      head.tree = line.substr(5);
    } else if (line.substr(0, 7) == "parent ") {
      head.parents.emplace_back(line.substr(7));
    }
  }
}

// The raw changes git's walk reports between two trees that both hold nothing but chunk
// files of mode 100644 (chunk_only_tree): with one mode throughout there are no type
// changes, and nothing below the top to recurse into. In path order, as git lists them.
std::vector<RawChange> chunk_tree_changes(const std::vector<TreeEntry>& older,
                                          const std::vector<TreeEntry>& newer,
                                          std::size_t id_digits) {
  std::map<std::string_view, std::pair<const TreeEntry*, const TreeEntry*>> paths;
  for (const TreeEntry& e : older) paths[e.name].first = &e;
  for (const TreeEntry& e : newer) paths[e.name].second = &e;
  const std::string none(id_digits, '0');
  std::vector<RawChange> changes;
  for (const auto& [name, pair] : paths) {
    const auto& [was, is] = pair;
    if (was && is && was->object != is->object)
      changes.push_back(RawChange{"M", was->object, is->object, std::string(name)});
    else if (!was)
      changes.push_back(RawChange{"A", none, is->object, std::string(name)});
    else if (!is)
      changes.push_back(RawChange{"D", was->object, none, std::string(name)});
  }
  return changes;
}


}  // namespace qmr::log_read
