/*
 * Models a git repository in maps, without running git: objects_ holds blobs, trees and commits
 * under their SHA-1 ids, refs_ the refs, and head_ a ref name or a commit id. Operations count
 * themselves through note, and those that touch the maps then take mutex_; helpers such as
 * resolve, find, peel, diff and select take no lock and need the caller to hold it. Objects are
 * built from the bottom up, because make_tree and commit_tree refuse parts that are not stored,
 * and the walks rely on that when they follow ids. Work tree and remote operations have nothing
 * behind them, so they answer empty or fail. The free functions at the end build test data through
 * a Git and report errors to gtest.
 */
#include "tests/support/memory_git.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "core/githash.h"

namespace qmr::testing {
namespace {

using sys::GitError;
using sys::TreeEntry;

GitError failed(std::string message) { return {GitError::Kind::Failed, std::move(message)}; }

GitError unknown_remote(const std::string& remote) {
  return failed("fatal: '" + remote + "' does not appear to be a git repository");
}

// Accepts lower-case digits only, the form in which ids are keyed in objects_. It judges the text
// alone; whether such an object is stored is for find to say.
bool full_id(std::string_view s) {
  return s.size() == 40 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Turns each pair of hex digits into one byte, so a 40-digit id becomes the 20 bytes a tree object
// holds: "0aff" gives the bytes 0x0a and 0xff.
std::string raw_id(const std::string& hex) {
  std::string raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return raw;
}

// git's order of tree entries: by name, a tree's name read as if it ended in "/".
std::string sort_key(const TreeEntry& e) { return e.type == "tree" ? e.name + "/" : e.name; }

// The type a tree entry's mode stands for, and the mode as ls-tree prints it.
std::optional<std::pair<std::string, std::string>> mode_of(const std::string& mode) {
  // Reads the mode as octal, so "40000" and "040000" are one value and both come back as "040000"
  // with type "tree". A mode other than the five listed, such as "100600", gives nullopt.
  unsigned value = 0;
  if (mode.empty()) return std::nullopt;
  for (char c : mode) {
    // The bound is tested before each multiplication, so a long run of digits can neither overflow
    // value nor outgrow text.
    if (c < '0' || c > '7' || value > 0777777) return std::nullopt;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  char text[16];
  std::snprintf(text, sizeof text, "%06o", value);
  switch (value) {
    case 0100644: case 0100755: case 0120000: return std::pair<std::string, std::string>{"blob", text};
    case 0040000: return std::pair<std::string, std::string>{"tree", text};
    case 0160000: return std::pair<std::string, std::string>{"commit", text};
    default: return std::nullopt;
  }
}

// Whether `name` matches a for-each-ref pattern given literally: the whole name, or its
// beginning up to a slash.
bool under(const std::string& name, const std::string& pattern) {
  if (name == pattern) return true;
  if (name.compare(0, pattern.size(), pattern) != 0) return false;
  // Here name begins with pattern and differs from it, so it is longer and the index is inside it.
  // "refs/heads" thus takes "refs/heads/main" but not "refs/headsman". The pattern must not be
  // empty, because of back(); list_refs refuses empty ones first.
  return pattern.back() == '/' || name[pattern.size()] == '/';
}

}  // namespace

// seconds is the time written into every commit, so a commit's id depends only on its tree,
// parents, message and identity, and a test gets the same ids on each run.
MemoryGit::MemoryGit(std::string folder, int64_t seconds)
    : folder_(std::move(folder)), seconds_(seconds) {}

// hook_ is set and read without mutex_, so install it before other threads start to write refs.
void MemoryGit::on_update_ref(RefHook hook) { hook_ = std::move(hook); }

void MemoryGit::set_config(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  config_[key] = value;
}

// Takes a full ref name such as "refs/heads/main", or a 40-digit id for a detached head. Nothing
// is checked here: a name with no entry in refs_ is a branch without commits, and the readers of
// head_ tell the two forms apart by their text.
void MemoryGit::set_head(std::string head) {
  std::lock_guard lock(mutex_);
  head_ = std::move(head);
}

std::map<std::string, std::string> MemoryGit::refs() const {
  std::lock_guard lock(mutex_);
  return refs_;
}

// Hashes git's object form, which is the type, a space, the size in decimal, a NUL and the
// content: "hello" as a blob is hashed as "blob 5", NUL, "hello". The tree, parent and entry
// fields stay empty; make_tree and commit_tree fill them under the same lock.
std::string MemoryGit::store(const std::string& type, std::string content) const {
  std::string header = type + " " + std::to_string(content.size());
  header += '\0';
  std::string id = qmr::detail::sha1_hex(header + content, true);
  // Content stored before has the same id, and try_emplace then leaves the first object as it is.
  // Storing twice is therefore harmless and pointers from find keep their object.
  objects_.try_emplace(id, Object{type, std::move(content), {}, {}, {}});
  return id;
}

const MemoryGit::Object* MemoryGit::find(const std::string& id) const {
  auto found = objects_.find(id);
  return found == objects_.end() ? nullptr : &found->second;
}

// Follows a commit to its tree and otherwise answers only when the object already has the wanted
// type. A blob asked for as a tree, a tree asked for as a commit, or an id that is not stored
// gives nullopt.
std::optional<std::string> MemoryGit::peel(std::string id, const std::string& type) const {
  const Object* o = find(id);
  if (o == nullptr) return std::nullopt;
  if (o->type == type) return id;
  if (o->type == "commit" && type == "tree") return o->tree;
  return std::nullopt;
}

// Tries the forms of a revision in a fixed order: "rev:path", then a "^{tree}" or "^{commit}"
// suffix, a full id, HEAD, and last a ref name. The first two call resolve again for the part
// before them, so "HEAD^{tree}:src" works too. nullopt means that the text names nothing.
std::optional<std::string> MemoryGit::resolve(const std::string& rev) const {
  if (std::size_t colon = rev.find(':'); colon != std::string::npos && colon > 0) {
    auto at = resolve(rev.substr(0, colon));
    if (at) at = peel(*at, "tree");
    std::string path = rev.substr(colon + 1);
    // Goes down one folder a round. For "HEAD:src/a.c" the first round looks up "src" in the
    // commit's tree and leaves "a.c", the second finds the file and leaves nothing. An empty path,
    // as in "HEAD:", skips the loop and gives the tree itself.
    while (at && !path.empty()) {
      std::size_t slash = path.find('/');
      std::string part = path.substr(0, slash);
      path = slash == std::string::npos ? "" : path.substr(slash + 1);
      const Object* tree = find(*at);
      if (tree == nullptr || tree->type != "tree") return std::nullopt;
      auto entry = std::find_if(tree->entries.begin(), tree->entries.end(),
                                [&](const TreeEntry& e) { return e.name == part; });
      if (entry == tree->entries.end()) return std::nullopt;
      at = entry->object;
    }
    return at;
  }
  for (const char* type : {"tree", "commit"}) {
    std::string suffix = std::string("^{") + type + "}";
    if (rev.size() > suffix.size() && rev.ends_with(suffix)) {
      auto base = resolve(rev.substr(0, rev.size() - suffix.size()));
      return base ? peel(*base, type) : std::nullopt;
    }
  }
  // A full id is returned without a look into objects_, so callers that need the object must still
  // test what find gives them.
  if (full_id(rev)) return rev;
  if (rev == "HEAD") {
    if (full_id(head_)) return head_;
    // On a branch without commits head_ names a ref that refs_ does not hold, and HEAD then
    // resolves to nothing.
    auto branch = refs_.find(head_);
    return branch == refs_.end() ? std::nullopt : std::optional<std::string>(branch->second);
  }
  // The order decides between refs of the same short name: with both refs/tags/v1 and
  // refs/heads/v1 present, "v1" means the tag. The last form lets the bare name of a remote stand
  // for its HEAD ref.
  for (const std::string& name : {rev, "refs/" + rev, "refs/tags/" + rev, "refs/heads/" + rev,
                                  "refs/remotes/" + rev, "refs/remotes/" + rev + "/HEAD"}) {
    if (auto found = refs_.find(name); found != refs_.end()) return found->second;
  }
  return std::nullopt;
}

Result<std::string, GitError> MemoryGit::list_refs(const std::string& format,
                                                   const std::vector<std::string>& patterns) const {
  note("list_refs");
  // Literal patterns, or ones ending in "/*": the refs one level below.
  std::vector<std::pair<std::string, bool>> literals;
  for (const std::string& pattern : patterns) {
    const bool one_level = pattern.size() > 2 && pattern.ends_with("/*");
    std::string literal = one_level ? pattern.substr(0, pattern.size() - 1) : pattern;
    if (literal.empty() || literal.find_first_of("*?[") != std::string::npos)
      return err(failed("the in-memory git takes only a literal ref pattern or one ending in "
                        "'/*', not '" + pattern + "'"));
    literals.emplace_back(std::move(literal), one_level);
  }
  auto matches = [&](const std::string& name) {
    // Without patterns every ref is listed, as for-each-ref does.
    if (literals.empty()) return true;
    for (const auto& [literal, one_level] : literals) {
      if (one_level ? name.starts_with(literal) && name.size() > literal.size() &&
                          name.find('/', literal.size()) == std::string::npos
                    : under(name, literal))
        return true;
    }
    return false;
  };
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [name, id] : refs_) {
    if (!matches(name)) continue;
    std::string line = format;
    for (const auto& [atom, value] :
         {std::pair<std::string, std::string>{"%(refname)", name}, {"%(objectname)", id},
          {"%(objecttype)", find(id) ? find(id)->type : std::string()}}) {
      // The search goes on behind the inserted value, so a value that itself contains the atom
      // cannot make this loop run forever.
      for (std::size_t at = line.find(atom); at != std::string::npos; at = line.find(atom, at + value.size()))
        line.replace(at, atom.size(), value);
    }
    if (line.find("%(") != std::string::npos)
      return err(failed("the in-memory git does not know the format '" + format + "'"));
    out += line + "\n";
  }
  return out;
}

// For a full id this answers the id whether or not the object is stored, and a name that means
// nothing is an empty success, not an error. Use has_object to learn whether the object is there.
Result<std::optional<std::string>, GitError> MemoryGit::rev_parse(const std::string& rev) const {
  note("rev_parse");
  std::lock_guard lock(mutex_);
  return resolve(rev);
}

Result<bool, GitError> MemoryGit::has_object(const std::string& rev) const {
  note("has_object");
  std::lock_guard lock(mutex_);
  auto id = resolve(rev);
  return id && find(*id) != nullptr;
}

Result<std::string, GitError> MemoryGit::read_blob(const std::string& rev) const {
  note("read_blob");
  std::lock_guard lock(mutex_);
  auto id = resolve(rev);
  if (!id) return err(failed("fatal: Not a valid object name " + rev));
  const Object* o = find(*id);
  if (o == nullptr || o->type != "blob") return err(failed("fatal: git cat-file " + rev + ": bad file"));
  return o->content;
}

Result<std::vector<std::optional<sys::GitObject>>, GitError> MemoryGit::read_objects(
    const std::vector<std::string>& revs) const {
  // An empty list is not counted as a question, so asked() shows only the calls that name at least
  // one revision.
  if (!revs.empty()) note("read_objects");
  std::lock_guard lock(mutex_);
  return each_object<sys::GitObject>(revs, [](const std::string& id, const Object& o) {
    return sys::GitObject{id, o.type, o.content};
  });
}

Result<std::vector<std::optional<sys::ObjectInfo>>, GitError> MemoryGit::object_infos(
    const std::vector<std::string>& revs) const {
  if (!revs.empty()) note("object_infos");
  std::lock_guard lock(mutex_);
  return each_object<sys::ObjectInfo>(revs, [](const std::string&, const Object& o) {
    return sys::ObjectInfo{o.type, o.content.size()};
  });
}

std::optional<std::string> MemoryGit::commit_of(const std::string& rev) const {
  auto id = resolve(rev);
  return id ? peel(*id, "commit") : std::nullopt;
}

// Walks back from commit through all parents until it meets ancestor, so a commit counts as its
// own ancestor. Either side may be any revision that leads to a commit; otherwise the error names
// the one that failed, commit first.
Result<bool, GitError> MemoryGit::is_ancestor(const std::string& ancestor,
                                              const std::string& commit) const {
  note("is_ancestor");
  std::lock_guard lock(mutex_);
  auto from = commit_of(commit);
  auto wanted = commit_of(ancestor);
  if (!from || !wanted)
    return err(failed("fatal: Not a valid commit name " + (from ? ancestor : commit)));
  std::vector<std::string> todo{*from};
  std::unordered_map<std::string, bool> seen;
  while (!todo.empty()) {
    std::string at = todo.back();
    todo.pop_back();
    if (at == *wanted) return true;
    // History can join again after a merge; without this mark the shared part would be walked once
    // for every path that leads to it.
    if (seen[at]) continue;
    seen[at] = true;
    // find cannot give null here: the walk starts at a stored commit, and commit_tree stores only
    // parents that are stored commits.
    for (const std::string& p : find(at)->parents) todo.push_back(p);
  }
  return false;
}

// Marks what the refs and the head reach, then gives the tips among the remaining commits. With
// unreached commits A and B, where B has A as its parent, only B is returned.
Result<std::vector<std::string>, GitError> MemoryGit::dangling_commits() const {
  note("dangling_commits");
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, bool> reached;
  std::vector<std::string> todo;
  for (const auto& entry : refs_) todo.push_back(entry.second);
  if (head_.starts_with("refs/")) {
    if (auto at = refs_.find(head_); at != refs_.end()) todo.push_back(at->second);
  } else {
    // A detached head keeps its commits reachable although no ref names them. An id that is not
    // stored is passed over in the loop below.
    todo.push_back(head_);
  }
  while (!todo.empty()) {
    std::string at = todo.back();
    todo.pop_back();
    const Object* o = find(at);
    if (o == nullptr || o->type != "commit" || reached[at]) continue;
    reached[at] = true;
    for (const std::string& p : o->parents) todo.push_back(p);
  }
  // An unreached commit that another unreached commit names as a parent is not dangling.
  std::unordered_map<std::string, bool> named;
  for (const auto& [id, o] : objects_) {
    if (o.type != "commit" || reached[id]) continue;
    for (const std::string& p : o.parents) named[p] = true;
  }
  std::vector<std::string> ids;
  for (const auto& [id, o] : objects_)
    if (o.type == "commit" && !reached[id] && !named[id]) ids.push_back(id);
  // Sorted by id, so the answer does not depend on the order in which objects_ is walked.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Merges two sorted listings and adds one change for each file that differs. With a and b before,
// and b and c after, it gives D for a, compares both b, then gives A for c. An empty id means no
// tree on that side; a non-empty one must be a stored tree, since its entries are read without a
// test.
void MemoryGit::diff(const std::string& old_tree, const std::string& new_tree,
                     const std::string& prefix, std::vector<sys::FileChange>& out) const {
  static const std::vector<TreeEntry> kNone;
  const std::vector<TreeEntry>& before = old_tree.empty() ? kNone : find(old_tree)->entries;
  const std::vector<TreeEntry>& after = new_tree.empty() ? kNone : find(new_tree)->entries;
  const std::string zero(40, '0');
  const std::string none = "000000";
  // Both listings are in git's tree order; a file and a folder of one name are two entries.
  auto old_at = before.begin();
  auto new_at = after.begin();
  while (old_at != before.end() || new_at != after.end()) {
    // A listing that has run out counts as the greater one, so the other side's remaining entries
    // are taken one by one. The end iterator is never dereferenced, because the order picks the
    // side that still has entries.
    int order = old_at == before.end()  ? 1
                : new_at == after.end() ? -1
                                        : sort_key(*old_at).compare(sort_key(*new_at));
    const TreeEntry* gone = order <= 0 ? &*old_at : nullptr;
    const TreeEntry* come = order >= 0 ? &*new_at : nullptr;
    if (gone) ++old_at;
    if (come) ++new_at;
    // When both sides are present their sort keys are equal. Names hold no slash, so the two are
    // then both folders or both not, and testing one of them for "tree" is enough.
    const TreeEntry& named = gone ? *gone : *come;
    std::string path = prefix + named.name;
    if (named.type == "tree") {
      // Folders with the same id have the same content and are skipped whole. A folder on one side
      // only is compared with the empty id, which lists each file under it as added or deleted.
      if (!gone || !come || gone->object != come->object)
        diff(gone ? gone->object : "", come ? come->object : "", path + "/", out);
    } else if (!gone) {
      out.push_back({none, come->mode, zero, come->object, "A", path});
    } else if (!come) {
      out.push_back({gone->mode, none, gone->object, zero, "D", path});
    } else if (gone->object != come->object || gone->mode != come->mode) {
      // A file's mode bits change it; becoming a link or a submodule changes its type.
      bool same_kind = gone->mode.substr(0, 2) == come->mode.substr(0, 2);
      // The first two digits of the mode tell the kinds apart: 100644 to 100755 keeps "10" and
      // gives M, while 100644 to 120000 goes from "10" to "12" and gives T.
      out.push_back({gone->mode, come->mode, gone->object, come->object, same_kind ? "M" : "T", path});
    }
  }
}

// Compares a commit with its only parent. A first commit is compared with the empty id, so all its
// files come out as A; a merge has no changes listed. The commit must be a stored one.
std::vector<sys::RawChange> MemoryGit::changes(const std::string& commit) const {
  const Object* c = find(commit);
  std::vector<sys::RawChange> out;
  if (c->parents.size() > 1) return out;
  std::vector<sys::FileChange> files;
  diff(c->parents.empty() ? "" : find(c->parents[0])->tree, c->tree, "", files);
  for (sys::FileChange& f : files)
    out.push_back({std::move(f.status), std::move(f.old_object), std::move(f.new_object), std::move(f.path)});
  return out;
}

// Gives the commits reachable from the shown revisions but not from the hidden ones, with parents
// before children. It backs walk, commit_trees, the counting operations and recent_history, and
// one revision that names no stored object fails the whole call.
Result<std::vector<std::string>, GitError> MemoryGit::select(
    const std::vector<std::string>& revisions) const {
  std::vector<std::string> tips, hidden;
  for (const std::string& rev : revisions) {
    std::size_t dots = rev.find("..");
    std::vector<std::pair<std::string, bool>> parts;
    if (dots != std::string::npos) {
      // "main..topic" hides what main reaches and shows what topic reaches, just as the two
      // revisions "^main" and "topic" would.
      parts = {{rev.substr(0, dots), false}, {rev.substr(dots + 2), true}};
    } else if (!rev.empty() && rev.front() == '^') {
      parts = {{rev.substr(1), false}};
    } else {
      parts = {{rev, true}};
    }
    for (const auto& [name, shown] : parts) {
      auto id = resolve(name);
      const Object* o = id ? find(*id) : nullptr;
      if (o == nullptr) return err(failed("fatal: bad revision '" + rev + "'"));
      // As git's rev-list, a tree or a blob among the revisions adds nothing.
      if (o->type != "commit") continue;
      (shown ? tips : hidden).push_back(*id);
    }
  }
  // Marks each hidden commit with all its ancestors before the walk starts, because a shown tip
  // may lie inside that set. For a line of commits A, B, C and the range "B..C", B and A are
  // marked and only C is left.
  std::unordered_map<std::string, bool> out_of_walk;
  for (std::vector<std::string> todo = hidden; !todo.empty();) {
    std::string at = todo.back();
    todo.pop_back();
    if (out_of_walk[at]) continue;
    out_of_walk[at] = true;
    for (const std::string& p : find(at)->parents) todo.push_back(p);
  }
  // Depth first, every parent placed before the commit that names it.
  std::vector<std::string> walked;
  std::unordered_map<std::string, int> state;  // 1: being placed, 2: placed
  // Each element is a commit and the index of its next parent to visit. An explicit stack keeps a
  // long history from using up the call stack. If D merges B and C, which both come from A, the
  // result is A, B, C, D.
  std::vector<std::pair<std::string, std::size_t>> stack;
  for (const std::string& tip : tips) {
    // Skips a tip that is hidden or was already placed as an ancestor of an earlier tip, so no
    // commit appears twice.
    if (out_of_walk[tip] || state[tip]) continue;
    stack.emplace_back(tip, 0);
    state[tip] = 1;
    while (!stack.empty()) {
      // Both names refer into the stack, and emplace_back below may move its elements. That is why
      // the loop starts over right after a push and reads the top again; p stays valid, as it
      // refers to the stored object's parents.
      auto& [at, next] = stack.back();
      const std::vector<std::string>& parents = find(at)->parents;
      if (next < parents.size()) {
        const std::string& p = parents[next++];
        if (!out_of_walk[p] && !state[p]) {
          state[p] = 1;
          stack.emplace_back(p, 0);
        }
        continue;
      }
      // at must be used before pop_back, which destroys the string it refers to.
      walked.push_back(at);
      state[at] = 2;
      stack.pop_back();
    }
  }
  return walked;
}

Result<std::vector<sys::WalkedCommit>, GitError> MemoryGit::walk(
    const std::vector<std::string>& revisions) const {
  note("walk");
  std::lock_guard lock(mutex_);
  auto selected = select(revisions);
  if (!selected) return err(std::move(selected.error()));
  std::vector<sys::WalkedCommit> walked;
  for (const std::string& id : *selected)
    walked.push_back(sys::WalkedCommit{id, find(id)->parents, changes(id)});
  return walked;
}

Result<Unit, GitError> MemoryGit::commit_trees(const std::vector<std::string>& revisions,
                                               const LineHandler& line) const {
  note("commit_trees");
  std::lock_guard lock(mutex_);
  auto selected = select(revisions);
  if (!selected) return err(std::move(selected.error()));
  // One line for each commit: its id, its tree and its parents, separated by spaces. A first
  // commit's line ends in the space after the tree. The handler runs while mutex_ is held.
  for (const std::string& id : *selected) {
    const Object* c = find(id);
    std::string out = id + " " + c->tree + " ";
    for (std::size_t i = 0; i < c->parents.size(); ++i) out += (i ? " " : "") + c->parents[i];
    line(out);
  }
  return Unit{};
}

void MemoryGit::note(const char* operation) const {
  // The counts have a mutex of their own, so an operation can count itself before it takes mutex_,
  // and a test can read them while another operation is under way.
  std::lock_guard lock(asked_mutex_);
  ++asked_[operation];
}

std::size_t MemoryGit::asked(std::string_view operation) const {
  std::lock_guard lock(asked_mutex_);
  std::size_t count = 0;
  for (const auto& [name, times] : asked_)
    if (operation.empty() || name == operation) count += times;
  return count;
}

// Lists one level only, in the stored tree order, and does not go into subfolders. A commit given
// as rev stands for its tree.
Result<std::vector<TreeEntry>, GitError> MemoryGit::ls_tree(const std::string& rev) const {
  note("ls_tree");
  std::lock_guard lock(mutex_);
  auto id = resolve(rev);
  if (!id) return err(failed("fatal: Not a valid object name " + rev));
  auto tree = peel(*id, "tree");
  if (!tree) return err(failed("fatal: not a tree object"));
  return find(*tree)->entries;
}

Result<std::string, GitError> MemoryGit::write_blob(std::string_view content) const {
  note("write_blob");
  std::lock_guard lock(mutex_);
  return store("blob", std::string(content));
}

// Checks all entries before anything is stored, so a refused call leaves the objects unchanged.
// The entries may come in any order; an empty list makes the empty tree.
Result<std::string, GitError> MemoryGit::make_tree(const std::vector<TreeEntry>& entries) const {
  note("make_tree");
  std::lock_guard lock(mutex_);
  std::vector<TreeEntry> sorted;
  for (const TreeEntry& e : entries) {
    auto mode = mode_of(e.mode);
    // The type is not derived but must agree with the mode: "040000" with "blob" is refused.
    if (!mode || mode->first != e.type) return err(failed("fatal: invalid mode or type for '" + e.name + "'"));
    if (e.name.empty() || e.name.find('/') != std::string::npos)
      return err(failed("fatal: invalid path '" + e.name + "'"));
    if (!full_id(e.object)) return err(failed("fatal: input format error: " + e.object));
    // As git mktree without --missing: every object but a submodule's commit is present.
    const Object* o = find(e.object);
    if (e.type != "commit" && (o == nullptr || o->type != e.type))
      return err(failed("fatal: entry '" + e.name + "' object " + e.object + " is unavailable"));
    sorted.push_back(TreeEntry{mode->second, e.type, e.object, e.name});
  }
  // The order is part of the hashed content, so the same entries give the same id however the
  // caller lists them. The slash matters: a file "a.b" comes before a folder "a", because "."
  // sorts before "/".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return sort_key(a) < sort_key(b); });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].name == sorted[i - 1].name)
      return err(failed("fatal: duplicate entry '" + sorted[i].name + "'"));
  std::string content;
  for (const TreeEntry& e : sorted) {
    std::string_view mode = e.mode;
    // A tree object stores a folder's mode as "40000", without the leading zero that listings
    // print; keeping the zero would give another id than git's. "100644" has no leading zero and
    // stays whole.
    if (mode.front() == '0') mode.remove_prefix(1);
    content += std::string(mode) + " " + e.name;
    content += '\0';
    content += raw_id(e.object);
  }
  std::string id = store("tree", std::move(content));
  // The entries are also kept in parsed form, so that resolve, diff and ls_tree need not take the
  // content apart. A tree made before gets equal entries again.
  objects_[id].entries = std::move(sorted);
  return id;
}

// Writes the commit text as git does: a tree line, one line for each parent, author, committer, an
// empty line and the message. Tree and parents may be given as any revision and are resolved to
// full ids first, because the ids are what is hashed.
Result<std::string, GitError> MemoryGit::commit_tree(const std::string& tree,
                                                     const std::vector<std::string>& parents,
                                                     const std::string& message,
                                                     const sys::GitIdentity& who) const {
  note("commit_tree");
  std::lock_guard lock(mutex_);
  auto tree_id = resolve(tree);
  if (tree_id) tree_id = peel(*tree_id, "tree");
  if (!tree_id) return err(failed("fatal: not a valid object name " + tree));
  std::string content = "tree " + *tree_id + "\n";
  std::vector<std::string> parent_ids;
  for (const std::string& p : parents) {
    auto parent = resolve(p);
    if (parent) parent = peel(*parent, "commit");
    // Refusing a parent that is not a stored commit is what lets the walks follow parents without
    // testing for null.
    if (!parent) return err(failed("fatal: not a valid object name " + p));
    content += "parent " + *parent + "\n";
    parent_ids.push_back(*parent);
  }
  std::string stamp = std::to_string(seconds_) + " +0000\n";
  content += "author " + who.name + " <" + who.email + "> " + stamp;
  content += "committer " + who.name + " <" + who.email + "> " + stamp;
  content += "\n" + message;
  // The message always ends in a line feed, so "fix" and "fix\n" give the same commit.
  if (message.empty() || message.back() != '\n') content += '\n';
  std::string id = store("commit", std::move(content));
  objects_[id].tree = *tree_id;
  objects_[id].parents = std::move(parent_ids);
  return id;
}

Result<Unit, GitError> MemoryGit::update_ref(const std::string& ref, const std::string& new_id,
                                             const std::optional<std::string>& expected) const {
  // expected is wrapped in a second optional here, so the check is made even when it is empty: an
  // empty expected means that the ref must not exist yet.
  return write_ref("update_ref", ref, new_id, expected);
}

// Shared by update_ref and set_ref. checked has three states: absent writes without a comparison,
// present but empty demands a new ref, and a value demands that the ref is at just that id. The
// checks and the write happen under one lock, so of two writers expecting the same old id only one
// succeeds.
Result<Unit, GitError> MemoryGit::write_ref(const char* operation, const std::string& ref,
                                            const std::string& new_id,
                                            const std::optional<std::optional<std::string>>& checked) const {
  note(operation);
  // The hook runs before mutex_ is taken, so it can use this git itself, for example to move the
  // ref in between; the checks below then see the moved ref. An answer from it becomes the error
  // of the call and nothing is written.
  if (hook_) {
    if (auto answer = hook_(ref)) return err(std::move(*answer));
  }
  std::lock_guard lock(mutex_);
  const std::string head = "fatal: update_ref failed for ref '" + ref + "': ";
  auto target = resolve(new_id);
  if (!target || find(*target) == nullptr)
    return err(failed(head + "cannot update ref '" + ref + "': trying to write ref '" + ref +
                      "' with nonexistent object " + new_id));
  auto now = refs_.find(ref);
  if (checked) {
    const std::optional<std::string>& expected = *checked;
    if (!expected && now != refs_.end())
      return err(failed(head + "cannot lock ref '" + ref + "': reference already exists"));
    if (expected && now == refs_.end())
      return err(failed(head + "cannot lock ref '" + ref + "': unable to resolve reference '" + ref + "'"));
    // Compared as text, so expected has to be the full id and not a branch name or another
    // revision.
    if (expected && now->second != *expected)
      return err(failed(head + "cannot lock ref '" + ref + "': is at " + now->second +
                        " but expected " + *expected));
  }
  for (const auto& [name, id] : refs_) {
    // A ref cannot be both a file and a folder of others.
    bool inside = name.size() > ref.size() && name.compare(0, ref.size(), ref) == 0 && name[ref.size()] == '/';
    bool around = ref.size() > name.size() && ref.compare(0, name.size(), name) == 0 && ref[name.size()] == '/';
    if (inside || around)
      return err(failed(head + "cannot lock ref '" + ref + "': '" + name + "' exists; cannot create '" + ref + "'"));
  }
  refs_[ref] = *target;
  return Unit{};
}

// Deletes only if the ref is still at expected, compared as text. Unlike the writes, this does not
// ask the hook.
Result<Unit, GitError> MemoryGit::delete_ref(const std::string& ref,
                                             const std::string& expected) const {
  note("delete_ref");
  std::lock_guard lock(mutex_);
  auto now = refs_.find(ref);
  if (now == refs_.end())
    return err(failed("error: cannot lock ref '" + ref + "': unable to resolve reference '" + ref + "'"));
  if (now->second != expected)
    return err(failed("error: cannot lock ref '" + ref + "': is at " + now->second +
                      " but expected " + expected));
  refs_.erase(now);
  return Unit{};
}

Result<std::vector<std::string>, GitError> MemoryGit::remotes() const {
  note("remotes");
  // There are no remotes, which is why the fetch and push operations answer with an unknown remote
  // whatever name they get. Refs under refs/remotes/ can still be written and are counted by
  // unpushed_commits.
  return std::vector<std::string>{};
}

// ---- members' branches: syncing, integrating, reviewing ----

Result<Unit, GitError> MemoryGit::fetch_refs(const std::string& remote, const std::vector<std::string>&) const {
  note("fetch_refs");
  return err(unknown_remote(remote));
}

Result<Unit, GitError> MemoryGit::push_quietly(const std::string& remote, const std::string&) const {
  note("push_quietly");
  return err(unknown_remote(remote));
}

Result<Unit, GitError> MemoryGit::set_ref(const std::string& ref, const std::string& id) const {
  return write_ref("set_ref", ref, id, std::nullopt);
}

// Names the branch even when it has no commits yet; a detached head gives an empty list.
Result<std::vector<std::string>, GitError> MemoryGit::checked_out_branches() const {
  note("checked_out_branches");
  std::lock_guard lock(mutex_);
  if (!head_.starts_with("refs/")) return std::vector<std::string>{};
  return std::vector<std::string>{head_};
}

Result<std::optional<std::string>, GitError> MemoryGit::head_name() const {
  note("head_name");
  std::lock_guard lock(mutex_);
  // 11 is the length of "refs/heads/", so "refs/heads/topic" gives "topic". A detached head gives
  // the first seven digits of its id, but only if that commit is stored.
  if (head_.starts_with("refs/heads/")) return std::optional<std::string>(head_.substr(11));
  const Object* held = find(head_);
  if (held == nullptr || held->type != "commit") return std::optional<std::string>();
  return std::optional<std::string>(head_.substr(0, 7));
}

Result<sys::WorktreeHead, GitError> MemoryGit::worktree_head() const {
  note("worktree_head");
  std::lock_guard lock(mutex_);
  sys::WorktreeHead head;
  head.kind = head_.starts_with("refs/") ? sys::WorktreeHead::Kind::Symbolic : sys::WorktreeHead::Kind::Detached;
  head.target = head_;
  return head;
}

Result<std::vector<std::string>, GitError> MemoryGit::changed_files() const {
  note("changed_files");
  return std::vector<std::string>{};
}

Result<std::size_t, GitError> MemoryGit::unpushed_commits() const {
  note("unpushed_commits");
  std::lock_guard lock(mutex_);
  // Tested first, so that a branch without commits gets this message and not the "bad revision"
  // that select would give.
  if (!resolve("HEAD"))
    return err(failed("fatal: ambiguous argument 'HEAD': unknown revision or path not in the working tree."));
  std::vector<std::string> revisions{"HEAD"};
  // Hides what any remote-tracking ref reaches. With three commits and refs/remotes/origin/main at
  // the second, the answer is 1; without such refs the whole history counts.
  for (const auto& entry : refs_)
    if (entry.first.starts_with("refs/remotes/")) revisions.push_back("^" + entry.first);
  auto commits = select(revisions);
  if (!commits) return err(std::move(commits.error()));
  return commits->size();
}

Result<std::optional<std::string>, GitError> MemoryGit::config(const std::string& key) const {
  note("config");
  std::lock_guard lock(mutex_);
  auto found = config_.find(key);
  if (found == config_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Result<std::string, GitError> MemoryGit::remote_refs(const std::string& remote, const std::string&) const {
  note("remote_refs");
  return err(unknown_remote(remote));
}

Result<Unit, GitError> MemoryGit::fetch(const std::string& remote, const std::string&) const {
  note("fetch");
  return err(unknown_remote(remote));
}

Result<Unit, GitError> MemoryGit::push(const std::string& remote, const std::string&,
                                       const std::optional<std::string>&) const {
  note("push");
  return err(unknown_remote(remote));
}

Result<std::optional<std::string>, GitError> MemoryGit::object_type(const std::string& rev) const {
  note("object_type");
  std::lock_guard lock(mutex_);
  auto id = resolve(rev);
  const Object* o = id ? find(*id) : nullptr;
  if (o == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(o->type);
}

Result<std::optional<std::string>, GitError> MemoryGit::head_ref() const {
  note("head_ref");
  std::lock_guard lock(mutex_);
  if (!head_.starts_with("refs/")) return std::optional<std::string>();
  return std::optional<std::string>(head_);
}

Result<std::optional<std::string>, GitError> MemoryGit::short_symbolic_ref(const std::string& ref) const {
  note("short_symbolic_ref");
  std::lock_guard lock(mutex_);
  if (ref != "HEAD" || !head_.starts_with("refs/")) return std::optional<std::string>();
  // 5 is the length of "refs/", so a head outside the branches keeps the rest of its name:
  // "refs/tags/v1" gives "tags/v1". A branch is cut down to its own name.
  return std::optional<std::string>(head_.starts_with("refs/heads/") ? head_.substr(11) : head_.substr(5));
}

Result<std::optional<std::string>, GitError> MemoryGit::head_commit() const {
  note("head_commit");
  std::lock_guard lock(mutex_);
  return commit_of("HEAD");
}

Result<std::string, GitError> MemoryGit::head_subject() const {
  note("head_subject");
  std::lock_guard lock(mutex_);
  auto id = commit_of("HEAD");
  if (!id)
    return err(failed("fatal: your current branch '" + head_.substr(head_.rfind('/') + 1) +
                      "' does not have any commits yet"));
  const std::string& content = find(*id)->content;
  // The header lines written by commit_tree end at the first empty line, so the message starts two
  // characters after this point. Of "fix\n\nmore\n" only "fix" and a line feed are returned.
  std::size_t body = content.find("\n\n");
  std::string message = body == std::string::npos ? std::string() : content.substr(body + 2);
  return message.substr(0, message.find('\n')) + "\n";
}

Result<std::string, GitError> MemoryGit::file_at(const std::string& rev, const std::string& path) const {
  note("file_at");
  std::lock_guard lock(mutex_);
  auto commit = commit_of(rev);
  if (!commit) return err(failed("fatal: invalid object name '" + rev + "'."));
  std::string at = find(*commit)->tree;
  std::string_view rest = path;
  while (true) {
    std::size_t slash = rest.find('/');
    // When no slash is left, substr takes the whole rest, and the loop ends after looking that
    // last name up. For "src/a.c" the rounds look up "src" and then "a.c".
    std::string_view name = rest.substr(0, slash);
    const Object* tree = find(at);
    auto entry = std::find_if(tree->entries.begin(), tree->entries.end(),
                              [&](const TreeEntry& e) { return e.name == name; });
    if (entry == tree->entries.end())
      return err(failed("fatal: path '" + path + "' does not exist in '" + rev + "'"));
    at = entry->object;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const Object* file = find(at);
  if (file == nullptr || file->type != "blob")
    return err(failed("the in-memory git shows only files, not '" + path + "'"));
  return file->content;
}

Result<std::string, GitError> MemoryGit::common_dir(bool absolute) const {
  note("common_dir");
  // The paths are only put together from folder_; nothing is created or looked up on disk.
  return absolute ? folder_ + "/.git" : std::string(".git");
}

Result<std::string, GitError> MemoryGit::git_dir() const {
  note("git_dir");
  return folder_ + "/.git";
}

Result<std::string, GitError> MemoryGit::git_path(const std::string& name) const {
  note("git_path");
  return ".git/" + name;
}

// Like unpushed_commits, but it also hides what the revisions in held reach. One of them that
// names no stored object makes the call fail instead of being passed over.
Result<std::size_t, GitError> MemoryGit::commits_held_nowhere(const std::vector<std::string>& held) const {
  note("commits_held_nowhere");
  std::lock_guard lock(mutex_);
  std::vector<std::string> revisions{"HEAD"};
  for (const auto& entry : refs_)
    if (entry.first.starts_with("refs/remotes/")) revisions.push_back("^" + entry.first);
  for (const std::string& rev : held) revisions.push_back("^" + rev);
  auto commits = select(revisions);
  if (!commits) return err(std::move(commits.error()));
  return commits->size();
}

Result<Unit, GitError> MemoryGit::add_worktree(const std::string&, const std::optional<std::string>&) const {
  note("add_worktree");
  return err(failed("the in-memory git keeps no work tree"));
}

Result<Unit, GitError> MemoryGit::remove_worktree(const std::string&, bool) const {
  note("remove_worktree");
  return err(failed("the in-memory git keeps no work tree"));
}

Result<std::optional<sys::CheckoutDirs>, GitError> MemoryGit::checkout_dirs() const {
  note("checkout_dirs");
  return std::optional<sys::CheckoutDirs>(sys::CheckoutDirs{folder_, folder_ + "/.git"});
}

Result<std::vector<std::string>, GitError> MemoryGit::worktrees() const {
  note("worktrees");
  return std::vector<std::string>{folder_};
}

Result<Unit, GitError> MemoryGit::add_detached_worktree(const std::string&, const std::string&) const {
  note("add_detached_worktree");
  return err(failed("the in-memory git keeps no work tree"));
}

Result<Unit, GitError> MemoryGit::checkout_detached(const std::string&) const {
  note("checkout_detached");
  return err(failed("the in-memory git keeps no work tree"));
}

Result<Unit, GitError> MemoryGit::clean_untracked() const {
  note("clean_untracked");
  return err(failed("the in-memory git keeps no work tree"));
}

Result<sys::GitRun, GitError> MemoryGit::run(const Args& args, std::optional<std::string_view>) const {
  // A refused command is counted too, so a test can find out that the code under test tried to run
  // one.
  note("run");
  return err(failed("the in-memory git cannot run 'git " + (args.empty() ? std::string() : args.front()) + "'"));
}

// Setting a project up, and uploading it.

namespace {
const GitError kNoWorkTree = failed("the in-memory git keeps no work tree");
// The answer of init, set_local_config and staged_names, which have no output to give.
sys::GitRun ran() { return sys::GitRun{}; }
}  // namespace

Result<std::string, GitError> MemoryGit::verify_commit(const std::string& rev) const {
  note("verify_commit");
  std::lock_guard lock(mutex_);
  // Quiet, git says nothing of a rev that names no object; there are no broken refs here
  // to warn of.
  auto id = resolve(rev);
  const Object* o = id ? find(*id) : nullptr;
  // This also catches a full id that is not stored, since resolve returns such an id unchecked.
  if (o == nullptr) return err(GitError{GitError::Kind::Failed, "git rev-parse exited 1", 1});
  auto commit = peel(*id, "commit");
  if (!commit)
    return err(failed("error: " + rev + "^{commit}: expected commit type, but the object dereferences to " +
                      o->type + " type"));
  return *commit;
}

Result<std::vector<sys::FileChange>, GitError> MemoryGit::changed_between(const std::string& from,
                                                                         const std::string& to) const {
  note("changed_between");
  std::lock_guard lock(mutex_);
  std::optional<std::string> trees[2];
  // Handles from before to, so the error is about from when both are wrong. A text that names
  // nothing, an id that is not stored and an object without a tree each get their own message.
  for (int i = 0; i < 2; ++i) {
    const std::string& rev = i == 0 ? from : to;
    auto id = resolve(rev);
    if (!id) return err(failed("fatal: ambiguous argument '" + rev + "': unknown revision or path not in the working tree."));
    if (find(*id) == nullptr) return err(failed("fatal: bad object " + *id));
    trees[i] = peel(*id, "tree");
    if (!trees[i]) return err(failed("fatal: unable to read tree " + *id));
  }
  std::vector<sys::FileChange> files;
  diff(*trees[0], *trees[1], "", files);
  return files;
}

Result<Unit, GitError> MemoryGit::push_leased(const std::string& remote, const std::string&, const std::string&,
                                              const std::string&) const {
  note("push_leased");
  return err(unknown_remote(remote));
}

Result<std::optional<std::string>, GitError> MemoryGit::top_level() const {
  note("top_level");
  return std::optional<std::string>(folder_);
}

Result<sys::GitRun, GitError> MemoryGit::init(const std::string&) const {
  note("init");
  return ran();
}

Result<sys::GitRun, GitError> MemoryGit::init_bare(const std::string&) const {
  note("init_bare");
  return err(failed("the in-memory git makes no other repository"));
}

Result<std::optional<std::string>, GitError> MemoryGit::local_config(const std::string& key) const {
  note("local_config");
  // config takes mutex_ itself, so it is not held here. The call counts under both names,
  // "local_config" and "config".
  return config(key);  // all its settings are its own
}

Result<sys::GitRun, GitError> MemoryGit::set_local_config(const std::string& key, const std::string& value) const {
  note("set_local_config");
  std::lock_guard lock(mutex_);
  config_[key] = value;
  return ran();
}

Result<std::string, GitError> MemoryGit::config_matching(const std::string& pattern) const {
  note("config_matching");
  const std::regex matching(pattern, std::regex::extended);
  std::lock_guard lock(mutex_);
  std::string out;
  // The pattern is searched for anywhere in the key and never in the value; it needs its own ^ or
  // $ to be tied to an end.
  for (const auto& [key, value] : config_)
    if (std::regex_search(key, matching)) out += key + " " + value + "\n";
  return out;
}

Result<sys::GitRun, GitError> MemoryGit::scoped_config_matching(const std::string& pattern) const {
  note("scoped_config_matching");
  auto matched = config_matching(pattern);
  if (!matched) return err(std::move(matched.error()));
  sys::GitRun run;
  // Puts the scope before each line, so "user.name Ann" becomes "local", a tab and "user.name
  // Ann". Every line from config_matching ends in a line feed, so find succeeds in each round.
  for (std::string_view rest = *matched; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    run.out += "local\t" + std::string(rest.substr(0, nl + 1));
    rest.remove_prefix(nl + 1);
  }
  // As with git config, finding no match is exit status 1 and not an error of the call.
  run.code = run.out.empty() ? 1 : 0;
  return run;
}

Result<Unit, GitError> MemoryGit::list_files(const std::optional<std::string>&, const RecordHandler&) const {
  note("list_files");
  // With no files to list, the handler is never called. The index and work tree questions below
  // likewise answer empty or false, while staging and committing fail with kNoWorkTree.
  return Unit{};
}

Result<sys::GitRun, GitError> MemoryGit::stage_all() const {
  note("stage_all");
  return err(kNoWorkTree);
}

Result<sys::GitRun, GitError> MemoryGit::staged_names() const {
  note("staged_names");
  return ran();
}

Result<sys::GitRun, GitError> MemoryGit::commit_staged_plainly(const std::string&, const std::string&) const {
  note("commit_staged_plainly");
  return err(kNoWorkTree);
}

Result<Unit, GitError> MemoryGit::unstage(const std::string&) const {
  note("unstage");
  // Nothing can be staged here, so there is nothing to undo and the call succeeds.
  return Unit{};
}

Result<bool, GitError> MemoryGit::is_ignored(const std::string&) const {
  note("is_ignored");
  return false;
}

Result<bool, GitError> MemoryGit::is_tracked(const std::string&) const {
  note("is_tracked");
  return false;
}

Result<std::string, GitError> MemoryGit::index_entries(const std::string&) const {
  note("index_entries");
  return std::string();
}

Result<bool, GitError> MemoryGit::intent_to_add(const std::string&) const {
  note("intent_to_add");
  return false;
}

Result<bool, GitError> MemoryGit::path_changed(const std::string&) const {
  note("path_changed");
  return false;
}

Result<sys::GitRun, GitError> MemoryGit::stage(const std::string&) const {
  note("stage");
  return err(kNoWorkTree);
}

Result<sys::GitRun, GitError> MemoryGit::commit_only(const std::string&, const std::string&) const {
  note("commit_only");
  return err(kNoWorkTree);
}

Result<Unit, GitError> MemoryGit::set_index_entry(const std::string&, const std::string&, const std::string&) const {
  note("set_index_entry");
  return err(kNoWorkTree);
}

Result<std::string, GitError> MemoryGit::recent_history(std::size_t count) const {
  note("recent_history");
  std::lock_guard lock(mutex_);
  if (!commit_of("HEAD"))
    return err(failed("fatal: your current branch '" + head_.substr(head_.rfind('/') + 1) +
                      "' does not have any commits yet"));
  auto selected = select({"HEAD"});
  if (!selected) return err(std::move(selected.error()));
  std::string out;
  std::size_t shown = 0;
  // select puts parents first, so reading it backwards gives the newest commits first. Merges are
  // skipped before shown is raised and so use up none of count.
  for (auto id = selected->rbegin(); id != selected->rend() && shown < count; ++id) {
    const Object* c = find(*id);
    if (c->parents.size() > 1) continue;
    ++shown;
    const std::size_t body = c->content.find("\n\n");
    const std::string message = body == std::string::npos ? std::string() : c->content.substr(body + 2);
    // Each record starts with the byte 0x1e, which lets a reader split the text. A commit "fix"
    // that changes b and a gives that byte, "fix", an empty line, "a" and "b"; without changed
    // files the empty line is left out.
    out += "\x1e" + message.substr(0, message.find('\n')) + "\n";
    std::vector<std::string> names;
    for (const sys::RawChange& change : changes(*id)) names.push_back(change.path);
    std::sort(names.begin(), names.end());
    if (!names.empty()) out += "\n";
    for (const std::string& name : names) out += name + "\n";
  }
  return out;
}

namespace {
template <typename T>
T or_fail(Result<T, GitError> r, T fallback) {
  if (r) return std::move(*r);
  // ADD_FAILURE marks the test as failed but lets it run on, so the caller goes on with the
  // fallback, such as an empty id. The first failure reported is then the one to look at.
  ADD_FAILURE() << "git: " << r.error().message;
  return fallback;
}
}  // namespace

std::string blob_in(const sys::Git& git, std::string_view content) {
  return or_fail(git.write_blob(content), std::string());
}

std::string tree_in(const sys::Git& git, const std::vector<TreeEntry>& entries) {
  return or_fail(git.make_tree(entries), std::string());
}

// Makes one flat folder, all plain files with mode 100644. The names must have no slash, which
// make_tree refuses; build nested folders with tree_in.
std::string files_in(const sys::Git& git,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<TreeEntry> entries;
  for (const auto& [name, content] : files)
    entries.push_back({"100644", "blob", blob_in(git, content), name});
  return tree_in(git, entries);
}

std::string commit_in(const sys::Git& git, const std::string& tree,
                      const std::vector<std::string>& parents) {
  // Message and identity are fixed, so in a MemoryGit, with its fixed time, the same tree and
  // parents give the same commit. Commits that must differ need different trees or parents.
  return or_fail(git.commit_tree(tree, parents, "test", {"Test User", "test@example.invalid"}),
                 std::string());
}

void set_ref_in(const sys::Git& git, const std::string& ref, const std::string& id) {
  // Passes the ref's present id as the expected one, so the same call creates a missing ref or
  // moves an existing one. Give the full name: for "main", rev_parse could answer from
  // refs/heads/main, while update_ref finds no ref called "main" and refuses.
  auto now = or_fail(git.rev_parse(ref), std::optional<std::string>());
  or_fail(git.update_ref(ref, id, now), Unit{});
}

}  // namespace qmr::testing
