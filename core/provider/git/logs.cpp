#include "core/provider/git/logs.h"

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/githash.h"
#include "core/parallel.h"
#include "core/text.h"

namespace qmr {
namespace {

constexpr std::string_view kLogPrefix = "refs/qmr/log/";

std::optional<std::string> log_actor_of(std::string_view ref) {
  if (ref.substr(0, kLogPrefix.size()) != kLogPrefix) return std::nullopt;
  auto id = split_actor_id(ref.substr(kLogPrefix.size()));
  if (!id) return std::nullopt;
  return std::move(*id);
}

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

// What the read frees (git's answers, each log's events once gathered) stays resident in
// the allocator's heap until handed back, and a large board's peak would hold it too.
void give_back_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// ---- The walk of a log's history -------------------------------------------------------

// The walk's commits and git's objects as the git port reads them.
using sys::RawChange;
using sys::WalkedCommit;

struct Walk {
  std::vector<std::string> order;  // chunk names in the order commits added them
  std::optional<uint32_t> last;    // the last chunk's number
  ChunkVersions versions;
};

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

// The lines of one chunk as events, or the first bad line.
std::optional<LogError> read_lines(const std::shared_ptr<const EventLog>& log,
                                   const std::string& file, std::string_view content,
                                   std::vector<LoggedEvent>& out) {
  const std::string& ref = log->ref;
  uint64_t number = 0;
  while (!content.empty()) {
    std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    ++number;
    if (!text::is_valid_utf8(line))
      return LogError::bad_line(ref, file,
                                "not text \u2014 " + std::to_string(line.size()) +
                                    " bytes that are not UTF-8",
                                "", number);
    if (text::is_blank(line))
      return LogError::bad_line(ref, file, "an empty line is not an event", "", number);
    if (auto plain = parse_plain_head(line)) {
      out.emplace_back(*plain, line, log);
      continue;
    }
    auto event = parse_event(line);
    if (!event) {
      std::u32string chars = text::decode(line);
      std::string detail = chars.size() > 200 ? text::encode(std::u32string_view(chars).substr(0, 200)) + "\u2026"
                                              : std::string(line);
      return LogError::bad_line(ref, file, event.error(), detail, number);
    }
    out.emplace_back(std::move(*event), line, log);
  }
  return std::nullopt;
}

// ---- Objects in bulk -------------------------------------------------------------------

// A blob's bytes inside the git answer that holds them.
struct Blob {
  std::string_view bytes;
  std::shared_ptr<const std::string> owner;
};
using BlobMap = std::unordered_map<std::string, Blob>;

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
      if (c < '0' || c > '7' || mode > 0777777) return std::nullopt;
      mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    std::size_t nul = raw.find('\0', space + 1);
    if (nul == std::string_view::npos || nul == space + 1 || raw.size() - nul - 1 < hash_bytes)
      return std::nullopt;
    std::string_view name = raw.substr(space + 1, nul - space - 1);
    std::string_view hash = raw.substr(nul + 1, hash_bytes);
    raw.remove_prefix(nul + 1 + hash_bytes);

    unsigned canon;
    std::string type = "blob";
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

// Reads `ids` with one `cat-file --batch`; every blob found goes into `blobs`.
Result<Unit, LogError> fetch_blobs(const sys::Git& git, const std::vector<std::string>& ids,
                                   BlobMap& blobs) {
  if (ids.empty()) return Unit{};
  auto batch = logged(git.read_object_batch(ids));
  if (!batch) return err(std::move(batch.error()));
  take_blobs(*batch, blobs);
  return Unit{};
}

// fetch_blobs as one read of `reader`.
Result<Unit, LogError> fetch_blobs(sys::ObjectReader& reader, const std::vector<std::string>& ids,
                                   BlobMap& blobs) {
  if (ids.empty()) return Unit{};
  auto batch = logged(reader.read(ids));
  if (!batch) return err(std::move(batch.error()));
  take_blobs(*batch, blobs);
  return Unit{};
}

// Every version of a chunk begins with the one before it; read with one run.
Result<Unit, LogError> growth_check(const sys::Git& git, const std::string& ref,
                                    const ChunkVersions& versions) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& [name, list] : versions) {
    if (list.size() < 2) continue;
    for (const std::string& id : list)
      if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) return Unit{};
  auto fetched = logged(git.read_object_batch(ids));
  if (!fetched) return err(std::move(fetched.error()));
  std::unordered_map<std::string_view, std::string_view> content;
  for (const auto& object : fetched->objects)
    if (object && object->type == "blob") content.emplace(object->id, object->content);
  for (const std::string& id : ids) {
    if (!content.count(id))
      return err(LogError::git(id + " is named by this log's commits and is not in the repository"));
  }
  for (const auto& [name, list] : versions) {
    if (list.size() < 2) continue;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      std::string_view older = content[list[i]], newer = content[list[i + 1]];
      if (older.size() > newer.size() || newer.substr(0, older.size()) != older)
        return err(LogError::rewritten(ref, "'" + name + "' was rewritten rather than added to \u2014 " +
                                                list[i] + " is not the beginning of " + list[i + 1]));
    }
  }
  return Unit{};
}

// Type and size of objects, as `cat-file --batch-check` gives them.
using ObjectSizes = std::unordered_map<std::string, std::pair<std::string, uint64_t>>;

std::optional<ObjectSizes> object_sizes(const sys::Git& git, const std::vector<std::string>& ids) {
  ObjectSizes sizes;
  if (ids.empty()) return sizes;
  auto infos = git.object_infos(ids);
  if (!infos) return std::nullopt;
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
    if (previous > newest.size()) return false;
    std::string_view prefix = newest.substr(0, previous);
    if (i + 1 == list.size() ? prefix.size() != newest.size()
                             : git_blob_id(prefix, id_digits) != list[i])
      return false;
  }
  return true;
}

// ---- One log alone ---------------------------------------------------------------------

struct OneLog {
  std::vector<LoggedEvent> events;
  std::optional<std::string> notice;
  ReadLog read;
};

// The lines read_lines finds in a chunk that reads.
uint64_t line_count(std::string_view content) {
  auto feeds = static_cast<uint64_t>(std::count(content.begin(), content.end(), '\n'));
  return feeds + (!content.empty() && content.back() != '\n' ? 1 : 0);
}

ReadLog read_log_of(const std::string& ref, const std::string& tip,
                    const std::vector<TreeEntry>& matched, const std::vector<Blob>& contents) {
  ReadLog log{ref, tip, {}};
  for (std::size_t i = 0; i < matched.size() && i < contents.size(); ++i)
    log.chunks.push_back(ReadChunk{matched[i].name, matched[i].object, line_count(contents[i].bytes)});
  return log;
}

// Chunk contents in `matched` order as events. The events' lines view the contents, whose
// git answers their log keeps.
Result<std::vector<LoggedEvent>, LogError> events_of(const std::string& ref,
                                                     const std::optional<std::string>& actor,
                                                     const std::vector<TreeEntry>& matched,
                                                     const std::vector<Blob>& contents) {
  std::vector<LoggedEvent> events;
  std::size_t lines = 0;
  EventLog held{ref, actor, {}};
  for (const Blob& content : contents) {
    lines += static_cast<std::size_t>(std::count(content.bytes.begin(), content.bytes.end(), '\n')) + 1;
    if (std::find(held.bytes.begin(), held.bytes.end(), content.owner) == held.bytes.end())
      held.bytes.push_back(content.owner);
  }
  events.reserve(lines);
  auto log = std::make_shared<const EventLog>(std::move(held));
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (auto bad = read_lines(log, matched[i].name, contents[i].bytes, events)) return err(std::move(*bad));
  }
  return events;
}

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

Result<OneLog, LogError> verify_one(const sys::Git& git, TipsStore& tips, const std::string& ref) {
  const std::string& dir = git.folder();
  std::optional<std::string> actor = log_actor_of(ref);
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
  auto events = events_of(ref, actor, *matched, *contents);
  if (!events) return err(std::move(events.error()));
  result.events = std::move(*events);
  result.read = read_log_of(ref, tip, *matched, *contents);
  return result;
}

// ---- Histories proven by their tree ids ------------------------------------------------
//
// A log as qmr writes it holds nothing but chunk files, and each commit adds a chunk after
// the last or grows the last by whole lines. Such a history is proven without git diffing
// every commit's trees or reading any older version: going back from the tip, the parent's
// tree id must be the id of this tree with the last chunk a line shorter (a prefix of its
// newest content, so it grew) or with the last chunk not there yet. Every tree and version
// of the history is then known by its id. A log of any other shape, or a candidate that
// does not match, is left to the walk that diffs each commit's trees.

// Where one entry of a raw tree begins and where its object id begins.
struct RawEntry {
  std::size_t start = 0;
  std::size_t id = 0;
};

// The entries of a raw tree in which every entry is a chunk file of mode 100644, their
// numbers rising in tree order; none for any other tree.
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
    if (!n || (last && *n <= *last)) return std::nullopt;
    last = n;
    entries.push_back(RawEntry{at, nul + 1});
    at = nul + 1 + id_bytes;
  }
  return entries;
}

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

std::optional<Prefixes> line_prefixes(std::string_view content, std::size_t id_digits) {
  Prefixes out;
  if (content.empty()) return out;
  bool ends_in_feed = content.back() == '\n';
  out.sizes.push_back(0);
  for (std::size_t nl = content.find('\n'); nl != std::string_view::npos; nl = content.find('\n', nl + 1)) {
    std::size_t size = ends_in_feed ? nl + 1 : nl;
    if (size > 0 && size < content.size()) out.sizes.push_back(size);
  }
  auto ids = git_prefix_blob_ids(content, out.sizes, id_digits);
  if (!ids || ids->size() != out.sizes.size() * (id_digits / 2)) return std::nullopt;
  out.ids = std::move(*ids);
  return out;
}

// Appends the raw bytes of `hex`, an object id of `bytes` bytes in lowercase hex digits;
// false (and `out` as it was) for anything else.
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
    bad |= high | low;
    out[from + i] = static_cast<char>(high << 4 | low);
  }
  if (bad < 0) out.resize(from);
  return bad >= 0;
}

std::string raw_id(std::string_view hex) {
  std::string raw;
  append_raw_id(raw, hex, hex.size() / 2);
  return raw;
}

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
  if (!at || !tree_is(raw.size(), at->tree)) return false;
  std::size_t chunks = entries.size();
  // The last chunk's candidates for its version before the present one: prefixes[0, below).
  std::size_t below = chunks ? prefixes[chunks - 1]->size() : 0;
  // While only the last chunk's versions change, the tree keeps its size and every byte
  // before that chunk's id, which ends it: those are hashed once for all its versions.
  std::optional<Sha1ObjectStart> before_last;
  for (std::size_t steps = 0; steps <= commits.size(); ++steps) {
    if (at->parents == 0) return true;
    if (at->parents > 1) return false;
    std::optional<TreeCommits::Commit> parent = commits.find(at->parent);
    if (!parent) return false;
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
      before_last.reset();
      --chunks;
      below = chunks ? prefixes[chunks - 1]->size() : 0;
      continue;
    }
    bool matched = false;
    for (std::size_t tries = 0; below > 1 && tries < 15 && !matched; ++tries) {
      --below;
      matched = shorter(below - 1);
    }
    if (!matched) return false;
    --below;
  }
  return false;
}

// ---- All logs together -----------------------------------------------------------------

// The commits of the histories from `revisions`, listed by one git run. A commit two
// revisions reach is listed once.
Result<TreeCommits, sys::GitError> list_commit_trees(const sys::Git& git, const std::vector<std::string>& revisions) {
  const std::size_t id_digits = revisions.front().size();
  // Records go into blocks of a fixed size, each filled once: a string grown by doubling
  // copied and faulted in the whole table again at every step.
  const std::size_t record = 3 * (id_digits / 2) + 1;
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

struct ListedLog {
  std::string ref;         // trimmed
  std::string listed_tip;  // from the listing; empty when the listing gave none
  bool as_listed = true;   // the trimmed name is the name as listed
};

struct LogWork {
  const ListedLog* listed = nullptr;
  std::optional<std::string> actor;
  std::optional<Verified> remembered;
  bool alone = false;  // verified by itself instead
  std::size_t tip_request = 0, tree_request = 0, remembered_request = SIZE_MAX;
  bool remembered_is_commit = false;
  std::vector<TreeEntry> tree;
  bool tree_not_text = false;
  // A log read for the first time whose tip tree holds only chunks: its raw tree, for the
  // proof by tree ids, and whether that proof held.
  std::string tree_raw;
  std::optional<std::vector<RawEntry>> chunk_tree;
  bool proven = false;
  Walk walk;
  std::optional<std::string> notice;
  std::optional<LogError> error;
  std::vector<TreeEntry> matched;          // the tree's chunks in history order
  std::vector<Blob> contents;              // and their bytes
  std::vector<LoggedEvent> events;
};

LogsRead verify_listed(const sys::Git& git, TipsStore& tips, const std::vector<ListedLog>& listed,
                       const BlobMap* known = nullptr) {
  const std::string& dir = git.folder();
  std::vector<LogWork> work(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    LogWork& w = work[i];
    w.listed = &listed[i];
    w.actor = log_actor_of(listed[i].ref);
    w.remembered = tips.load(dir, listed[i].ref);
    const std::string& tip = listed[i].listed_tip;
    w.alone = !listed[i].as_listed || !full_object_id(tip) ||
              (w.remembered && w.remembered->tip != tip && !full_object_id(w.remembered->tip));
  }
  auto unsettled = [&](const std::vector<LogWork*>& logs) {
    for (LogWork* w : logs) w->alone = true;
  };
  auto joint = [&]() {
    std::vector<LogWork*> logs;
    for (LogWork& w : work)
      if (!w.alone && !w.error) logs.push_back(&w);
    return logs;
  };

  // The commits of every log read for the first time are listed while the tips and trees
  // are read: the listing needs nothing but the tips.
  std::future<Result<TreeCommits, sys::GitError>> commit_walk;
  {
    std::vector<std::string> revisions;
    std::set<std::string> asked;
    for (LogWork* w : joint())
      if (!w->remembered && asked.insert(w->listed->listed_tip).second) revisions.push_back(w->listed->listed_tip);
    if (!revisions.empty())
      commit_walk = std::async(std::launch::async | std::launch::deferred,
                               [&git, revisions = std::move(revisions)] { return list_commit_trees(git, revisions); });
  }

  // Each tip's commit and tree, the remembered tip when it is not the present one, and
  // the chunks of a log whose tip has not moved, all in one read; the chunks the trees
  // name are read by the same git.
  const std::unique_ptr<sys::ObjectReader> reader = git.object_reader();
  BlobMap blobs = known ? *known : BlobMap{};
  {
    std::vector<LogWork*> logs = joint();
    std::vector<std::string> requests;
    for (LogWork* w : logs) {
      const std::string& tip = w->listed->listed_tip;
      w->tip_request = requests.size();
      requests.push_back(tip);
      w->tree_request = requests.size();
      requests.push_back(tip + "^{tree}");
      if (w->remembered && w->remembered->tip != tip) {
        w->remembered_request = requests.size();
        requests.push_back(w->remembered->tip);
      } else if (w->remembered) {
        for (const std::string& name : w->remembered->order) requests.push_back(tip + ":" + name);
      }
    }
    std::optional<sys::ObjectBatch> batch;
    if (!requests.empty()) {
      auto out = reader->read(requests);
      if (out) batch = std::move(*out);
    }
    const auto* objects = batch ? &batch->objects : nullptr;
    if (!objects) {
      unsettled(logs);
    } else {
      for (LogWork* w : logs) {
        const auto& commit = (*objects)[w->tip_request];
        const auto& tree = (*objects)[w->tree_request];
        if (!commit || commit->type != "commit" || !tree || tree->type != "tree") {
          w->alone = true;
          continue;
        }
        auto entries = parse_tree(tree->content, w->listed->listed_tip.size() / 2, w->tree_not_text);
        if (!entries) {
          w->alone = true;
          continue;
        }
        w->tree = std::move(*entries);
        if (!w->remembered) {
          w->chunk_tree = chunk_only_tree(tree->content, w->listed->listed_tip.size() / 2);
          if (w->chunk_tree) w->tree_raw = tree->content;
        }
        if (w->remembered_request != SIZE_MAX) {
          const auto& old = (*objects)[w->remembered_request];
          // A tag or tree there would need git's own answer.
          if (old && old->type != "commit") w->alone = true;
          w->remembered_is_commit = old.has_value();
        }
      }
      for (const auto& object : *objects)
        if (object && object->type == "blob") blobs[object->id] = Blob{object->content, object->bytes};
    }
  }

  // The chunks the tips' trees name are read while the history is walked: reading them is
  // the largest part of a cold read, and nothing needs them before the growth check.
  // Then, for the logs read for the first time, every shorter version each chunk can have
  // had is hashed while git still walks their commits. Their lines are read after the proof,
  // once the walk's listing is let go: the two held at once are a large read's peak.
  BlobMap prefetched;
  bool prefetch_done = false;
  std::thread prefetch;
  std::unordered_map<std::string, std::optional<Prefixes>> tables;
  bool tables_done = false;
  {
    std::vector<std::string> ids;
    std::unordered_set<std::string> asked;
    std::vector<const std::string*> table_ids;
    for (LogWork* w : joint()) {
      for (const TreeEntry& e : w->tree) {
        if (e.type == "blob" && chunk_number(e.name) && !blobs.count(e.object) && asked.insert(e.object).second)
          ids.push_back(e.object);
        if (w->chunk_tree && tables.emplace(e.object, std::nullopt).second) table_ids.push_back(&e.object);
      }
    }
    if (!ids.empty() || !table_ids.empty()) {
      auto fetch = [&reader, &prefetched, &prefetch_done, &blobs, &tables, &tables_done,
                    ids = std::move(ids), table_ids = std::move(table_ids)] {
        try {
          prefetch_done = static_cast<bool>(fetch_blobs(*reader, ids, prefetched));
          if (!prefetch_done) return;
          auto content_of = [&](const std::string& id) -> const Blob* {
            const BlobMap& from = prefetched.count(id) ? prefetched : blobs;
            auto found = from.find(id);
            if (found == from.end()) return nullptr;
            return &found->second;
          };
          uint64_t work = 0;
          std::vector<std::pair<const std::string*, std::string_view>> chunks;
          for (const std::string* id : table_ids) {
            const Blob* content = content_of(*id);
            if (!content) continue;
            std::string_view bytes = content->bytes;
            chunks.emplace_back(id, bytes);
            work += bytes.size() * (static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1) / 2;
          }
          run_all(chunks.size(), work, [&](std::size_t i) {
            const auto& [id, content] = chunks[i];
            tables.at(*id) = line_prefixes(content, id->size());
          });
          tables_done = true;
        } catch (const std::exception&) {
          prefetched.clear();  // the chunks are asked for again below
          prefetch_done = tables_done = false;
        }
      };
      try {
        prefetch = std::thread(fetch);
      } catch (const std::system_error&) {
        fetch();
      }
    }
  }

  // The logs read for the first time, proven by their tree ids where they can be.
  {
    std::vector<LogWork*> fast;
    for (LogWork* w : joint())
      if (w->chunk_tree) fast.push_back(w);
    if (!fast.empty() && commit_walk.valid()) {
      auto out = commit_walk.get();
      if (prefetch.joinable()) prefetch.join();
      if (out && tables_done) {
        const uint64_t work = out->listed_bytes() * 16;
        const TreeCommits& commits = *out;
        std::vector<char> proven(fast.size(), 0);
        run_all(fast.size(), work, [&](std::size_t i) {
          LogWork* w = fast[i];
          std::vector<const Prefixes*> prefixes;
          for (const TreeEntry& e : w->tree) {
            auto found = tables.find(e.object);
            if (found == tables.end() || !found->second) return;
            prefixes.push_back(&*found->second);
          }
          proven[i] = proven_by_tree_ids(w->listed->listed_tip, w->tree_raw, *w->chunk_tree, prefixes,
                                         w->listed->listed_tip.size(), commits);
        });
        for (std::size_t i = 0; i < fast.size(); ++i) {
          if (!proven[i]) continue;
          LogWork* w = fast[i];
          w->proven = true;
          for (const TreeEntry& e : w->tree) w->walk.order.push_back(e.name);
          if (!w->tree.empty()) {
            w->walk.last = chunk_number(w->tree.back().name);
            w->walk.versions[w->tree.back().name] = {w->tree.back().object};
          }
        }
      }
    }
  }

  // One walk over every other log whose tip moved, each stopping at its remembered tip.
  {
    std::vector<LogWork*> logs;
    for (LogWork* w : joint()) {
      if (w->proven) continue;
      if (w->remembered && w->remembered->tip == w->listed->listed_tip) {
        w->walk = walk_from(*w->remembered);
      } else {
        logs.push_back(w);
      }
    }
    if (!logs.empty()) {
      std::vector<std::string> revisions;
      std::set<std::string> asked;
      for (LogWork* w : logs) {
        if (asked.insert(w->listed->listed_tip).second) revisions.push_back(w->listed->listed_tip);
        if (w->remembered_is_commit && asked.insert("^" + w->remembered->tip).second)
          revisions.push_back("^" + w->remembered->tip);
      }
      auto walked = git.walk(revisions);
      if (!walked) {
        unsettled(logs);
      } else {
        std::vector<WalkedCommit> commits = std::move(*walked);
        std::unordered_map<std::string_view, const WalkedCommit*> by_id;
        for (const WalkedCommit& c : commits) by_id.emplace(c.id, &c);
        for (LogWork* w : logs) {
          std::string stop = w->remembered_is_commit ? w->remembered->tip : std::string();
          std::vector<const WalkedCommit*> chain;
          std::string at = w->listed->listed_tip;
          bool reached_memory = false, settled = true;
          while (true) {
            if (!stop.empty() && at == stop) {
              reached_memory = true;
              break;
            }
            auto found = by_id.find(at);
            // A commit hidden by another log's stop, a merge, or parents that never end
            // (grafts can make them): git must answer.
            if (found == by_id.end() || found->second->parents.size() > 1 || chain.size() > commits.size()) {
              settled = false;
              break;
            }
            chain.push_back(found->second);
            if (found->second->parents.empty()) break;
            at = found->second->parents.front();
          }
          if (!settled) {
            w->alone = true;
            continue;
          }
          if (reached_memory) {
            w->walk = walk_from(*w->remembered);
          } else if (w->remembered) {
            w->notice = replaced_notice(w->listed->ref, w->remembered->tip);
          }
          for (auto c = chain.rbegin(); c != chain.rend() && !w->error; ++c)
            w->error = apply_commit(w->walk, w->listed->ref, **c);
        }
      }
    }
  }

  // Sizes of every version of a grown chunk, then the newest versions and every chunk to
  // read that is not at hand yet, each in one run for all logs.
  std::optional<ObjectSizes> sizes;
  {
    std::vector<std::string> ids;
    std::unordered_set<std::string> asked;
    for (LogWork* w : joint()) {
      for (const auto& [name, list] : w->walk.versions)
        if (list.size() > 1)
          for (const std::string& id : list)
            if (asked.insert(id).second) ids.push_back(id);
    }
    sizes = object_sizes(git, ids);
  }
  if (prefetch.joinable()) prefetch.join();
  if (prefetch_done) blobs.merge(prefetched);
  {
    std::vector<std::string> missing;
    std::unordered_set<std::string> asked;
    std::vector<LogWork*> needing;
    auto want = [&](const std::string& id, bool& needs) {
      if (blobs.count(id)) return;
      needs = true;
      if (asked.insert(id).second) missing.push_back(id);
    };
    for (LogWork* w : joint()) {
      bool needs = false;
      for (const auto& [name, list] : w->walk.versions)
        if (list.size() > 1) want(list.back(), needs);
      for (const TreeEntry& e : w->tree)
        if (std::find(w->walk.order.begin(), w->walk.order.end(), e.name) != w->walk.order.end())
          want(e.object, needs);
      if (needs) needing.push_back(w);
    }
    if (!fetch_blobs(*reader, missing, blobs)) unsettled(needing);
  }

  // Every grown chunk of every log checked by its ids, all at once.
  std::unordered_set<const LogWork*> grown_by_ids;
  if (sizes) {
    std::vector<std::pair<const LogWork*, const std::vector<std::string>*>> chunks;
    uint64_t work = 0;
    for (LogWork* w : joint()) {
      grown_by_ids.insert(w);
      for (const auto& [name, list] : w->walk.versions) {
        if (list.size() < 2) continue;
        chunks.emplace_back(w, &list);
        for (const std::string& id : list)
          if (auto found = sizes->find(id); found != sizes->end()) work += found->second.second;
      }
    }
    std::vector<char> ok(chunks.size(), 0);
    run_all(chunks.size(), work, [&](std::size_t i) {
      ok[i] = chunk_grows_by_ids(*chunks[i].second, *sizes, blobs, chunks[i].first->listed->listed_tip.size());
    });
    for (std::size_t i = 0; i < chunks.size(); ++i)
      if (!ok[i]) grown_by_ids.erase(chunks[i].first);
  }

  // Log by log: growth, the memory, the tree against the history; then the lines of all.
  std::vector<LogWork*> parsed;
  uint64_t parse_bytes = 0;
  for (LogWork* w : joint()) {
    const std::string& ref = w->listed->ref;
    const std::string& tip = w->listed->listed_tip;
    if (!grown_by_ids.count(w)) {
      auto grown = growth_check(git, ref, w->walk.versions);
      if (!grown) {
        w->error = std::move(grown.error());
        continue;
      }
    }
    Verified entry = entry_of(tip, w->walk);
    if (w->tree_not_text) {
      w->error = LogError::name_not_text(tip);
      continue;
    }
    entry.notice = kept_notice(w->notice, w->remembered);
    w->notice = entry.notice;
    if (entry != w->remembered) tips.save(dir, ref, entry);
    auto matched = match_tree(ref, w->walk.order, w->tree);
    if (!matched) {
      w->error = std::move(matched.error());
      continue;
    }
    std::vector<Blob> contents;
    for (const TreeEntry& e : *matched) {
      auto found = blobs.find(e.object);
      if (found == blobs.end()) {
        w->error = LogError::git(e.name + " is in the log's tree but not in the repository");
        break;
      }
      contents.push_back(found->second);
      parse_bytes += found->second.bytes.size();
    }
    if (w->error) continue;
    w->matched = std::move(*matched);
    w->contents = std::move(contents);
    parsed.push_back(w);
  }
  run_all(parsed.size(), parse_bytes, [&](std::size_t i) {
    LogWork* w = parsed[i];
    auto events = events_of(w->listed->ref, w->actor, w->matched, w->contents);
    if (!events) {
      w->error = std::move(events.error());
    } else {
      w->events = std::move(*events);
    }
  });

  give_back_freed_memory();
  LogsRead read;
  std::size_t total = 0;
  for (const LogWork& w : work) total += w.events.size();
  read.events.reserve(total);
  for (LogWork& w : work) {
    if (w.alone) {
      auto one = verify_one(git, tips, w.listed->ref);
      if (!one) {
        read.unreadable.push_back(std::move(one.error()));
        continue;
      }
      w.events = std::move(one->events);
      w.notice = std::move(one->notice);
      read.logs.push_back(std::move(one->read));
    } else if (w.error) {
      read.unreadable.push_back(std::move(*w.error));
      continue;
    } else {
      read.logs.push_back(read_log_of(w.listed->ref, w.listed->listed_tip, w.matched, w.contents));
    }
    for (LoggedEvent& e : w.events) read.events.push_back(std::move(e));
    // A large board would be held twice: a log's list is often under the size the
    // allocator hands back by itself, so a large one's pages are given back at once.
    const bool large = w.events.capacity() * sizeof(LoggedEvent) >= (256u << 10);
    std::vector<LoggedEvent>().swap(w.events);
    if (large) give_back_freed_memory();
    if (w.notice) read.replaced.push_back(std::move(*w.notice));
  }
  give_back_freed_memory();
  return read;
}

// ---- A log read on from a verified read of it ------------------------------------------

// The tree and the parents a commit object names; none when it does not read as one.
struct CommitHead {
  std::string tree;
  std::vector<std::string> parents;
};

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
      if (!growth_check(git, ref, walk->versions)) return std::nullopt;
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

namespace {

// Log refs out of a `for-each-ref --format=%(objectname) %(refname)` listing.
std::vector<ListedLog> listed_logs(std::string_view listing) {
  std::vector<ListedLog> logs;
  for (std::string_view line : text::split_lines(listing)) {
    std::size_t space = line.find(' ');
    std::string_view object = space == std::string_view::npos ? std::string_view() : line.substr(0, space);
    std::string_view name = space == std::string_view::npos ? line : line.substr(space + 1);
    if (name.substr(0, kLogPrefix.size()) != kLogPrefix) continue;
    std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) continue;
    logs.push_back(ListedLog{std::string(trimmed), std::string(object), trimmed == name});
  }
  return logs;
}

}  // namespace

const std::string& LoggedEvent::log_ref() const {
  static const EventLog kNone;
  return (log ? *log : kNone).ref;
}

const std::optional<std::string>& LoggedEvent::log_actor() const {
  static const EventLog kNone;
  return (log ? *log : kNone).actor;
}

std::shared_ptr<const void> LoggedEvent::line_keeper() const {
  if (held_ || !log || line.empty()) return nullptr;
  std::less_equal<const char*> not_after;
  for (const auto& bytes : log->bytes) {
    if (!bytes) continue;
    const char* begin = bytes->data();
    if (not_after(begin, line.data()) && not_after(line.data() + line.size(), begin + bytes->size()))
      return log;
  }
  return nullptr;
}

LoggedEvent::LoggedEvent(const PlainHead& head, std::string_view line, std::shared_ptr<const EventLog> log)
    : line(line), log(std::move(log)), counter_(head.counter), kind_(head.kind), has_task_(head.has_task) {
  if (line.size() > UINT16_MAX) {
    // parse_event reads a plain line to the same members, its body included.
    auto whole = parse_event(line);
    held_ = std::make_shared<const Event>(whole ? std::move(*whole) : parse_plain_event(line).value_or(Event{}));
    return;
  }
  auto place = [](const LineSpan& s) {
    return ShortSpan{static_cast<uint16_t>(s.at), static_cast<uint16_t>(s.size)};
  };
  id_ = place(head.id);
  kind_text_ = place(head.kind_text);
  task_ = place(head.task);
  actor_ = place(head.actor);
  at_ = place(head.at);
}

LoggedEvent::LoggedEvent(Event event, std::string_view line, std::shared_ptr<const EventLog> log)
    : line(line), log(std::move(log)), held_(std::make_shared<const Event>(std::move(event))) {}

std::optional<std::string_view> LoggedEvent::task() const {
  if (held_) return held_->task ? std::optional<std::string_view>(*held_->task) : std::nullopt;
  return has_task_ ? std::optional<std::string_view>(task_.in(line)) : std::nullopt;
}

Event whole_event(const LoggedEvent& e) {
  if (const Event* held = e.held()) return *held;
  if (auto read = parse_event(e.line)) return std::move(*read);
  return parse_plain_event(e.line).value_or(Event{});
}

std::vector<std::pair<uint32_t, TreeEntry>> chunk_files(const std::vector<TreeEntry>& entries) {
  std::vector<std::pair<uint32_t, TreeEntry>> chunks;
  for (const TreeEntry& e : entries) {
    if (e.type != "blob") continue;
    if (auto n = chunk_number(e.name)) chunks.emplace_back(*n, e);
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return chunks;
}

Result<Unit, LogError> check_chunk_growth(const sys::Git& git, const std::string& ref,
                                          const ChunkVersions& versions) {
  return growth_check(git, ref, versions);
}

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

Result<LogsRead, LogError> verify_logs(const sys::Git& git, TipsStore& tips) {
  auto listing = logged(git.list_refs("%(objectname) %(refname)", "refs/qmr/log/"));
  if (!listing) return err(std::move(listing.error()));
  return verify_listed(git, tips, listed_logs(*listing));
}

Result<LogsRead, LogError> verify_logs_one_by_one(const sys::Git& git, TipsStore& tips) {
  auto listing = logged(git.list_refs("%(refname)", "refs/qmr/log/"));
  if (!listing) return err(std::move(listing.error()));
  LogsRead read;
  for (std::string_view line : text::split_lines(*listing)) {
    std::string ref(text::trim(line));
    if (ref.empty()) continue;
    auto one = verify_one(git, tips, ref);
    if (!one) {
      read.unreadable.push_back(std::move(one.error()));
      continue;
    }
    for (LoggedEvent& e : one->events) read.events.push_back(std::move(e));
    if (one->notice) read.replaced.push_back(std::move(*one->notice));
  }
  return read;
}

Result<std::string, LogError> list_board_refs(const sys::Git& git) {
  return logged(git.list_refs("%(objectname) %(refname)", "refs/qmr/"));
}

Result<std::shared_ptr<const LogsRead>, LogError> read_listed_logs(const sys::Git& git,
                                                                   TipsStore& tips,
                                                                   LogsCache& cache,
                                                                   const std::string& listing) {
  if (cache.logs && cache.listing == listing) return cache.logs;
  auto read = std::make_shared<const LogsRead>(verify_listed(git, tips, listed_logs(listing)));
  cache.listing = listing;
  cache.logs = read;
  return std::shared_ptr<const LogsRead>(read);
}

LogsRead verify_listing(const sys::Git& git, TipsStore& tips, const std::string& listing,
                        std::unordered_map<std::string, std::string> known) {
  BlobMap blobs;
  for (auto& [id, content] : known) {
    auto owner = std::make_shared<const std::string>(std::move(content));
    blobs.emplace(id, Blob{*owner, owner});
  }
  return verify_listed(git, tips, listed_logs(listing), &blobs);
}

Result<std::vector<LoggedEvent>, LogError> chunk_events(
    const std::string& ref, const std::vector<std::string>& names,
    const std::shared_ptr<const std::string>& bytes, const std::vector<std::string_view>& chunks) {
  std::vector<TreeEntry> entries;
  for (const std::string& name : names) entries.push_back(TreeEntry{"100644", "blob", "", name});
  std::vector<Blob> contents;
  for (std::string_view chunk : chunks) contents.push_back(Blob{chunk, bytes});
  return events_of(ref, log_actor_of(ref), entries, contents);
}

Result<std::shared_ptr<const LogsRead>, LogError> read_logs(const sys::Git& git, TipsStore& tips,
                                                            LogsCache& cache) {
  auto listing = list_board_refs(git);
  if (!listing) return err(std::move(listing.error()));
  return read_listed_logs(git, tips, cache, *listing);
}

}  // namespace qmr
