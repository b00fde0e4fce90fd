#pragma once
// The git port: one repository, and the operations the tool asks of it. `RunnerGit` runs
// git ("git -C <folder> …") through a Runner; tests hand an in-memory git instead, and one
// contract suite runs the same cases against both so that they answer alike.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::sys {

// Why a git operation failed. NotStarted: git could not be started ("git is not
// installed", "git: <system error>"); Failed: git refused (its first line of standard
// error, or "git <subcommand> exited <code>" when it gave no reason).
struct GitError {
  enum class Kind : uint8_t { NotStarted, Failed };
  GitError() = default;
  GitError(Kind kind, std::string message, std::optional<int> silent_exit = std::nullopt)
      : kind(kind), message(std::move(message)), silent_exit(silent_exit) {}
  Kind kind = Kind::Failed;
  std::string message;
  // Failed without a reason from git (as with -q): its exit status, the message then
  // being the port's own "git <subcommand> exited <code>", which callers may word
  // their way; none when git said why, or never ran.
  std::optional<int> silent_exit;
  friend bool operator==(const GitError&, const GitError&) = default;
};

// One line of a tree listing, in the order git lists them; the name as git stores it.
struct TreeEntry {
  std::string mode;    // "100644"
  std::string type;    // "blob", "tree", "commit"
  std::string object;  // the object id
  std::string name;    // the entry's name inside the tree
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

struct GitObject {
  std::string id;
  std::string type;     // "blob", "tree", "commit", "tag"
  std::string content;  // as stored, without git's header
  friend bool operator==(const GitObject&, const GitObject&) = default;
};

// A `cat-file --batch` answer: each object's content views the buffer it holds, so that a
// large answer is neither copied object by object nor held twice. The objects of one
// answer share buffers: one for the whole answer, or, for one taken in as it arrives,
// buffers of about a megabyte that each object's content was put in once.
struct ObjectBatch {
  struct Object {
    std::string id;
    std::string type;
    std::string_view content;  // inside *bytes
    std::shared_ptr<const std::string> bytes;
  };
  std::vector<std::optional<Object>> objects;  // per request in order; none when missing
};

// `cat-file --batch` asked in turns (Git::object_reader): what a later read asks may
// depend on an earlier read's answers.
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  // As Git::read_object_batch.
  virtual Result<ObjectBatch, GitError> read(const std::vector<std::string>& revs) = 0;
};

// What `cat-file --batch-check` tells of an object.
struct ObjectInfo {
  std::string type;
  uint64_t size = 0;
  friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// One line of `log --raw`: what a commit did to one entry at the top of its tree.
struct RawChange {
  std::string status;  // "A", "M", "D", "T"
  std::string old_object;
  std::string new_object;
  std::string path;
  friend bool operator==(const RawChange&, const RawChange&) = default;
};

// One record of `diff-tree -r`: a file that differs between two trees (folders are
// walked into, never listed themselves). A side where the file is not has mode "000000"
// and the all-zero id.
struct FileChange {
  std::string old_mode;  // "100644"
  std::string new_mode;
  std::string old_object;
  std::string new_object;
  std::string status;  // "A", "M", "D", "T"
  std::string path;    // as git stores it, from the top of the tree
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct WalkedCommit {
  std::string id;
  std::vector<std::string> parents;
  std::vector<RawChange> changes;  // against the first parent; none for a merge
  friend bool operator==(const WalkedCommit&, const WalkedCommit&) = default;
};

// Who a commit is made as: it wins over what the environment or configuration name.
struct GitIdentity {
  std::string name;
  std::string email;
};

// A run of any other git command: raw standard output, and standard error.
struct GitRun {
  std::string out;
  std::string err_line;  // its first line
  int code = 0;
  std::string err;  // the whole of it
};

// Where a work tree's HEAD points, as git would say it: the ref it names (symbolic, as
// `symbolic-ref HEAD` prints it) or the commit it holds (detached, as `rev-parse HEAD`).
struct WorktreeHead {
  enum class Kind : uint8_t { Symbolic, Detached };
  Kind kind = Kind::Symbolic;
  std::string target;      // "refs/heads/main", or the full commit id
  std::string git_dir;     // the work tree's own git folder; empty without files
  std::string common_dir;  // where the repository keeps its shared refs; empty without files
  friend bool operator==(const WorktreeHead&, const WorktreeHead&) = default;
};

// A work tree's top folder and its git folder, as git names them.
struct CheckoutDirs {
  std::string top;
  std::optional<std::string> git_dir;  // none when it could not be told apart from the top
  friend bool operator==(const CheckoutDirs&, const CheckoutDirs&) = default;
};

class Git {
 public:
  virtual ~Git() = default;
  // The folder every operation acts on.
  virtual const std::string& folder() const = 0;

  // `for-each-ref --format=<format> <pattern>…`: one line per ref under any of the
  // patterns, by name, each ref once.
  virtual Result<std::string, GitError> list_refs(const std::string& format,
                                                  const std::vector<std::string>& patterns) const = 0;
  Result<std::string, GitError> list_refs(const std::string& format, const std::string& pattern) const {
    return list_refs(format, std::vector<std::string>{pattern});
  }
  // `rev-parse --verify --quiet --end-of-options <rev>`: the object id, or none when `rev`
  // names nothing (a rev that looks like an option is never read as one).
  virtual Result<std::optional<std::string>, GitError> rev_parse(const std::string& rev) const = 0;
  // `cat-file -e <rev>`: whether the object is in the repository.
  virtual Result<bool, GitError> has_object(const std::string& rev) const = 0;
  // `cat-file blob <rev>`.
  virtual Result<std::string, GitError> read_blob(const std::string& rev) const = 0;
  // `cat-file --batch`: for each request in order, the object, or none when it is missing.
  virtual Result<std::vector<std::optional<GitObject>>, GitError> read_objects(
      const std::vector<std::string>& revs) const = 0;
  // read_objects as one batch; this default answers through read_objects.
  virtual Result<ObjectBatch, GitError> read_object_batch(const std::vector<std::string>& revs) const;
  // Reads in turns; this default makes each read one read_object_batch.
  virtual std::unique_ptr<ObjectReader> object_reader() const;
  // `cat-file --batch-check`: for each request in order, the object's type and size, or
  // none when it is missing.
  virtual Result<std::vector<std::optional<ObjectInfo>>, GitError> object_infos(
      const std::vector<std::string>& revs) const = 0;
  // `merge-base --is-ancestor`: whether `ancestor` is `commit` or in its history.
  virtual Result<bool, GitError> is_ancestor(const std::string& ancestor,
                                             const std::string& commit) const = 0;
  // `fsck --dangling --no-reflogs --connectivity-only`: the commits nothing reaches — no
  // ref, HEAD, or other commit nothing reaches — by id, ascending; told also when fsck finds
  // other faults (a ref naming a missing commit is one).
  virtual Result<std::vector<std::string>, GitError> dangling_commits() const = 0;
  // `log --reverse --root --raw` of the revisions ("A..B", "^A" leave A's history out):
  // the commits oldest first, a parent always before its children.
  virtual Result<std::vector<WalkedCommit>, GitError> walk(
      const std::vector<std::string>& revisions) const = 0;
  // `rev-list --no-commit-header --format='%H %T %P'` of the revisions ("^A" leaves A's
  // history out): one line per commit, its id, its tree's id and its parents' ids joined
  // by spaces (a root commit's line ends in the space before its missing parents), in no
  // promised order. A revision that names a tree or a blob adds nothing. Each line is
  // handed to `line` as git gives it, without its newline, so that a long listing is
  // never held whole; on an error the lines handed over are not the whole listing.
  using LineHandler = std::function<void(std::string_view line)>;
  virtual Result<Unit, GitError> commit_trees(const std::vector<std::string>& revisions,
                                              const LineHandler& line) const = 0;
  // `ls-tree -z <rev>` of a tree or a commit's tree.
  virtual Result<std::vector<TreeEntry>, GitError> ls_tree(const std::string& rev) const = 0;
  // `hash-object -w --stdin`: the new blob's id.
  virtual Result<std::string, GitError> write_blob(std::string_view content) const = 0;
  // `mktree -z`: the new tree's id; git sorts the entries.
  virtual Result<std::string, GitError> make_tree(const std::vector<TreeEntry>& entries) const = 0;
  // `commit-tree`: the new commit's id; the message gets a final line feed.
  virtual Result<std::string, GitError> commit_tree(const std::string& tree,
                                                    const std::vector<std::string>& parents,
                                                    const std::string& message,
                                                    const GitIdentity& who) const = 0;
  // `update-ref <ref> <new> <expected>`: moves the ref only while it still names `expected`
  // (none: only while the ref does not exist). A ref that moved is Failed.
  virtual Result<Unit, GitError> update_ref(const std::string& ref, const std::string& new_id,
                                            const std::optional<std::string>& expected) const = 0;
  // `update-ref -d <ref> <expected>`: deletes the ref only while it still names `expected`.
  virtual Result<Unit, GitError> delete_ref(const std::string& ref,
                                            const std::string& expected) const = 0;
  // Whether "origin" is among remotes(). This default asks remotes().
  virtual Result<bool, GitError> has_origin() const;
  // `remote`: the names of the repository's remotes.
  virtual Result<std::vector<std::string>, GitError> remotes() const = 0;
  // ---- members' branches: syncing, integrating, reviewing ----
  // `fetch -q --end-of-options <remote> <refspec>…`: every refspec in one fetch.
  virtual Result<Unit, GitError> fetch_refs(const std::string& remote,
                                            const std::vector<std::string>& refspecs) const = 0;
  // `push -q --end-of-options <remote> <refspec>`, refused in the words push uses.
  virtual Result<Unit, GitError> push_quietly(const std::string& remote, const std::string& refspec) const = 0;
  // `update-ref <ref> <id>`: the ref names `id`, whatever it named before.
  virtual Result<Unit, GitError> set_ref(const std::string& ref, const std::string& id) const = 0;
  // `worktree list --porcelain`: the branches the repository's work trees stand on, as
  // refs ("refs/heads/main"); a detached work tree stands on none.
  virtual Result<std::vector<std::string>, GitError> checked_out_branches() const = 0;
  // `symbolic-ref --short HEAD`, else `rev-parse --short HEAD`: the branch HEAD is on (a
  // branch with no commit yet too), else the short id of the commit it holds; none when
  // it names neither (or the folder is no repository).
  virtual Result<std::optional<std::string>, GitError> head_name() const = 0;
  // HEAD read from the files of the work tree whose top the folder is (its `.git`, a
  // folder or a "gitdir:" file, then that folder's HEAD), without starting git: for a
  // caller that asks every few seconds. Failed when the files are missing or in a shape
  // not read here (another ref storage); the caller may then ask git.
  virtual Result<WorktreeHead, GitError> worktree_head() const = 0;
  // `status --porcelain`: the work tree's changed and untracked files, a line each as git
  // prints it (" M a.txt", "?? new").
  virtual Result<std::vector<std::string>, GitError> changed_files() const = 0;
  // `log HEAD --not --remotes`: how many commits of HEAD's history no remote-tracking
  // branch holds.
  virtual Result<std::size_t, GitError> unpushed_commits() const = 0;
  // `config --get <key>`: the value, or none when it is not set.
  virtual Result<std::optional<std::string>, GitError> config(const std::string& key) const = 0;
  // ---- remotes, work trees and checkouts ----
  // `ls-remote <remote> <pattern>`: one "<object>\t<ref>" line per ref, as git prints it.
  virtual Result<std::string, GitError> remote_refs(const std::string& remote,
                                                    const std::string& pattern) const = 0;
  // `fetch -q <remote> <refspec>`.
  virtual Result<Unit, GitError> fetch(const std::string& remote, const std::string& refspec) const = 0;
  // `push [--force-with-lease=<lease>] <remote> <refspec>`, the lease as "<ref>:<expected>".
  // Refused in git's first line of standard error that is not its "To <remote>" line, else
  // "git push exited <code>".
  virtual Result<Unit, GitError> push(const std::string& remote, const std::string& refspec,
                                      const std::optional<std::string>& lease = std::nullopt) const = 0;
  // `cat-file -t <rev>`: the object's type; none when git knows no such object.
  virtual Result<std::optional<std::string>, GitError> object_type(const std::string& rev) const = 0;
  // `symbolic-ref -q HEAD`: the ref HEAD names ("refs/heads/main", a branch with no commit
  // yet too); none when HEAD is detached.
  virtual Result<std::optional<std::string>, GitError> head_ref() const = 0;
  // `symbolic-ref --short <ref>`: the short name of the ref a symbolic ref names ("main"
  // for HEAD on refs/heads/main); none when it names none or is no symbolic ref.
  virtual Result<std::optional<std::string>, GitError> short_symbolic_ref(const std::string& ref) const = 0;
  // `rev-parse HEAD`: the full id of the commit HEAD holds; none when it holds none.
  virtual Result<std::optional<std::string>, GitError> head_commit() const = 0;
  // `log -1 --format=%s`: the subject of HEAD's commit.
  virtual Result<std::string, GitError> head_subject() const = 0;
  // `show <rev>:<path>`: a file as committed in `rev`.
  virtual Result<std::string, GitError> file_at(const std::string& rev, const std::string& path) const = 0;
  // `rev-parse --git-common-dir`: where the repository keeps what its work trees share,
  // as git prints it (relative to the folder when inside it); with `absolute`,
  // `rev-parse --path-format=absolute --git-common-dir`.
  virtual Result<std::string, GitError> common_dir(bool absolute = false) const = 0;
  // `rev-parse --absolute-git-dir`: the work tree's own git folder.
  virtual Result<std::string, GitError> git_dir() const = 0;
  // `rev-parse --git-path <name>`: where the work tree keeps a file of git's, as git prints
  // it (relative to the folder when inside it).
  virtual Result<std::string, GitError> git_path(const std::string& name) const = 0;
  // `rev-list --count HEAD --not --remotes <held>…`: how many commits of HEAD's history
  // neither a remote-tracking branch nor any of `held` holds.
  virtual Result<std::size_t, GitError> commits_held_nowhere(const std::vector<std::string>& held) const = 0;
  // `rev-parse --show-toplevel --absolute-git-dir`: the top of the work tree the folder is
  // in and its git folder. A line feed in a folder's name makes that answer ambiguous:
  // then the top is asked alone (`rev-parse --show-toplevel`) and no git folder is told.
  // None when the folder is in no work tree.
  virtual Result<std::optional<CheckoutDirs>, GitError> checkout_dirs() const = 0;
  // `worktree list --porcelain`: the paths of the repository's work trees, as git names
  // them, the main one first.
  virtual Result<std::vector<std::string>, GitError> worktrees() const = 0;
  // `worktree add --quiet --force --detach --end-of-options <path> <commit>`.
  virtual Result<Unit, GitError> add_detached_worktree(const std::string& path,
                                                       const std::string& commit) const = 0;
  // `worktree add <path> -b <branch>`, or `worktree add <path>` without a branch: a new
  // work tree on a new branch, or on the branch named as the path's last name.
  virtual Result<Unit, GitError> add_worktree(const std::string& path,
                                              const std::optional<std::string>& new_branch) const = 0;
  // `worktree remove [--force] <path>`.
  virtual Result<Unit, GitError> remove_worktree(const std::string& path, bool force) const = 0;
  // `checkout --quiet --force --detach <commit>` in the work tree: git takes no end of
  // options here, so `commit` is a full id, which can never read as an option.
  virtual Result<Unit, GitError> checkout_detached(const std::string& commit) const = 0;
  // `clean --quiet -f -d`: the work tree's untracked files and folders removed.
  virtual Result<Unit, GitError> clean_untracked() const = 0;

  // Any other git command, whatever its exit status.
  virtual Result<GitRun, GitError> run(const Args& args,
                                       std::optional<std::string_view> input = std::nullopt) const = 0;

  // ---- setting a project up, and uploading it ----
  // `rev-parse --verify -q --end-of-options <rev>^{commit}`: the commit `rev` names.
  // Failed when it names none: in git's first line of standard error where git says why
  // ("warning: ignoring broken ref …"), else silent, "git rev-parse exited <code>".
  virtual Result<std::string, GitError> verify_commit(const std::string& rev) const = 0;
  // `diff-tree -r -z --no-renames <from> <to>`: the files that differ between two
  // commits' trees, in git's order.
  virtual Result<std::vector<FileChange>, GitError> changed_between(const std::string& from,
                                                                    const std::string& to) const = 0;
  // `push -q --no-follow-tags --no-recurse-submodules --force-with-lease=<ref>:<expected>
  // --end-of-options <remote> <commit>:<ref>`: the remote's `ref` moved to `commit` only
  // while it still names `expected`, no tag or submodule sent along. Refused in git's
  // first line of standard error as git writes it (its "To <remote>" line when it names
  // the remote first), else silent, "git push exited <code>".
  virtual Result<Unit, GitError> push_leased(const std::string& remote, const std::string& commit,
                                             const std::string& ref, const std::string& expected) const = 0;
  // A step that changes the repository, its index or its work tree answers git's run
  // whatever its exit status: those who ask it show git's own words when it refuses.
  // `rev-parse --show-toplevel`: the top of the work tree the folder is in, its bytes as
  // git prints them without the line break after them; none when the folder is in no
  // work tree.
  virtual Result<std::optional<std::string>, GitError> top_level() const = 0;
  // `init -q -b <branch>`: the folder made a repository, HEAD on `branch`.
  virtual Result<GitRun, GitError> init(const std::string& branch) const = 0;
  // `init -q --bare <path>`: a bare repository made at `path`.
  virtual Result<GitRun, GitError> init_bare(const std::string& path) const = 0;
  // `config --local --get <key>`: the repository's own value; none when it sets none.
  virtual Result<std::optional<std::string>, GitError> local_config(const std::string& key) const = 0;
  // `config --local <key> <value>`.
  virtual Result<GitRun, GitError> set_local_config(const std::string& key,
                                                    const std::string& value) const = 0;
  // `config --get-regexp <pattern>`: a "<key> <value>" line per setting whose name
  // matches, in the order git reads them (a later one wins); empty when none does.
  virtual Result<std::string, GitError> config_matching(const std::string& pattern) const = 0;
  // `config --includes --show-scope --get-regexp <pattern>`: a "<scope>\t<key> <value>"
  // line per setting whose name matches; code 1 when none does.
  virtual Result<GitRun, GitError> scoped_config_matching(const std::string& pattern) const = 0;
  // `ls-files -c -o --exclude-standard -z`, fsmonitor off: what `add -A` would take, each
  // name handed to `name` as git lists it; `name` answers true to stop the listing (then
  // the answer is no failure). With `rules_of`, the folder is listed as the work tree of
  // that bare repository, whose ignore rules then count instead of the folder's own.
  virtual Result<Unit, GitError> list_files(const std::optional<std::string>& rules_of,
                                            const RecordHandler& name) const = 0;
  // `add -A`, fsmonitor off.
  virtual Result<GitRun, GitError> stage_all() const = 0;
  // `diff --cached --name-only -z --no-renames`: the staged names, each ended by a NUL.
  virtual Result<GitRun, GitError> staged_names() const = 0;
  // `commit -q --no-verify --allow-empty -m <message>` of what is staged, unsigned, with
  // fsmonitor off and hooks looked for only in `hooks_path`.
  virtual Result<GitRun, GitError> commit_staged_plainly(const std::string& message,
                                                         const std::string& hooks_path) const = 0;
  // `rm --cached -r -q --ignore-unmatch -- <path>`: the index holds nothing under `path`.
  virtual Result<Unit, GitError> unstage(const std::string& path) const = 0;
  // `check-ignore -q -- <path>`: whether git ignores the path.
  virtual Result<bool, GitError> is_ignored(const std::string& path) const = 0;
  // `ls-files --error-unmatch -- <path>`: whether the index holds the path.
  virtual Result<bool, GitError> is_tracked(const std::string& path) const = 0;
  // `ls-files -s -- <path>`: the index entries under the path, a line each as git prints
  // it ("<mode> <object> <stage>\t<path>").
  virtual Result<std::string, GitError> index_entries(const std::string& path) const = 0;
  // `status --porcelain=v2 --untracked-files=no -- <path>`: whether the path's entry was
  // added as an intent to add (`add -N`).
  virtual Result<bool, GitError> intent_to_add(const std::string& path) const = 0;
  // `status --porcelain -- <path>`: whether the path differs from HEAD, staged or not,
  // or is untracked.
  virtual Result<bool, GitError> path_changed(const std::string& path) const = 0;
  // `add -- <path>`.
  virtual Result<GitRun, GitError> stage(const std::string& path) const = 0;
  // `commit -q -m <message> -- <path>`: the path alone committed, whatever else is staged.
  virtual Result<GitRun, GitError> commit_only(const std::string& path,
                                               const std::string& message) const = 0;
  // `update-index --cacheinfo <mode> <object> <path>`: the path's entry put back.
  virtual Result<Unit, GitError> set_index_entry(const std::string& mode, const std::string& object,
                                                 const std::string& path) const = 0;
  // `log -n <count> --no-merges --no-renames --format=%x1e%s --name-only` without lazy
  // fetching (a git too old to know `--no-lazy-fetch` is asked without it) and paths
  // unquoted: each commit's subject after a 0x1E, then the names it changed.
  virtual Result<std::string, GitError> recent_history(std::size_t count) const = 0;
};

// The line of a `git push`'s standard error that says why it failed: the first that is
// not blank and not the "To <remote>" line; none when there is no such line.
std::optional<std::string> push_refusal_line(std::string_view stderr_text);

// Whether the repository has no remote named origin.
Result<bool, GitError> no_origin(const Git& git);

// The URL of the remote named origin as git prints it (`remote get-url origin`, as text);
// none when there is no such remote or git cannot say.
std::optional<std::string> origin_url(const Git& git);

// Whether the repository has a remote named origin with a URL that is not blank.
bool origin_has_url(const Git& git);

// Standard output as text (ill-formed UTF-8 replaced) of a run that exited 0; or why not:
// why git could not start, git's first line of standard error, or "git exited <code>".
Result<std::string, std::string> output_text(const Git& git, const Args& args,
                                             std::optional<std::string_view> input = std::nullopt);

// A start failure in the runner's words ("git: command not found" or the system's text),
// for callers whose messages have always used them.
std::string runner_words(const GitError& e);

// `git --version`, git found on the PATH: both streams as the runner's text helpers give
// them, whatever the code. Asked of no repository, so it is no operation of a Git.
Result<Output, RunError> git_version(const Runner& runner);

// Where the system's own git is installed (on Linux it stands for the developer tools).
inline constexpr std::string_view kSystemGit = "/usr/bin/git";

// `/usr/bin/git --version`, stopped at `limit`: both streams together, code 124 when
// stopped.
Result<TimedOutput, RunError> system_git_version(const Runner& runner, std::chrono::nanoseconds limit);

// Removes the variables (GIT_DIR and its kin) that would make git act on another
// repository than the folder it is bound to.
EnvChanges locating_unset();

// The environment of a commit made as `who`.
EnvChanges identity_env(const GitIdentity& who);

// Real git, run through a Runner; `env` changes the environment of every run.
class RunnerGit final : public Git {
 public:
  RunnerGit(const Runner& runner, std::string folder, EnvChanges env = {});

  const std::string& folder() const override { return folder_; }
  using Git::list_refs;
  Result<std::string, GitError> list_refs(const std::string& format,
                                          const std::vector<std::string>& patterns) const override;
  Result<std::optional<std::string>, GitError> rev_parse(const std::string& rev) const override;
  Result<bool, GitError> has_object(const std::string& rev) const override;
  Result<std::string, GitError> read_blob(const std::string& rev) const override;
  Result<std::vector<std::optional<GitObject>>, GitError> read_objects(
      const std::vector<std::string>& revs) const override;
  Result<ObjectBatch, GitError> read_object_batch(const std::vector<std::string>& revs) const override;
  // One `cat-file --batch` for every read, where the runner can hold one between them.
  std::unique_ptr<ObjectReader> object_reader() const override;
  Result<std::vector<std::optional<ObjectInfo>>, GitError> object_infos(
      const std::vector<std::string>& revs) const override;
  Result<bool, GitError> is_ancestor(const std::string& ancestor,
                                     const std::string& commit) const override;
  Result<std::vector<std::string>, GitError> dangling_commits() const override;
  Result<std::vector<WalkedCommit>, GitError> walk(
      const std::vector<std::string>& revisions) const override;
  Result<Unit, GitError> commit_trees(const std::vector<std::string>& revisions,
                                      const LineHandler& line) const override;
  Result<std::vector<TreeEntry>, GitError> ls_tree(const std::string& rev) const override;
  Result<std::string, GitError> write_blob(std::string_view content) const override;
  Result<std::string, GitError> make_tree(const std::vector<TreeEntry>& entries) const override;
  Result<std::string, GitError> commit_tree(const std::string& tree,
                                            const std::vector<std::string>& parents,
                                            const std::string& message,
                                            const GitIdentity& who) const override;
  Result<Unit, GitError> update_ref(const std::string& ref, const std::string& new_id,
                                    const std::optional<std::string>& expected) const override;
  Result<Unit, GitError> delete_ref(const std::string& ref,
                                    const std::string& expected) const override;
  // Every read of the board asks: where no configuration file git would read so much as
  // names "origin", the answer is "no" without starting git.
  Result<bool, GitError> has_origin() const override;
  Result<std::vector<std::string>, GitError> remotes() const override;
  // ---- members' branches: syncing, integrating, reviewing ----
  Result<Unit, GitError> fetch_refs(const std::string& remote,
                                    const std::vector<std::string>& refspecs) const override;
  Result<Unit, GitError> push_quietly(const std::string& remote, const std::string& refspec) const override;
  Result<Unit, GitError> set_ref(const std::string& ref, const std::string& id) const override;
  Result<std::vector<std::string>, GitError> checked_out_branches() const override;
  Result<std::optional<std::string>, GitError> head_name() const override;
  Result<WorktreeHead, GitError> worktree_head() const override;
  Result<std::vector<std::string>, GitError> changed_files() const override;
  Result<std::size_t, GitError> unpushed_commits() const override;
  Result<std::optional<std::string>, GitError> config(const std::string& key) const override;
  Result<std::string, GitError> remote_refs(const std::string& remote,
                                            const std::string& pattern) const override;
  Result<Unit, GitError> fetch(const std::string& remote, const std::string& refspec) const override;
  Result<Unit, GitError> push(const std::string& remote, const std::string& refspec,
                              const std::optional<std::string>& lease = std::nullopt) const override;
  Result<std::optional<std::string>, GitError> object_type(const std::string& rev) const override;
  Result<std::optional<std::string>, GitError> head_ref() const override;
  Result<std::optional<std::string>, GitError> short_symbolic_ref(const std::string& ref) const override;
  Result<std::optional<std::string>, GitError> head_commit() const override;
  Result<std::string, GitError> head_subject() const override;
  Result<std::string, GitError> file_at(const std::string& rev, const std::string& path) const override;
  Result<std::string, GitError> common_dir(bool absolute = false) const override;
  Result<std::string, GitError> git_dir() const override;
  Result<std::string, GitError> git_path(const std::string& name) const override;
  Result<std::size_t, GitError> commits_held_nowhere(const std::vector<std::string>& held) const override;
  Result<Unit, GitError> add_worktree(const std::string& path,
                                      const std::optional<std::string>& new_branch) const override;
  Result<Unit, GitError> remove_worktree(const std::string& path, bool force) const override;
  Result<std::optional<CheckoutDirs>, GitError> checkout_dirs() const override;
  Result<std::vector<std::string>, GitError> worktrees() const override;
  Result<Unit, GitError> add_detached_worktree(const std::string& path,
                                               const std::string& commit) const override;
  Result<Unit, GitError> checkout_detached(const std::string& commit) const override;
  Result<Unit, GitError> clean_untracked() const override;
  Result<GitRun, GitError> run(const Args& args,
                               std::optional<std::string_view> input = std::nullopt) const override;
  // Any other git command, its standard output handed over record by record as
  // Runner::stream_lines does.
  Result<Output, RunError> stream_lines(const Args& args, char separator,
                                        const RecordHandler& handler) const;

  // Setting a project up, and uploading it.
  Result<std::string, GitError> verify_commit(const std::string& rev) const override;
  Result<std::vector<FileChange>, GitError> changed_between(const std::string& from,
                                                            const std::string& to) const override;
  Result<Unit, GitError> push_leased(const std::string& remote, const std::string& commit,
                                     const std::string& ref, const std::string& expected) const override;
  Result<std::optional<std::string>, GitError> top_level() const override;
  Result<GitRun, GitError> init(const std::string& branch) const override;
  Result<GitRun, GitError> init_bare(const std::string& path) const override;
  Result<std::optional<std::string>, GitError> local_config(const std::string& key) const override;
  Result<GitRun, GitError> set_local_config(const std::string& key,
                                            const std::string& value) const override;
  Result<std::string, GitError> config_matching(const std::string& pattern) const override;
  Result<GitRun, GitError> scoped_config_matching(const std::string& pattern) const override;
  Result<Unit, GitError> list_files(const std::optional<std::string>& rules_of,
                                    const RecordHandler& name) const override;
  Result<GitRun, GitError> stage_all() const override;
  Result<GitRun, GitError> staged_names() const override;
  Result<GitRun, GitError> commit_staged_plainly(const std::string& message,
                                                 const std::string& hooks_path) const override;
  Result<Unit, GitError> unstage(const std::string& path) const override;
  Result<bool, GitError> is_ignored(const std::string& path) const override;
  Result<bool, GitError> is_tracked(const std::string& path) const override;
  Result<std::string, GitError> index_entries(const std::string& path) const override;
  Result<bool, GitError> intent_to_add(const std::string& path) const override;
  Result<bool, GitError> path_changed(const std::string& path) const override;
  Result<GitRun, GitError> stage(const std::string& path) const override;
  Result<GitRun, GitError> commit_only(const std::string& path,
                                       const std::string& message) const override;
  Result<Unit, GitError> set_index_entry(const std::string& mode, const std::string& object,
                                         const std::string& path) const override;
  Result<std::string, GitError> recent_history(std::size_t count) const override;

 private:
  // A variable as the git this starts would see it: its own changes over the runner's.
  std::optional<std::string> child_env(const std::string& name) const;
  Args words(const Args& args) const;
  Command command(const Args& args, Keep keep, std::optional<std::string_view> input = std::nullopt,
                  const EnvChanges& extra = {}) const;
  Result<Output, RunError> text_run(const Args& args,
                                    std::optional<std::string_view> input = std::nullopt,
                                    const EnvChanges& extra = {}) const;
  Result<ByteOutput, RunError> bytes_run(const Args& args,
                                         std::optional<std::string_view> input = std::nullopt,
                                         const EnvChanges& extra = {}) const;
  const Runner& runner_;
  std::string folder_;
  EnvChanges env_;
};

// The objects of a `cat-file --batch` answer to `count` requests, their contents viewing
// `out`, each none when git said it is missing; none when the answer cannot be read.
std::optional<std::vector<std::optional<ObjectBatch::Object>>> parse_batch(std::string_view out,
                                                                          std::size_t count);

// The records of a `diff-tree -r -z` answer; none when it cannot be read.
std::optional<std::vector<FileChange>> parse_diff_tree(std::string_view out);

// The commits of a `log --format=%x00%H %P --raw` answer.
std::vector<WalkedCommit> parse_walk(std::string_view out);

}  // namespace qmr::sys
