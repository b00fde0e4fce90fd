#pragma once
// Histories proven by their tree ids.
//
// A log as qmr writes it holds nothing but chunk files, and each commit adds a chunk after
// the last or grows the last by whole lines. Such a history is proven without git diffing
// every commit's trees or reading any older version: going back from the tip, the parent's
// tree id must be the id of this tree with the last chunk a line shorter (a prefix of its
// newest content, so it grew) or with the last chunk not there yet. Every tree and version
// of the history is then known by its id. A log of any other shape, or a candidate that
// does not match, is left to the walk that diffs each commit's trees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/git/logs.h"

namespace qmr::log_read {

// Where one entry of a raw tree begins and where its object id begins.
struct RawEntry {
  std::size_t start = 0;
  std::size_t id = 0;
};

// The entries of a raw tree in which every entry is a chunk file of mode 100644, their
// numbers rising in tree order; none for any other tree.
std::optional<std::vector<RawEntry>> chunk_only_tree(std::string_view raw, std::size_t id_bytes);

// The versions a chunk can have had on its way to `content` when lines were added whole,
// in the line-ending style of `content`: sizes ascending, and their raw object ids one
// after another.
struct Prefixes {
  std::vector<std::size_t> sizes;
  std::string ids;
  std::size_t size() const { return sizes.size(); }
  std::string_view id(std::size_t i) const {
    std::size_t bytes = ids.size() / sizes.size();
    return std::string_view(ids).substr(i * bytes, bytes);
  }
};
std::optional<Prefixes> line_prefixes(std::string_view content, std::size_t id_digits);

// Appends the raw bytes of `hex`, an object id of `bytes` bytes in lowercase hex digits;
// false (and `out` as it was) for anything else.
bool append_raw_id(std::string& out, std::string_view hex, std::size_t bytes);

// The commits of `rev-list --format='%H %T %P'` listings as raw ids in one table sorted
// by commit id: at 100,000 commits a third of the listings, which are not kept, and no
// hash table beside it. A line whose ids do not read leaves its commit out, and with it
// every history through that commit (the walk that diffs each commit then reads it).
class TreeCommits {
 public:
  struct Commit {
    std::string_view tree;    // raw
    std::string_view parent;  // raw; the first parent, empty for none
    std::size_t parents = 0;
  };

  // One line of a listing as a record at the end of `records`: per commit its id, its
  // tree's, its first parent's (zeros for none) and the number of parents. Lines are read
  // as git gives them, so that no listing is ever held whole.
  static void add_record(std::string& records, std::string_view line, std::size_t id_bytes) {
    // The commit, its tree and its parents, split at blanks.
    const std::size_t from = records.size();
    std::size_t fields = 0;
    bool read = true;
    while (read) {
      std::size_t begin = line.find_first_not_of(' ');
      if (begin == std::string_view::npos) break;
      line.remove_prefix(begin);
      std::string_view field = line.substr(0, line.find(' '));
      line.remove_prefix(field.size());
      if (fields < 3) read = append_raw_id(records, field, id_bytes);
      ++fields;
    }
    if (!read || fields < 2) {
      records.resize(from);
      return;
    }
    if (fields == 2) records.append(id_bytes, '\0');
    records += static_cast<char>(std::min<std::size_t>(fields - 2, 255));
  }

  // `blocks` are each listing's records, in the listings' order.
  TreeCommits(std::vector<std::string> blocks, std::size_t id_digits, uint64_t listed_bytes)
      : id_bytes_(id_digits / 2), record_(3 * id_bytes_ + 1), blocks_(std::move(blocks)),
        listed_bytes_(listed_bytes) {
    std::size_t records = 0;
    for (const std::string& block : blocks_) {
      starts_.push_back(static_cast<uint32_t>(records));
      records += block.size() / record_;
    }
    order_.resize(records);
    for (std::size_t i = 0; i < order_.size(); ++i)
      order_[i] = Key{leading(id(static_cast<uint32_t>(i))), static_cast<uint32_t>(i)};
    std::sort(order_.begin(), order_.end(), [&](const Key& a, const Key& b) {
      if (a.leading != b.leading) return a.leading < b.leading;
      if (int c = id(a.record).compare(id(b.record))) return c < 0;
      return a.record < b.record;
    });
  }

  // The first line's commit of that id.
  std::optional<Commit> find(std::string_view raw) const {
    if (raw.size() != id_bytes_) return std::nullopt;
    const uint64_t want = leading(raw);
    auto at = std::lower_bound(order_.begin(), order_.end(), raw, [&](const Key& k, std::string_view id_of) {
      if (k.leading != want) return k.leading < want;
      return id(k.record) < id_of;
    });
    if (at == order_.end() || id(at->record) != raw) return std::nullopt;
    std::string_view row = this->row(at->record);
    Commit c{row.substr(id_bytes_, id_bytes_), {}, static_cast<unsigned char>(row.back())};
    if (c.parents > 0) c.parent = row.substr(2 * id_bytes_, id_bytes_);
    return c;
  }
  std::size_t size() const { return order_.size(); }
  // The listings' size, which the proof's work is reckoned from.
  uint64_t listed_bytes() const { return listed_bytes_; }

 private:
  // A record by its id's first eight bytes, which nearly always tell two ids apart.
  struct Key {
    uint64_t leading;
    uint32_t record;
  };
  static uint64_t leading(std::string_view id) {
    uint64_t n = 0;
    for (std::size_t i = 0; i < 8 && i < id.size(); ++i) n = n << 8 | static_cast<unsigned char>(id[i]);
    return n;
  }
  std::string_view row(uint32_t r) const {
    std::size_t b = starts_.size() - 1;
    while (r < starts_[b]) --b;
    return std::string_view(blocks_[b]).substr((r - starts_[b]) * std::size_t{record_}, record_);
  }
  std::string_view id(uint32_t r) const { return row(r).substr(0, id_bytes_); }
  std::size_t id_bytes_;
  std::size_t record_;
  std::vector<std::string> blocks_;  // per commit: its id, its tree's, its first parent's, the number of parents
  std::vector<uint32_t> starts_;     // the first record of each block
  uint64_t listed_bytes_ = 0;
  std::vector<Key> order_;  // the records by commit id, the first line's first among equal ids
};

// Whether the history of `tip` down to its root is proven to be one that only ever added
// chunks after the last and grew the last by lines. `raw` is the tip's tree, `entries` its
// chunks (chunk_only_tree) and `prefixes` the line_prefixes of each chunk's content there.
bool proven_by_tree_ids(std::string_view tip, std::string raw, const std::vector<RawEntry>& entries,
                        const std::vector<const Prefixes*>& prefixes, std::size_t id_digits,
                        const TreeCommits& commits);

// The commits of the histories from `revisions`, listed by one git run. A commit two
// revisions reach is listed once.
Result<TreeCommits, sys::GitError> list_commit_trees(const sys::Git& git, const std::vector<std::string>& revisions);

}  // namespace qmr::log_read
