#include "core/provider/git/logs.h"

// A read of the board's logs goes through these stages, each in a file of its own:
// - list: the refs under refs/qmr/log/ and their tips (here);
// - prove: each log's history shown to have only ever been appended to, by its tree ids
//   (tree_proof.h) or commit by commit (log_walk.h), every version of a grown chunk the
//   beginning of the next (log_objects.h);
// - parse: the proven chunks' lines as events (log_lines.h);
// - fold: the events into tasks (fold_pass.h), done by the board.
// Every log is read together with the others, in a fixed number of git runs; a log whose
// shape that joint read cannot settle is read alone (log_alone.h).
#include <algorithm>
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
#include "core/provider/git/log_alone.h"
#include "core/provider/git/log_lines.h"
#include "core/provider/git/log_objects.h"
#include "core/provider/git/log_walk.h"
#include "core/provider/git/tree_proof.h"
#include "core/text.h"

namespace qmr {
namespace {

using namespace log_read;

// What the read frees (git's answers, each log's events once gathered) stays resident in
// the allocator's heap until handed back, and a large board's peak would hold it too.
void give_back_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// ---- List ------------------------------------------------------------------------------

struct ListedLog {
  std::string ref;         // trimmed
  std::string listed_tip;  // from the listing; empty when the listing gave none
  bool as_listed = true;   // the trimmed name is the name as listed
};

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

// ---- Prove and parse, every log together -----------------------------------------------

// What the joint read learns of one log, stage by stage.
struct LogWork {
  const ListedLog* listed = nullptr;
  std::optional<Verified> remembered;
  bool alone = false;  // read by itself instead (log_alone.h)

  // The tip's commit and tree, as the first read of objects answered them.
  struct Tip {
    std::size_t commit_request = 0, tree_request = 0, remembered_request = SIZE_MAX;
    bool remembered_is_commit = false;
    std::vector<TreeEntry> tree;
    bool tree_not_text = false;
    // A log read for the first time whose tip tree holds only chunks: its raw tree, for
    // the proof by tree ids.
    std::string raw;
    std::optional<std::vector<RawEntry>> chunk_tree;
  } tip;

  // The history as proven: by the tree ids, else by the walk.
  bool proven = false;
  Walk walk;
  std::optional<std::string> notice;

  // What the log yields: an error, or its chunks, their bytes and their events.
  std::optional<LogError> error;
  std::vector<TreeEntry> matched;  // the tree's chunks in history order
  std::vector<Blob> contents;
  std::vector<LoggedEvent> events;
};

// The chunks the tips' trees name, read on a thread of their own while git walks the
// histories: reading them is the largest part of a cold read, and nothing needs them
// before the growth check. Then, for the logs read for the first time, every shorter
// version each chunk can have had is hashed while git still lists their commits.
class ChunkReading {
 public:
  ~ChunkReading() { wait(); }

  // Reads `ids` through `reader`, then makes the table of each of `table_ids`, from the
  // chunks read or from `blobs`, which must not change until wait().
  void start(sys::ObjectReader& reader, const BlobMap& blobs, std::vector<std::string> ids,
             std::vector<const std::string*> table_ids) {
    for (const std::string* id : table_ids) tables_.emplace(*id, std::nullopt);
    auto run = [this, &reader, &blobs, ids = std::move(ids), table_ids = std::move(table_ids)] {
      try {
        read_done_ = static_cast<bool>(fetch_blobs(reader, ids, read_));
        if (read_done_) tables_done_ = make_tables(blobs, table_ids);
      } catch (const std::exception&) {
        read_.clear();  // the chunks are asked for again
        read_done_ = tables_done_ = false;
      }
    };
    try {
      thread_ = std::thread(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  // After wait(): the tables, when every one was made.
  const std::unordered_map<std::string, std::optional<Prefixes>>* tables() const {
    return tables_done_ ? &tables_ : nullptr;
  }
  // After wait(): the chunks read, handed over.
  void move_into(BlobMap& blobs) {
    if (read_done_) blobs.merge(read_);
  }

 private:
  bool make_tables(const BlobMap& blobs, const std::vector<const std::string*>& table_ids) {
    uint64_t work = 0;
    std::vector<std::pair<const std::string*, std::string_view>> chunks;
    for (const std::string* id : table_ids) {
      const BlobMap& from = read_.count(*id) ? read_ : blobs;
      auto found = from.find(*id);
      if (found == from.end()) continue;
      std::string_view bytes = found->second.bytes;
      chunks.emplace_back(id, bytes);
      work += bytes.size() * (static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1) / 2;
    }
    run_all(chunks.size(), work, [&](std::size_t i) {
      const auto& [id, content] = chunks[i];
      tables_.at(*id) = line_prefixes(content, id->size());
    });
    return true;
  }

  std::thread thread_;
  BlobMap read_;
  bool read_done_ = false;
  std::unordered_map<std::string, std::optional<Prefixes>> tables_;
  bool tables_done_ = false;
};

class JointRead {
 public:
  // Every log of `listed`, read together unless `each_alone`; the blobs of `known` taken
  // from there instead of from git.
  JointRead(const sys::Git& git, TipsStore& tips, const std::vector<ListedLog>& listed,
            const BlobMap* known, bool each_alone)
      : git_(git), tips_(tips), work_(listed.size()) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      LogWork& w = work_[i];
      w.listed = &listed[i];
      w.remembered = tips.load(git.folder(), listed[i].ref);
      const std::string& tip = listed[i].listed_tip;
      w.alone = each_alone || !listed[i].as_listed || !full_object_id(tip) ||
                (w.remembered && w.remembered->tip != tip && !full_object_id(w.remembered->tip));
    }
    if (known) blobs_ = *known;
  }

  LogsRead run() {
    start_commit_listing();
    reader_ = git_.object_reader();
    read_tips();
    start_chunk_reading();
    prove_by_tree_ids();
    walk_histories();
    read_versions_and_chunks();
    settle(grown_by_ids());
    parse();
    give_back_freed_memory();
    return gather();
  }

 private:
  // The logs still read together.
  std::vector<LogWork*> joint() {
    std::vector<LogWork*> logs;
    for (LogWork& w : work_)
      if (!w.alone && !w.error) logs.push_back(&w);
    return logs;
  }
  static void unsettled(const std::vector<LogWork*>& logs) {
    for (LogWork* w : logs) w->alone = true;
  }

  // The commits of every log read for the first time are listed while the tips and trees
  // are read: the listing needs nothing but the tips.
  void start_commit_listing() {
    std::vector<std::string> revisions;
    std::set<std::string> asked;
    for (LogWork* w : joint())
      if (!w->remembered && asked.insert(w->listed->listed_tip).second) revisions.push_back(w->listed->listed_tip);
    if (!revisions.empty())
      commit_listing_ = std::async(std::launch::async | std::launch::deferred,
                                   [&git = git_, revisions = std::move(revisions)] {
                                     return list_commit_trees(git, revisions);
                                   });
  }

  // Each tip's commit and tree, the remembered tip when it is not the present one, and
  // the chunks of a log whose tip has not moved, all in one read; the chunks the trees
  // name are read by the same git.
  void read_tips() {
    std::vector<LogWork*> logs = joint();
    std::vector<std::string> requests;
    for (LogWork* w : logs) {
      const std::string& tip = w->listed->listed_tip;
      w->tip.commit_request = requests.size();
      requests.push_back(tip);
      w->tip.tree_request = requests.size();
      requests.push_back(tip + "^{tree}");
      if (w->remembered && w->remembered->tip != tip) {
        w->tip.remembered_request = requests.size();
        requests.push_back(w->remembered->tip);
      } else if (w->remembered) {
        for (const std::string& name : w->remembered->order) requests.push_back(tip + ":" + name);
      }
    }
    std::optional<sys::ObjectBatch> batch;
    if (!requests.empty()) {
      auto out = reader_->read(requests);
      if (out) batch = std::move(*out);
    }
    if (!batch) return unsettled(logs);
    for (LogWork* w : logs) read_tip(*w, batch->objects);
    take_blobs(*batch, blobs_);
  }

  void read_tip(LogWork& w, const std::vector<std::optional<sys::ObjectBatch::Object>>& objects) {
    LogWork::Tip& t = w.tip;
    const auto& commit = objects[t.commit_request];
    const auto& tree = objects[t.tree_request];
    if (!commit || commit->type != "commit" || !tree || tree->type != "tree") {
      w.alone = true;
      return;
    }
    const std::size_t id_bytes = w.listed->listed_tip.size() / 2;
    auto entries = parse_tree(tree->content, id_bytes, t.tree_not_text);
    if (!entries) {
      w.alone = true;
      return;
    }
    t.tree = std::move(*entries);
    if (!w.remembered) {
      t.chunk_tree = chunk_only_tree(tree->content, id_bytes);
      if (t.chunk_tree) t.raw = tree->content;
    }
    if (t.remembered_request != SIZE_MAX) {
      const auto& old = objects[t.remembered_request];
      // A tag or tree there would need git's own answer.
      if (old && old->type != "commit") w.alone = true;
      t.remembered_is_commit = old.has_value();
    }
  }

  void start_chunk_reading() {
    std::vector<std::string> ids;
    std::unordered_set<std::string> asked, tabled;
    std::vector<const std::string*> table_ids;
    for (LogWork* w : joint()) {
      for (const TreeEntry& e : w->tip.tree) {
        if (e.type == "blob" && chunk_number(e.name) && !blobs_.count(e.object) && asked.insert(e.object).second)
          ids.push_back(e.object);
        if (w->tip.chunk_tree && tabled.insert(e.object).second) table_ids.push_back(&e.object);
      }
    }
    if (!ids.empty() || !table_ids.empty()) chunks_.start(*reader_, blobs_, std::move(ids), std::move(table_ids));
  }

  // The logs read for the first time, proven by their tree ids where they can be.
  void prove_by_tree_ids() {
    std::vector<LogWork*> fast;
    for (LogWork* w : joint())
      if (w->tip.chunk_tree) fast.push_back(w);
    if (fast.empty() || !commit_listing_.valid()) return;
    auto listed = commit_listing_.get();
    chunks_.wait();
    const auto* tables = chunks_.tables();
    if (!listed || !tables) return;
    const TreeCommits& commits = *listed;
    std::vector<char> proven(fast.size(), 0);
    run_all(fast.size(), commits.listed_bytes() * 16, [&](std::size_t i) {
      const LogWork& w = *fast[i];
      std::vector<const Prefixes*> prefixes;
      for (const TreeEntry& e : w.tip.tree) {
        auto found = tables->find(e.object);
        if (found == tables->end() || !found->second) return;
        prefixes.push_back(&*found->second);
      }
      proven[i] = proven_by_tree_ids(w.listed->listed_tip, w.tip.raw, *w.tip.chunk_tree, prefixes,
                                     w.listed->listed_tip.size(), commits);
    });
    for (std::size_t i = 0; i < fast.size(); ++i) {
      if (!proven[i]) continue;
      LogWork& w = *fast[i];
      w.proven = true;
      for (const TreeEntry& e : w.tip.tree) w.walk.order.push_back(e.name);
      if (!w.tip.tree.empty()) {
        w.walk.last = chunk_number(w.tip.tree.back().name);
        w.walk.versions[w.tip.tree.back().name] = {w.tip.tree.back().object};
      }
    }
  }

  // One walk over every other log whose tip moved, each stopping at its remembered tip.
  void walk_histories() {
    std::vector<LogWork*> logs;
    for (LogWork* w : joint()) {
      if (w->proven) continue;
      if (w->remembered && w->remembered->tip == w->listed->listed_tip) {
        w->walk = walk_from(*w->remembered);
      } else {
        logs.push_back(w);
      }
    }
    if (logs.empty()) return;
    std::vector<std::string> revisions;
    std::set<std::string> asked;
    for (LogWork* w : logs) {
      if (asked.insert(w->listed->listed_tip).second) revisions.push_back(w->listed->listed_tip);
      if (w->tip.remembered_is_commit && asked.insert("^" + w->remembered->tip).second)
        revisions.push_back("^" + w->remembered->tip);
    }
    auto walked = git_.walk(revisions);
    if (!walked) return unsettled(logs);
    const std::vector<WalkedCommit>& commits = *walked;
    std::unordered_map<std::string_view, const WalkedCommit*> by_id;
    for (const WalkedCommit& c : commits) by_id.emplace(c.id, &c);
    for (LogWork* w : logs) walk_one(*w, by_id, commits.size());
  }

  // A log's commits from its tip back to its remembered tip or its root, applied oldest
  // first; read alone when they do not lead there by single parents.
  static void walk_one(LogWork& w, const std::unordered_map<std::string_view, const WalkedCommit*>& by_id,
                       std::size_t walked) {
    std::string stop = w.tip.remembered_is_commit ? w.remembered->tip : std::string();
    std::vector<const WalkedCommit*> chain;
    std::string at = w.listed->listed_tip;
    bool reached_memory = false;
    while (true) {
      if (!stop.empty() && at == stop) {
        reached_memory = true;
        break;
      }
      auto found = by_id.find(at);
      // A commit hidden by another log's stop, a merge, or parents that never end
      // (grafts can make them): git must answer.
      if (found == by_id.end() || found->second->parents.size() > 1 || chain.size() > walked) {
        w.alone = true;
        return;
      }
      chain.push_back(found->second);
      if (found->second->parents.empty()) break;
      at = found->second->parents.front();
    }
    if (reached_memory) {
      w.walk = walk_from(*w.remembered);
    } else if (w.remembered) {
      w.notice = replaced_notice(w.listed->ref, w.remembered->tip);
    }
    for (auto c = chain.rbegin(); c != chain.rend() && !w.error; ++c)
      w.error = apply_commit(w.walk, w.listed->ref, **c);
  }

  // Sizes of every version of a grown chunk, then the newest versions and every chunk to
  // read that is not at hand yet, each in one run for all logs.
  void read_versions_and_chunks() {
    {
      std::vector<std::string> ids;
      std::unordered_set<std::string> asked;
      for (LogWork* w : joint()) {
        for (const auto& [name, list] : w->walk.versions)
          if (list.size() > 1)
            for (const std::string& id : list)
              if (asked.insert(id).second) ids.push_back(id);
      }
      sizes_ = object_sizes(git_, ids);
    }
    chunks_.wait();
    chunks_.move_into(blobs_);
    std::vector<std::string> missing;
    std::unordered_set<std::string> asked;
    std::vector<LogWork*> needing;
    auto want = [&](const std::string& id, bool& needs) {
      if (blobs_.count(id)) return;
      needs = true;
      if (asked.insert(id).second) missing.push_back(id);
    };
    for (LogWork* w : joint()) {
      bool needs = false;
      for (const auto& [name, list] : w->walk.versions)
        if (list.size() > 1) want(list.back(), needs);
      for (const TreeEntry& e : w->tip.tree)
        if (std::find(w->walk.order.begin(), w->walk.order.end(), e.name) != w->walk.order.end())
          want(e.object, needs);
      if (needs) needing.push_back(w);
    }
    if (!fetch_blobs(*reader_, missing, blobs_)) unsettled(needing);
  }

  // The logs whose every grown chunk is shown to have grown by its ids, all at once.
  std::unordered_set<const LogWork*> grown_by_ids() {
    std::unordered_set<const LogWork*> grown;
    if (!sizes_) return grown;
    std::vector<std::pair<const LogWork*, const std::vector<std::string>*>> chunks;
    uint64_t work = 0;
    for (LogWork* w : joint()) {
      grown.insert(w);
      for (const auto& [name, list] : w->walk.versions) {
        if (list.size() < 2) continue;
        chunks.emplace_back(w, &list);
        for (const std::string& id : list)
          if (auto found = sizes_->find(id); found != sizes_->end()) work += found->second.second;
      }
    }
    std::vector<char> ok(chunks.size(), 0);
    run_all(chunks.size(), work, [&](std::size_t i) {
      ok[i] = chunk_grows_by_ids(*chunks[i].second, *sizes_, blobs_, chunks[i].first->listed->listed_tip.size());
    });
    for (std::size_t i = 0; i < chunks.size(); ++i)
      if (!ok[i]) grown.erase(chunks[i].first);
    return grown;
  }

  // Log by log: growth, the memory, the tree against the history, the bytes to parse.
  void settle(const std::unordered_set<const LogWork*>& grown) {
    for (LogWork* w : joint()) {
      const std::string& ref = w->listed->ref;
      const std::string& tip = w->listed->listed_tip;
      if (!grown.count(w)) {
        if (auto checked = check_chunk_growth(git_, ref, w->walk.versions); !checked) {
          w->error = std::move(checked.error());
          continue;
        }
      }
      Verified entry = entry_of(tip, w->walk);
      if (w->tip.tree_not_text) {
        w->error = LogError::name_not_text(tip);
        continue;
      }
      entry.notice = kept_notice(w->notice, w->remembered);
      w->notice = entry.notice;
      if (entry != w->remembered) tips_.save(git_.folder(), ref, entry);
      auto matched = match_tree(ref, w->walk.order, w->tip.tree);
      if (!matched) {
        w->error = std::move(matched.error());
        continue;
      }
      std::vector<Blob> contents;
      for (const TreeEntry& e : *matched) {
        auto found = blobs_.find(e.object);
        if (found == blobs_.end()) {
          w->error = LogError::git(e.name + " is in the log's tree but not in the repository");
          break;
        }
        contents.push_back(found->second);
      }
      if (w->error) continue;
      w->matched = std::move(*matched);
      w->contents = std::move(contents);
    }
  }

  // The lines of every settled log, read after the proof, once the commit listing is let
  // go: the two held at once are a large read's peak.
  void parse() {
    std::vector<LogWork*> logs = joint();
    uint64_t bytes = 0;
    for (const LogWork* w : logs)
      for (const Blob& b : w->contents) bytes += b.bytes.size();
    run_all(logs.size(), bytes, [&](std::size_t i) {
      LogWork& w = *logs[i];
      auto events = events_of(w.listed->ref, w.matched, w.contents);
      if (!events) {
        w.error = std::move(events.error());
      } else {
        w.events = std::move(*events);
      }
    });
  }

  // Every log's events in listing order, a log read alone read now.
  LogsRead gather() {
    LogsRead read;
    std::size_t total = 0;
    for (const LogWork& w : work_) total += w.events.size();
    read.events.reserve(total);
    for (LogWork& w : work_) {
      if (w.alone) {
        auto one = verify_one(git_, tips_, w.listed->ref);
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

  const sys::Git& git_;
  TipsStore& tips_;
  std::vector<LogWork> work_;
  std::future<Result<TreeCommits, sys::GitError>> commit_listing_;
  std::unique_ptr<sys::ObjectReader> reader_;
  BlobMap blobs_;
  ChunkReading chunks_;
  std::optional<ObjectSizes> sizes_;
};

LogsRead verify_listed(const sys::Git& git, TipsStore& tips, const std::vector<ListedLog>& listed,
                       const BlobMap* known = nullptr, bool each_alone = false) {
  return JointRead(git, tips, listed, known, each_alone).run();
}

}  // namespace

Result<LogsRead, LogError> verify_logs(const sys::Git& git, TipsStore& tips) {
  auto listing = logged(git.list_refs("%(objectname) %(refname)", "refs/qmr/log/"));
  if (!listing) return err(std::move(listing.error()));
  return verify_listed(git, tips, listed_logs(*listing));
}

Result<LogsRead, LogError> verify_logs_one_by_one(const sys::Git& git, TipsStore& tips) {
  auto listing = logged(git.list_refs("%(objectname) %(refname)", "refs/qmr/log/"));
  if (!listing) return err(std::move(listing.error()));
  return verify_listed(git, tips, listed_logs(*listing), nullptr, true);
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

Result<std::shared_ptr<const LogsRead>, LogError> read_logs(const sys::Git& git, TipsStore& tips,
                                                            LogsCache& cache) {
  auto listing = list_board_refs(git);
  if (!listing) return err(std::move(listing.error()));
  return read_listed_logs(git, tips, cache, *listing);
}

}  // namespace qmr
