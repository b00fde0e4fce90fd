#pragma once
// A git repository held in memory, for tests that need git's answers and not git itself:
// objects under the ids git gives them (blobs, trees and commits stored byte for byte as
// git stores them), refs that move only by compare-and-swap. core/sys/git_test.cpp runs
// the same cases against it and against real git.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sys/git.h"

namespace qmr::testing {

class MemoryGit final : public sys::Git {
 public:
  // Commits are dated `seconds` after the epoch, in UTC.
  explicit MemoryGit(std::string folder = "/memory-git", int64_t seconds = 1700000000);

  // Asked before every update_ref, outside the repository's lock (it may use this git);
  // an error it answers is the update's answer, and the ref stays.
  using RefHook = std::function<std::optional<sys::GitError>(const std::string& ref)>;
  void on_update_ref(RefHook hook);
  void set_config(const std::string& key, const std::string& value);
  // Points HEAD at a branch ("refs/heads/…", which need not exist yet), or holds a
  // commit's full id in it, detached. A new repository's HEAD is on refs/heads/main.
  void set_head(std::string head);
  // Every ref and what it names.
  std::map<std::string, std::string> refs() const;
  // How many times an operation was asked for, by its name ("walk", "read_objects" …), or
  // of every operation with none; as real git is not started for a request of no
  // objects, such a request does not count.
  std::size_t asked(std::string_view operation = {}) const;

  const std::string& folder() const override { return folder_; }
  using sys::Git::list_refs;
  Result<std::string, sys::GitError> list_refs(const std::string& format,
                                               const std::vector<std::string>& patterns) const override;
  Result<std::optional<std::string>, sys::GitError> rev_parse(const std::string& rev) const override;
  Result<bool, sys::GitError> has_object(const std::string& rev) const override;
  Result<std::string, sys::GitError> read_blob(const std::string& rev) const override;
  Result<std::vector<std::optional<sys::GitObject>>, sys::GitError> read_objects(
      const std::vector<std::string>& revs) const override;
  Result<std::vector<std::optional<sys::ObjectInfo>>, sys::GitError> object_infos(
      const std::vector<std::string>& revs) const override;
  Result<bool, sys::GitError> is_ancestor(const std::string& ancestor,
                                          const std::string& commit) const override;
  Result<std::vector<std::string>, sys::GitError> dangling_commits() const override;
  // Commits of unrelated histories may come in another order than git's (it orders by
  // date, and here every commit has the same).
  Result<std::vector<sys::WalkedCommit>, sys::GitError> walk(
      const std::vector<std::string>& revisions) const override;
  Result<Unit, sys::GitError> commit_trees(const std::vector<std::string>& revisions,
                                           const LineHandler& line) const override;
  Result<std::vector<sys::TreeEntry>, sys::GitError> ls_tree(const std::string& rev) const override;
  Result<std::string, sys::GitError> write_blob(std::string_view content) const override;
  Result<std::string, sys::GitError> make_tree(
      const std::vector<sys::TreeEntry>& entries) const override;
  Result<std::string, sys::GitError> commit_tree(const std::string& tree,
                                                 const std::vector<std::string>& parents,
                                                 const std::string& message,
                                                 const sys::GitIdentity& who) const override;
  Result<Unit, sys::GitError> update_ref(const std::string& ref, const std::string& new_id,
                                         const std::optional<std::string>& expected) const override;
  Result<Unit, sys::GitError> delete_ref(const std::string& ref,
                                         const std::string& expected) const override;
  // It has no remotes.
  Result<std::vector<std::string>, sys::GitError> remotes() const override;
  // ---- members' branches: syncing, integrating, reviewing ----
  // Without remotes, fetching and pushing fail as with any other remote.
  Result<Unit, sys::GitError> fetch_refs(const std::string& remote,
                                         const std::vector<std::string>& refspecs) const override;
  Result<Unit, sys::GitError> push_quietly(const std::string& remote, const std::string& refspec) const override;
  Result<Unit, sys::GitError> set_ref(const std::string& ref, const std::string& id) const override;
  // Its one work tree stands on the branch HEAD names.
  Result<std::vector<std::string>, sys::GitError> checked_out_branches() const override;
  // A detached HEAD's id is shortened to 7 digits, as real git does in a small repository.
  Result<std::optional<std::string>, sys::GitError> head_name() const override;
  // HEAD as set; it keeps no files, so no common folder is named.
  Result<sys::WorktreeHead, sys::GitError> worktree_head() const override;
  // It has no work tree: nothing is changed.
  Result<std::vector<std::string>, sys::GitError> changed_files() const override;
  Result<std::size_t, sys::GitError> unpushed_commits() const override;
  Result<std::optional<std::string>, sys::GitError> config(const std::string& key) const override;
  // It has no remotes: every exchange fails as git's does with a remote it does not know.
  Result<std::string, sys::GitError> remote_refs(const std::string& remote,
                                                 const std::string& pattern) const override;
  Result<Unit, sys::GitError> fetch(const std::string& remote, const std::string& refspec) const override;
  Result<Unit, sys::GitError> push(const std::string& remote, const std::string& refspec,
                                   const std::optional<std::string>& lease = std::nullopt) const override;
  Result<std::optional<std::string>, sys::GitError> object_type(const std::string& rev) const override;
  // Its only work tree is its folder, and it keeps no files there: adding a work tree,
  // checking out and cleaning fail.
  Result<std::optional<std::string>, sys::GitError> head_ref() const override;
  // Its folder is the top of its work tree, its git folder ".git" in it.
  // HEAD is its only symbolic ref.
  Result<std::optional<std::string>, sys::GitError> short_symbolic_ref(const std::string& ref) const override;
  Result<std::optional<std::string>, sys::GitError> head_commit() const override;
  // The first line of the message.
  Result<std::string, sys::GitError> head_subject() const override;
  Result<std::string, sys::GitError> file_at(const std::string& rev, const std::string& path) const override;
  Result<std::string, sys::GitError> common_dir(bool absolute = false) const override;
  Result<std::string, sys::GitError> git_dir() const override;
  Result<std::string, sys::GitError> git_path(const std::string& name) const override;
  Result<std::size_t, sys::GitError> commits_held_nowhere(const std::vector<std::string>& held) const override;
  Result<Unit, sys::GitError> add_worktree(const std::string& path,
                                           const std::optional<std::string>& new_branch) const override;
  Result<Unit, sys::GitError> remove_worktree(const std::string& path, bool force) const override;
  Result<std::optional<sys::CheckoutDirs>, sys::GitError> checkout_dirs() const override;
  Result<std::vector<std::string>, sys::GitError> worktrees() const override;
  Result<Unit, sys::GitError> add_detached_worktree(const std::string& path,
                                                    const std::string& commit) const override;
  Result<Unit, sys::GitError> checkout_detached(const std::string& commit) const override;
  Result<Unit, sys::GitError> clean_untracked() const override;
  Result<sys::GitRun, sys::GitError> run(
      const Args& args, std::optional<std::string_view> input = std::nullopt) const override;

  // Setting a project up, and uploading it. It is a repository already, so init changes
  // nothing; its configuration is all the repository's own; it keeps no work tree or index,
  // so it lists no files, ignores and tracks nothing, and a step that stages or commits
  // from the work tree, or makes another repository, fails.
  Result<std::string, sys::GitError> verify_commit(const std::string& rev) const override;
  Result<std::vector<sys::FileChange>, sys::GitError> changed_between(const std::string& from,
                                                                      const std::string& to) const override;
  Result<Unit, sys::GitError> push_leased(const std::string& remote, const std::string& commit,
                                          const std::string& ref, const std::string& expected) const override;
  Result<std::optional<std::string>, sys::GitError> top_level() const override;
  Result<sys::GitRun, sys::GitError> init(const std::string& branch) const override;
  Result<sys::GitRun, sys::GitError> init_bare(const std::string& path) const override;
  Result<std::optional<std::string>, sys::GitError> local_config(const std::string& key) const override;
  Result<sys::GitRun, sys::GitError> set_local_config(const std::string& key,
                                                      const std::string& value) const override;
  Result<std::string, sys::GitError> config_matching(const std::string& pattern) const override;
  Result<sys::GitRun, sys::GitError> scoped_config_matching(const std::string& pattern) const override;
  Result<Unit, sys::GitError> list_files(const std::optional<std::string>& rules_of,
                                         const RecordHandler& name) const override;
  Result<sys::GitRun, sys::GitError> stage_all() const override;
  Result<sys::GitRun, sys::GitError> staged_names() const override;
  Result<sys::GitRun, sys::GitError> commit_staged_plainly(const std::string& message,
                                                           const std::string& hooks_path) const override;
  Result<Unit, sys::GitError> unstage(const std::string& path) const override;
  Result<bool, sys::GitError> is_ignored(const std::string& path) const override;
  Result<bool, sys::GitError> is_tracked(const std::string& path) const override;
  Result<std::string, sys::GitError> index_entries(const std::string& path) const override;
  Result<bool, sys::GitError> intent_to_add(const std::string& path) const override;
  Result<bool, sys::GitError> path_changed(const std::string& path) const override;
  Result<sys::GitRun, sys::GitError> stage(const std::string& path) const override;
  Result<sys::GitRun, sys::GitError> commit_only(const std::string& path,
                                                 const std::string& message) const override;
  Result<Unit, sys::GitError> set_index_entry(const std::string& mode, const std::string& object,
                                              const std::string& path) const override;
  Result<std::string, sys::GitError> recent_history(std::size_t count) const override;

 private:
  struct Object {
    std::string type;
    std::string content;
    std::vector<sys::TreeEntry> entries;  // a tree's, as ls-tree lists them
    std::string tree;                     // a commit's
    std::vector<std::string> parents;     // a commit's
  };
  // update_ref, or with no `expected` given, set_ref; `operation` counts the ask.
  Result<Unit, sys::GitError> write_ref(const char* operation, const std::string& ref,
                                        const std::string& new_id,
                                        const std::optional<std::optional<std::string>>& expected) const;
  std::optional<std::string> commit_of(const std::string& rev) const;
  // The commits the revisions name, each parent before its children; the caller holds
  // the lock.
  Result<std::vector<std::string>, sys::GitError> select(const std::vector<std::string>& revisions) const;
  std::vector<sys::RawChange> changes(const std::string& commit) const;
  void diff(const std::string& old_tree, const std::string& new_tree, const std::string& prefix,
            std::vector<sys::FileChange>& out) const;
  std::string store(const std::string& type, std::string content) const;
  std::optional<std::string> resolve(const std::string& rev) const;
  std::optional<std::string> peel(std::string id, const std::string& type) const;
  const Object* find(const std::string& id) const;
  void note(const char* operation) const;
  // One answer per rev in order, none where nothing is stored under it; the caller holds
  // the lock.
  template <class T, class Make>
  std::vector<std::optional<T>> each_object(const std::vector<std::string>& revs,
                                            Make make) const {
    std::vector<std::optional<T>> out;
    for (const std::string& rev : revs) {
      auto id = resolve(rev);
      const Object* o = id ? find(*id) : nullptr;
      out.push_back(o == nullptr ? std::nullopt : std::optional<T>(make(*id, *o)));
    }
    return out;
  }

  std::string folder_;
  int64_t seconds_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Object> objects_;
  mutable std::map<std::string, std::string> refs_;
  std::string head_ = "refs/heads/main";
  mutable std::mutex asked_mutex_;
  mutable std::map<std::string, std::size_t, std::less<>> asked_;
  mutable std::map<std::string, std::string> config_;  // under mutex_ once shared
  RefHook hook_;
};

// Fixtures made through any git port: a blob, a tree of files from (name, content)
// pairs, a commit. A failure fails the test (and answers the empty text).
std::string blob_in(const sys::Git& git, std::string_view content);
std::string tree_in(const sys::Git& git, const std::vector<sys::TreeEntry>& entries);
std::string files_in(const sys::Git& git,
                     const std::vector<std::pair<std::string, std::string>>& files);
std::string commit_in(const sys::Git& git, const std::string& tree,
                      const std::vector<std::string>& parents = {});
// Moves the ref to `id` whatever it named before.
void set_ref_in(const sys::Git& git, const std::string& ref, const std::string& id);

}  // namespace qmr::testing
