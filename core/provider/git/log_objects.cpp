/*
 * Turns git's raw answers into trees and blobs, and proves that a chunk only ever grew. Blobs are
 * views paired with the owner of their bytes, so a BlobMap keeps the answers it points into alive.
 * Growth can be shown in two ways: chunk_grows_by_ids hashes beginnings of the newest version
 * against the older ids, and check_chunk_growth reads the versions and compares their bytes.
 */
#include "core/provider/git/log_objects.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/githash.h"
#include "core/text.h"

namespace qmr {
namespace log_read {

// A raw tree object as `ls-tree` shows it: modes in git's canonical six-digit form, the
// type each mode stands for. `not_text` is set when a name is not UTF-8. None when the
// object is not a well-formed tree.
std::optional<std::vector<TreeEntry>> parse_tree(std::string_view raw, std::size_t hash_bytes,
                                                 bool& not_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<TreeEntry> entries;
  not_text = false;
  while (!raw.empty()) {
    std::size_t space = raw.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    unsigned mode = 0;
    for (char c : raw.substr(0, space)) {
      // The bound is tested before the next digit is added, so `mode` never passes 07777777 and
      // cannot overflow, however long the digits run.
      if (c < '0' || c > '7' || mode > 0777777) return std::nullopt;
      mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    std::size_t nul = raw.find('\0', space + 1);
    // An entry is the mode, a space, the name, a NUL and then `hash_bytes` raw bytes. The hash may
    // itself hold NULs or spaces, so its end is found by length and not by searching.
    if (nul == std::string_view::npos || nul == space + 1 || raw.size() - nul - 1 < hash_bytes)
      return std::nullopt;
    std::string_view name = raw.substr(space + 1, nul - space - 1);
    std::string_view hash = raw.substr(nul + 1, hash_bytes);
    // This moves only the view `raw`; `name` and `hash` still point at the same bytes.
    raw.remove_prefix(nul + 1 + hash_bytes);

    unsigned canon;
    std::string type = "blob";
    // Only the file type and the execute bits survive: 0100664 becomes 100644, 0100700 becomes
    // 100755, and a tree's 40000 is padded to 040000. A type that is not file, link or tree is
    // shown as a commit.
    switch (mode & 0170000) {
      case 0100000: canon = 0100000 | ((mode & 0111) ? 0755 : 0644); break;
      case 0120000: canon = 0120000; break;
      case 0040000: canon = 0040000; type = "tree"; break;
      default: canon = 0160000; type = "commit"; break;
    }
    char mode_text[16];
    std::snprintf(mode_text, sizeof mode_text, "%06o", canon);
    std::string object;
    for (unsigned char b : hash) {
      object += kHex[b >> 4];
      object += kHex[b & 15];
    }
    // Parsing goes on after such a name, so the caller must look at `not_text` as well as at the
    // result.
    if (!text::is_valid_utf8(name)) not_text = true;
    entries.push_back(TreeEntry{mode_text, type, object, std::string(name)});
  }
  return entries;
}

// Every blob of a batch into `blobs`.
void take_blobs(const sys::ObjectBatch& batch, BlobMap& blobs) {
  for (const auto& object : batch.objects) {
    if (object && object->type == "blob") blobs[object->id] = Blob{object->content, object->bytes};
  }
}

namespace {

// `ids` read by `read` (nothing asked when there are none); every blob found goes into
// `blobs`.
template <typename Read>
Result<Unit, LogError> fetch_with(const std::vector<std::string>& ids, BlobMap& blobs, const Read& read) {
  if (ids.empty()) return Unit{};
  auto batch = logged(read(ids));
  if (!batch) return err(std::move(batch.error()));
  // An id that was not found, or is no blob, is no error here: it is just absent from `blobs`, and
  // the caller has to look for it.
  take_blobs(*batch, blobs);
  return Unit{};
}

}  // namespace

Result<Unit, LogError> fetch_blobs(const sys::Git& git, const std::vector<std::string>& ids,
                                   BlobMap& blobs) {
  return fetch_with(ids, blobs, [&](const auto& asked) { return git.read_object_batch(asked); });
}

Result<Unit, LogError> fetch_blobs(sys::ObjectReader& reader, const std::vector<std::string>& ids,
                                   BlobMap& blobs) {
  return fetch_with(ids, blobs, [&](const auto& asked) { return reader.read(asked); });
}

std::optional<ObjectSizes> object_sizes(const sys::Git& git, const std::vector<std::string>& ids) {
  ObjectSizes sizes;
  if (ids.empty()) return sizes;
  auto infos = git.object_infos(ids);
  if (!infos) return std::nullopt;
  // The infos are matched to `ids` by position. An id without one is left out of the map, which
  // chunk_grows_by_ids takes as growth not shown.
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (const auto& info = (*infos)[i]) sizes[ids[i]] = {info->type, info->size};
  return sizes;
}

// The growth check of one chunk without reading its old versions: every version is a blob
// no larger than the next, and each is, by its id, the beginning of the newest one. False
// when that cannot be shown; then the versions themselves must be compared.
bool chunk_grows_by_ids(const std::vector<std::string>& list, const ObjectSizes& sizes,
                        const BlobMap& blobs, std::size_t id_digits) {
  if (list.size() < 2) return true;
  auto found_newest = blobs.find(list.back());
  if (found_newest == blobs.end()) return false;
  std::string_view newest = found_newest->second.bytes;
  uint64_t previous = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto found = sizes.find(list[i]);
    if (found == sizes.end() || found->second.first != "blob" || found->second.second < previous)
      return false;
    previous = found->second.second;
    // substr would quietly cut a size beyond the end down to what is there, so it is refused
    // first.
    if (previous > newest.size()) return false;
    std::string_view prefix = newest.substr(0, previous);
    // With versions of 10, 25 and 40 bytes, the first 10 and the first 25 bytes of the newest must
    // hash to the first two ids. The last version is the newest itself, found by its id, so only
    // its size is compared.
    if (i + 1 == list.size() ? prefix.size() != newest.size()
                             : git_blob_id(prefix, id_digits) != list[i])
      return false;
  }
  return true;
}

}  // namespace log_read

std::vector<std::pair<uint32_t, TreeEntry>> chunk_files(const std::vector<TreeEntry>& entries) {
  std::vector<std::pair<uint32_t, TreeEntry>> chunks;
  for (const TreeEntry& e : entries) {
    if (e.type != "blob") continue;
    if (auto n = chunk_number(e.name)) chunks.emplace_back(*n, e);
  }
  // Sorted by number and not by name; the stable sort keeps entries with equal numbers in the
  // order of the listing.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return chunks;
}

// Read with one run.
Result<Unit, LogError> check_chunk_growth(const sys::Git& git, const std::string& ref,
                                          const ChunkVersions& versions) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& [name, list] : versions) {
    // A chunk with a single version has nothing to be compared with, so its blob is not asked for.
    if (list.size() < 2) continue;
    for (const std::string& id : list)
      if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) return Unit{};
  auto fetched = logged(git.read_object_batch(ids));
  if (!fetched) return err(std::move(fetched.error()));
  // Keys and values are views into `fetched`, which must outlive this map.
  std::unordered_map<std::string_view, std::string_view> content;
  for (const auto& object : fetched->objects)
    if (object && object->type == "blob") content.emplace(object->id, object->content);
  // Every id is checked before any comparison. Otherwise content[] below would make an empty entry
  // for a missing older version, and empty bytes are the beginning of anything.
  for (const std::string& id : ids) {
    if (!content.count(id))
      return err(LogError::git(id + " is named by this log's commits and is not in the repository"));
  }
  for (const auto& [name, list] : versions) {
    if (list.size() < 2) continue;
    // Comparing neighbours is enough: if each version begins with the one before it, the newest
    // begins with all of them. Equal contents pass.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      std::string_view older = content[list[i]], newer = content[list[i + 1]];
      if (older.size() > newer.size() || newer.substr(0, older.size()) != older)
        return err(LogError::rewritten(ref, "'" + name + "' was rewritten rather than added to \u2014 " +
                                                list[i] + " is not the beginning of " + list[i + 1]));
    }
  }
  return Unit{};
}


}  // namespace qmr
