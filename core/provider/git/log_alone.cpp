#include "core/provider/git/log_alone.h"

#include <unordered_set>

#include "core/provider/git/log_lines.h"
#include "core/provider/git/log_objects.h"
#include "core/provider/git/log_walk.h"

namespace qmr {
namespace log_read {
namespace {

// The content of each entry's object, in the given order.
Result<std::vector<Blob>, LogError> read_chunk_blobs(const sys::Git& git,
                                                     const std::vector<TreeEntry>& entries) {
  std::vector<Blob> contents;
  if (entries.empty()) return contents;
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> asked;
  for (const TreeEntry& e : entries)
    if (asked.insert(e.object).second) ids.push_back(e.object);
  BlobMap blobs;
  if (auto fetched = fetch_blobs(git, ids, blobs); !fetched) return err(std::move(fetched.error()));
  for (const TreeEntry& e : entries) {
    auto found = blobs.find(e.object);
    if (found == blobs.end())
      return err(LogError::git(e.name + " is in the log's tree but not in the repository"));
    contents.push_back(found->second);
  }
  return contents;
}

}  // namespace

Result<OneLog, LogError> verify_one(const sys::Git& git, TipsStore& tips, const std::string& ref) {
  const std::string& dir = git.folder();
  std::optional<Verified> remembered = tips.load(dir, ref);
  // Whatever git refuses here counts as no tip: the ref's tree is asked for then, and
  // git's refusal of that is the log's error.
  auto resolved = git.rev_parse(ref);
  if (!resolved && resolved.error().kind == sys::GitError::Kind::NotStarted)
    return err(log_error(resolved.error()));
  std::string tip = resolved && *resolved ? **resolved : std::string();
  bool has_tip = !tip.empty();

  OneLog result;
  Walk walk;
  Verified entry;
  if (has_tip) {
    auto present = logged(git.has_object(tip));
    if (!present) return err(std::move(present.error()));
    if (!*present) return err(missing_tip(git, tips, ref, tip));
    std::string range = tip;
    if (remembered) {
      auto ancestor = git.is_ancestor(remembered->tip, tip);
      if (ancestor && *ancestor) {
        walk = walk_from(*remembered);
        range = remembered->tip + ".." + tip;
      } else {
        result.notice = replaced_notice(ref, remembered->tip);
      }
    }
    auto commits = logged(git.walk({range}));
    if (!commits) return err(std::move(commits.error()));
    for (const WalkedCommit& commit : *commits) {
      if (auto bad = apply_commit(walk, ref, commit)) return err(std::move(*bad));
    }
    auto grown = check_chunk_growth(git, ref, walk.versions);
    if (!grown) return err(std::move(grown.error()));
    entry = entry_of(tip, walk);
  }
  auto entries = log_tree(git, has_tip ? tip : ref);
  if (!entries) return err(std::move(entries.error()));
  entry.notice = kept_notice(result.notice, remembered);
  result.notice = entry.notice;
  tips.save(dir, ref, entry);
  auto matched = match_tree(ref, walk.order, *entries);
  if (!matched) return err(std::move(matched.error()));
  auto contents = read_chunk_blobs(git, *matched);
  if (!contents) return err(std::move(contents.error()));
  auto events = events_of(ref, *matched, *contents);
  if (!events) return err(std::move(events.error()));
  result.events = std::move(*events);
  result.read = read_log_of(ref, tip, *matched, *contents);
  return result;
}

}  // namespace log_read

namespace {

// Whether a commit was made as the event log's own identity, as every log commit is.
bool log_commit(const sys::GitObject& o) {
  if (o.type != "commit") return false;
  const std::string author = "\nauthor " + std::string(kLogAuthorName) + " <" +
                             std::string(kLogAuthorEmail) + "> ";
  std::size_t headers_end = o.content.find("\n\n");
  std::size_t at = o.content.find(author);
  return at != std::string::npos && at < headers_end;
}

// The newest commit of a log that the repository still holds, given the last one verified
// here (which it holds). When gc removed the log's tip, the tip's parent was kept but no
// ref reaches it any more: among the commits nothing reaches, the log commit that continues
// the verified one furthest; else the verified one.
std::string last_held_commit(const sys::Git& git, const std::string& verified) {
  auto dangling = git.dangling_commits();
  if (!dangling || dangling->empty()) return verified;
  auto objects = git.read_objects(*dangling);
  if (!objects) return verified;
  std::string newest = verified;
  std::size_t furthest = 0;
  for (const auto& o : *objects) {
    if (!o || o->id == verified || !log_commit(*o)) continue;
    auto continues = git.is_ancestor(verified, o->id);
    if (!continues || !*continues) continue;
    std::size_t commits = 0;
    if (!git.commit_trees({"^" + verified, o->id}, [&](std::string_view) { ++commits; })) continue;
    if (commits > furthest || (commits == furthest && o->id < newest)) {
      newest = o->id;
      furthest = commits;
    }
  }
  return newest;
}

}  // namespace

LogError missing_tip(const sys::Git& git, const TipsStore& tips, const std::string& ref,
                     const std::string& missing) {
  std::string repair;
  if (auto remembered = tips.load(git.folder(), ref); remembered && remembered->tip != missing) {
    auto present = git.has_object(remembered->tip + "^{commit}");
    if (present && *present) repair = last_held_commit(git, remembered->tip);
  }
  return LogError::missing_tip(ref, missing, std::move(repair));
}

}  // namespace qmr
