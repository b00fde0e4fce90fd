/*
 * Proves a log's history by hashing guesses at each parent's tree and comparing ids.
 * chunk_only_tree gives the byte offsets of the entries in the tip's raw tree, line_prefixes the
 * ids each chunk could have had earlier, and list_commit_trees the table of commits.
 * proven_by_tree_ids takes all three and works backwards through its own copy of the tree until it
 * meets a commit with no parent. A false or nullopt answer means only that nothing was proven.
 */
#include "core/provider/git/tree_proof.h"

#include <algorithm>

#include "core/githash.h"

namespace qmr::log_read {

// Offsets, not copies, are returned, so they hold only for these same bytes. An empty tree gives
// an empty list, not nullopt.
std::optional<std::vector<RawEntry>> chunk_only_tree(std::string_view raw, std::size_t id_bytes) {
  static constexpr std::string_view kMode = "100644 ";
  std::vector<RawEntry> entries;
  std::optional<uint32_t> last;
  std::size_t at = 0;
  while (at < raw.size()) {
    if (raw.substr(at, kMode.size()) != kMode) return std::nullopt;
    std::size_t nul = raw.find('\0', at + kMode.size());
    if (nul == std::string_view::npos || raw.size() - nul - 1 < id_bytes) return std::nullopt;
    std::optional<uint32_t> n = chunk_number(raw.substr(at + kMode.size(), nul - at - kMode.size()));
    // The rise must be strict, so a repeated number is refused as well.
    if (!n || (last && *n <= *last)) return std::nullopt;
    last = n;
    entries.push_back(RawEntry{at, nul + 1});
    // The id is stepped over by its length, since raw id bytes may themselves be NUL.
    at = nul + 1 + id_bytes;
  }
  return entries;
}

std::optional<Prefixes> line_prefixes(std::string_view content, std::size_t id_digits) {
  Prefixes out;
  if (content.empty()) return out;
  bool ends_in_feed = content.back() == '\n';
  out.sizes.push_back(0);
  for (std::size_t nl = content.find('\n'); nl != std::string_view::npos; nl = content.find('\n', nl + 1)) {
    // The last feed decides the style: "a\nb\n" gives sizes 0 and 2, each keeping its feed, while
    // "a\nb" gives 0 and 1. The full size is left out, as that is the present version.
    std::size_t size = ends_in_feed ? nl + 1 : nl;
    if (size > 0 && size < content.size()) out.sizes.push_back(size);
  }
  auto ids = git_prefix_blob_ids(content, out.sizes, id_digits);
  // Prefixes::id finds an id by dividing evenly, so there must be exactly one per size.
  if (!ids || ids->size() != out.sizes.size() * (id_digits / 2)) return std::nullopt;
  out.ids = std::move(*ids);
  return out;
}

bool append_raw_id(std::string& out, std::string_view hex, std::size_t bytes) {
  static constexpr auto kDigit = [] {
    std::array<int8_t, 256> digit{};
    digit.fill(-1);
    for (int c = '0'; c <= '9'; ++c) digit[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) digit[c] = static_cast<int8_t>(c - 'a' + 10);
    return digit;
  }();
  if (hex.size() != 2 * bytes) return false;
  const std::size_t from = out.size();
  out.resize(from + bytes);
  int bad = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    int high = kDigit[static_cast<unsigned char>(hex[2 * i])];
    int low = kDigit[static_cast<unsigned char>(hex[2 * i + 1])];
    // A character that is no lowercase hex digit reads as -1, whose sign bit survives every later
    // OR; one test after the loop then covers the whole id.
    bad |= high | low;
    out[from + i] = static_cast<char>(high << 4 | low);
  }
  if (bad < 0) out.resize(from);
  return bad >= 0;
}

namespace {

// Hex that does not read gives an empty string, which callers notice by its length or by its
// failing to match.
std::string raw_id(std::string_view hex) {
  std::string raw;
  append_raw_id(raw, hex, hex.size() / 2);
  return raw;
}

}  // namespace

bool proven_by_tree_ids(std::string_view tip, std::string raw, const std::vector<RawEntry>& entries,
                        const std::vector<const Prefixes*>& prefixes, std::size_t id_digits,
                        const TreeCommits& commits) {
  const std::size_t id_bytes = id_digits / 2;
  // Whether the tree `raw` would be with only its first `size` bytes has the raw id `want`.
  auto tree_is = [&](std::size_t size, std::string_view want) {
    auto id = git_object_id("tree", std::string_view(raw).substr(0, size), id_digits);
    return id && raw_id(*id) == want;
  };
  std::string tip_id = raw_id(tip);
  if (tip_id.size() != id_bytes) return false;
  std::optional<TreeCommits::Commit> at = commits.find(tip_id);
  // The caller's bytes must hash to the tip's recorded tree, or the steps below would start from
  // the wrong place.
  if (!at || !tree_is(raw.size(), at->tree)) return false;
  std::size_t chunks = entries.size();
  // The last chunk's candidates for its version before the present one: prefixes[0, below).
  std::size_t below = chunks ? prefixes[chunks - 1]->size() : 0;
  // While only the last chunk's versions change, the tree keeps its size and every byte
  // before that chunk's id, which ends it: those are hashed once for all its versions.
  std::optional<Sha1ObjectStart> before_last;
  // A path without repeats meets its root within commits.size() steps, so the bound ends the loop
  // even if the table led in a circle.
  for (std::size_t steps = 0; steps <= commits.size(); ++steps) {
    if (at->parents == 0) return true;
    if (at->parents > 1) return false;
    std::optional<TreeCommits::Commit> parent = commits.find(at->parent);
    if (!parent) return false;
    // Both views point into the table held by `commits`, not into `at`, so they outlast the
    // assignment below.
    std::string_view want = parent->tree;
    std::string_view have = at->tree;
    at = parent;
    if (want == have) continue;
    if (chunks == 0) return false;
    const RawEntry& last = entries[chunks - 1];
    const Prefixes& versions = *prefixes[chunks - 1];
    const std::string present = raw.substr(last.id, id_bytes);
    auto shorter = [&](std::size_t candidate) {
      std::string_view version = versions.id(candidate);
      // This path leaves `raw` unchanged even on a match. The old id left there does no harm:
      // later candidates supply their own, and dropping the chunk cuts it off.
      if (id_digits == 40 && last.id + id_bytes == raw.size()) {
        if (!before_last) before_last.emplace("tree", raw.size(), std::string_view(raw).substr(0, last.id));
        auto id = before_last->id(version);
        return std::string_view(reinterpret_cast<const char*>(id.data()), id.size()) == want;
      }
      raw.replace(last.id, id_bytes, version.data(), version.size());
      if (tree_is(raw.size(), want)) return true;
      raw.replace(last.id, id_bytes, present);
      return false;
    };
    // One line less is what qmr's appends make; the chunk's first commit next; a few
    // lines at once last.
    if (below > 0 && shorter(below - 1)) {
      --below;
      continue;
    }
    if (tree_is(last.start, want)) {
      raw.resize(last.start);
      // The kept hash covers the tree's size and the bytes before the old last chunk's id, both of
      // which have now changed.
      before_last.reset();
      --chunks;
      below = chunks ? prefixes[chunks - 1]->size() : 0;
      continue;
    }
    bool matched = false;
    // Tries 2 to 16 lines less. With below at 10 and a parent three lines shorter, candidate 8
    // fails, 7 matches, and below ends at 7, leaving candidates 0 to 6.
    for (std::size_t tries = 0; below > 1 && tries < 15 && !matched; ++tries) {
      --below;
      matched = shorter(below - 1);
    }
    if (!matched) return false;
    --below;
  }
  return false;
}

Result<TreeCommits, sys::GitError> list_commit_trees(const sys::Git& git, const std::vector<std::string>& revisions) {
  // Needs at least one revision; the first one's length sets the id size for all.
  const std::size_t id_digits = revisions.front().size();
  // Records go into blocks of a fixed size, each filled once: a string grown by doubling
  // copied and faulted in the whole table again at every step.
  const std::size_t record = 3 * (id_digits / 2) + 1;
  // A whole number of records, so that none straddles two blocks: 40-digit ids make records of 61
  // bytes, 17189 to a block.
  const std::size_t per_block = std::max<std::size_t>(1, (std::size_t{1} << 20) / record) * record;
  std::vector<std::string> blocks;
  uint64_t listed_bytes = 0;
  auto listed = git.commit_trees(revisions, [&](std::string_view line) {
    if (blocks.empty() || blocks.back().size() + record > per_block) {
      blocks.emplace_back();
      blocks.back().reserve(per_block);
    }
    TreeCommits::add_record(blocks.back(), line, id_digits / 2);
    listed_bytes += line.size() + 1;
  });
  if (!listed) return err(std::move(listed.error()));
  return TreeCommits(std::move(blocks), id_digits, listed_bytes);
}

}  // namespace qmr::log_read
