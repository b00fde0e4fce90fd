// A log read on from a verified read of it: what one more event asks of git.
#include "core/provider/git/logs.h"

#include <algorithm>
#include <unordered_map>

#include "core/githash.h"
#include "core/provider/git/log_lines.h"
#include "core/provider/git/log_objects.h"
#include "core/provider/git/log_walk.h"
#include "core/provider/git/tree_proof.h"

namespace qmr {
namespace {

using namespace log_read;

// What follows the first `lines` lines of `content` when those lines, with or without the
// line feed after the last, are the blob `id`: what a chunk gained since it was that blob,
// which is then where it begins. None when that blob is no such beginning of it.
std::optional<std::string_view> past_lines(std::string_view content, uint64_t lines,
                                           const std::string& id) {
  std::size_t end = 0;
  for (uint64_t n = 0; n < lines; ++n) {
    std::size_t nl = content.find('\n', end);
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl + 1;
  }
  if (git_blob_id(content.substr(0, end), id.size()) == id) return content.substr(end);
  if (end > 0 && git_blob_id(content.substr(0, end - 1), id.size()) == id) return content.substr(end);
  return std::nullopt;
}

// The walk of the commits after the remembered tip, from the remembered state. When `tip`
// is one commit on from it and both trees hold only chunks, the commit's changes are taken
// from the two trees at hand; otherwise git walks them, and they must lead from `tip` back
// to the remembered tip by single parents. None when they do not, or git cannot answer;
// a commit the walk refuses is in `refused`.
std::optional<Walk> walk_on(const sys::Git& git, const std::string& ref, const Verified& remembered,
                            const std::string& tip, const sys::ObjectBatch::Object& commit,
                            const sys::ObjectBatch::Object& tree,
                            const std::optional<sys::ObjectBatch::Object>& old_tree,
                            std::optional<LogError>& refused) {
  Walk walk = walk_from(remembered);
  const std::size_t id_bytes = tip.size() / 2;
  auto head = commit_head(commit.content);
  if (head && head->tree == tree.id && head->parents.size() == 1 && head->parents[0] == remembered.tip &&
      old_tree && old_tree->type == "tree" && chunk_only_tree(old_tree->content, id_bytes) &&
      chunk_only_tree(tree.content, id_bytes)) {
    bool not_text = false;
    auto older = parse_tree(old_tree->content, id_bytes, not_text);
    auto newer = parse_tree(tree.content, id_bytes, not_text);
    if (older && newer) {
      refused = apply_commit(walk, ref, WalkedCommit{tip, {remembered.tip}, chunk_tree_changes(*older, *newer, tip.size())});
      return walk;
    }
  }
  auto walked = git.walk({tip, "^" + remembered.tip});
  if (!walked) return std::nullopt;
  std::unordered_map<std::string_view, const WalkedCommit*> by_id;
  for (const WalkedCommit& c : *walked) by_id.emplace(c.id, &c);
  std::vector<const WalkedCommit*> chain;
  for (std::string_view at = tip; at != remembered.tip;) {
    auto found = by_id.find(at);
    if (found == by_id.end() || found->second->parents.size() != 1 || chain.size() >= walked->size())
      return std::nullopt;
    chain.push_back(found->second);
    at = found->second->parents.front();
  }
  for (auto c = chain.rbegin(); c != chain.rend() && !refused; ++c) refused = apply_commit(walk, ref, **c);
  return walk;
}

}  // namespace

std::optional<GainedLog> read_gained(const sys::Git& git, TipsStore& tips, const ReadLog& before,
                                     const Verified& remembered, const std::string& tip) {
  const std::string& ref = before.ref;
  const std::string& old_tip = remembered.tip;
  if (before.tip != old_tip || remembered.notice || tip == old_tip || !full_object_id(tip) ||
      !full_object_id(old_tip) || tip.size() != old_tip.size())
    return std::nullopt;
  // The read's chunks are the entry's, the last at the entry's version.
  const std::size_t kept = before.chunks.size();
  if (kept != remembered.order.size()) return std::nullopt;
  for (std::size_t i = 0; i < kept; ++i)
    if (before.chunks[i].name != remembered.order[i]) return std::nullopt;
  if (kept ? remembered.last_version != before.chunks.back().object : remembered.last_version.has_value())
    return std::nullopt;

  // The tip's commit and tree, the remembered tip's tree and the last chunk as the tip
  // holds it, in one run: all that one more event asks of git.
  std::vector<std::string> requests{tip, tip + "^{tree}", old_tip + "^{tree}"};
  if (kept) requests.push_back(tip + ":" + before.chunks.back().name);
  auto batch = git.read_object_batch(requests);
  if (!batch || batch->objects.size() != requests.size()) return std::nullopt;
  const auto& objects = batch->objects;
  if (!objects[0] || objects[0]->type != "commit" || !objects[1] || objects[1]->type != "tree")
    return std::nullopt;
  bool not_text = false;
  auto entries = parse_tree(objects[1]->content, tip.size() / 2, not_text);
  if (!entries || not_text) return std::nullopt;

  std::optional<LogError> refused;
  auto walk = walk_on(git, ref, remembered, tip, *objects[0], *objects[1], objects[2], refused);
  if (!walk || refused) return std::nullopt;
  // A chunk's versions in the walk need reading only beyond one step of the last chunk
  // remembered, whose step is proven below by the content it grew to.
  for (const auto& [name, list] : walk->versions) {
    if (list.size() > 2 || (list.size() == 2 && (!kept || name != remembered.order.back()))) {
      if (!check_chunk_growth(git, ref, walk->versions)) return std::nullopt;
      break;
    }
  }
  auto matched = match_tree(ref, walk->order, *entries);
  if (!matched) return std::nullopt;

  // The chunks the memory holds are as they were, but for the last one's growth; only what
  // it gained and the chunks after it are read.
  GainedLog out;
  out.read = ReadLog{ref, tip, {}};
  std::size_t from = kept;
  for (std::size_t i = 0; i < kept; ++i) {
    if ((*matched)[i].object == before.chunks[i].object) {
      out.read.chunks.push_back(before.chunks[i]);
    } else if (i + 1 == kept) {
      from = i;
    } else {
      return std::nullopt;
    }
  }
  BlobMap blobs;
  if (kept && objects[3] && objects[3]->type == "blob")
    blobs.emplace(objects[3]->id, Blob{objects[3]->content, objects[3]->bytes});
  std::vector<std::string> wanted;
  for (std::size_t i = from; i < matched->size(); ++i)
    if (!blobs.count((*matched)[i].object)) wanted.push_back((*matched)[i].object);
  if (!fetch_blobs(git, wanted, blobs)) return std::nullopt;

  auto held = std::make_shared<EventLog>(EventLog{ref, log_actor_of(ref), {}});
  std::vector<std::pair<const TreeEntry*, std::string_view>> parts;
  for (std::size_t i = from; i < matched->size(); ++i) {
    const TreeEntry& e = (*matched)[i];
    auto found = blobs.find(e.object);
    if (found == blobs.end()) return std::nullopt;
    std::string_view content = found->second.bytes;
    std::string_view part = content;
    if (i < kept) {
      auto rest = past_lines(content, before.chunks[i].lines, before.chunks[i].object);
      if (!rest) return std::nullopt;
      part = *rest;
    }
    out.read.chunks.push_back(ReadChunk{e.name, e.object, line_count(content)});
    parts.emplace_back(&e, part);
    if (std::find(held->bytes.begin(), held->bytes.end(), found->second.owner) == held->bytes.end())
      held->bytes.push_back(found->second.owner);
  }
  std::shared_ptr<const EventLog> log = std::move(held);
  for (const auto& [entry, part] : parts)
    if (read_lines(log, entry->name, part, out.events)) return std::nullopt;
  for (const LoggedEvent& e : out.events) {
    out.lines += e.line;
    out.lines += '\n';
  }
  out.verified = entry_of(tip, *walk);
  tips.save(git.folder(), ref, out.verified);
  return out;
}

}  // namespace qmr
