/*
 * Turns a folder into a git repository and makes its first commit. make_repository runs git init,
 * writes the ignore rules, records the repository in the state directory and sets the config
 * marker last; make_first_commit then checks the listed files again, stages, compares what was
 * staged with the checked list and commits. The record ties a path to the device and inode of its
 * .git folder, and the list file is rewritten only under a lock. find_author and save_author see
 * to the identity a commit needs. Failed steps become refusals that carry the folder and the
 * reason.
 */
#include "core/add/made.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "core/add/git_step.h"
#include "core/os_error.h"
#include "core/project_links.h"
#include "core/sys/runner.h"
#include "core/sys/files.h"
#include "core/sys/lock.h"
#include "core/text.h"

namespace qmr::add {

namespace fs = std::filesystem;

namespace {

// The lock beside the list of made repositories: the file itself, so that only the run
// that created it removes it; one left over by a run that died (61 seconds or older) is
// broken. Waited for two seconds.
constexpr sys::LockWait kListLockWait{std::chrono::milliseconds(2000), std::chrono::milliseconds(50)};
constexpr std::chrono::seconds kStaleListLock{61};
constexpr std::int64_t kStaleIndexLockSeconds = 600;

// Widens the seconds before multiplying, so the product is computed in 64 bits; 1.5 seconds gives
// 1,500,000,000.
std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The reason goes both into the text, in brackets, and into the parameters, so a caller can use it
// without parsing the sentence.
Refusal step_refusal(std::string_view code, const fs::path& root, const std::string& words,
                     const std::string& reason) {
  const std::string dir = display_path(root);
  return refusal_params("qmr: " + words + " (" + reason + ")", code,
                        {{"dir", dir}, {"reason", reason}});
}

Refusal not_made(const fs::path& root, const std::string& reason) {
  return step_refusal("repository-not-made", root,
                      "could not make " + display_path(root) + " a repository", reason);
}

// Shares its code with not_made: the words name the file that failed, while the "dir" parameter
// stays the repository's folder.
Refusal not_written(const fs::path& root, const fs::path& path, const std::string& reason) {
  return step_refusal("repository-not-made", root, "could not write " + display_path(path), reason);
}

// The ignore rules: a ".gitignore" when the folder has none (answers true), else the block
// in ".git/info/exclude".
Result<bool, Refusal> write_ignore_rules(const fs::path& root) {
  const fs::path gitignore = root / ".gitignore";
  // Trying to create the file, instead of looking for it first, keeps a .gitignore that is already
  // there from being overwritten; EEXIST is the one failure that leads on to the exclude file.
  auto made = sys::write_new_file(gitignore, gitignore_text, 0666, sys::Flush::No);
  if (made) return true;
  if (made.error() != EEXIST) return err(not_written(root, gitignore, os_error_text(made.error())));

  const fs::path info = root / ".git" / "info";
  std::error_code ec;
  fs::create_directories(info, ec);
  if (ec) return err(not_written(root, info, os_error_text(ec)));
  const fs::path exclude = info / "exclude";
  auto read = sys::read_regular_file(exclude);  // an unreadable file counts as empty
  std::string content = read ? std::move(*read) : std::string();
  // The whole block has to be present to count, and then the file is left untouched, so the block
  // is not added twice.
  if (content.find(never_in_commit_block) != std::string::npos) return false;
  // Without this line feed the heading would join the last rule: "*.log" would turn into the
  // pattern "*.log# quillmere: never in a commit".
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += "# quillmere: never in a commit\n";
  content += never_in_commit_block;
  if (auto w = sys::replace_file(exclude, content); !w) {
    return err(not_written(root, exclude, os_error_text(w.error())));
  }
  return false;
}

Result<Unit, std::string> remember_made(const fs::path& root, const fs::path& state_dir) {
  // Needs the .git folder to exist already, since its inode is part of the record; hence the call
  // comes after git init.
  std::optional<Made> record = made_record_of(root);
  if (!record) return err(std::string("the new repository has no .git folder"));
  std::error_code ec;
  fs::create_directories(state_dir, ec);
  if (ec) return err(os_error_text(ec));

  const fs::path list_path = state_dir / kMadeListName;
  const std::string lock_path = list_path.native() + ".lock";
  // Held from before the list is read until it has been replaced, so that two runs at once cannot
  // each write back a list lacking the other's entry.
  auto lock = sys::LockFile::create(lock_path, kListLockWait, kStaleListLock);
  if (!lock) {
    if (lock.error().busy()) return err(display_path(lock_path) + " is held by another qmr add");
    return err(os_error_text(lock.error().error));
  }
  auto list = read_made_list(state_dir);
  // A list that cannot be read or parsed ends the step here; going on would replace it with one
  // holding only the new entry.
  if (!list) {
    return err(display_path(list_path) + " cannot be read (" + list.error() + ")");
  }
  // Keeps one entry per path: if /p was recorded as "1:10" and its .git is now "1:22", the old
  // entry goes and the new one is added at the end.
  std::erase_if(*list, [&](const Made& m) { return m.path == record->path; });
  list->push_back(*record);
  if (auto e = sys::replace_file(list_path, write_made_list(*list)); !e) {
    return err(os_error_text(e.error()));
  }
  return Unit{};
}

}  // namespace

std::optional<Made> made_record_of(const fs::path& root) {
  const fs::path git = root / ".git";
  struct stat st;
  // lstat does not follow links, so a .git that is a symbolic link, or a plain file as in a linked
  // worktree, gives no record.
  if (::lstat(git.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Made{display_path(canonical_path(root)),
              std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

Result<std::vector<Made>, std::string> parse_made_list(std::string_view text) {
  auto list = record::read_text<std::vector<Made>>(text);
  if (!list) return err(list.error().text());
  return std::move(*list);
}

std::string write_made_list(const std::vector<Made>& list) { return record::write_indented(list); }

Result<std::vector<Made>, std::string> read_made_list(const fs::path& state_dir) {
  auto content = sys::read_regular_file(state_dir / kMadeListName);
  if (!content) {
    // No file yet is the normal state before the first repository is recorded. An errnum of 0
    // means there was no system error and the path is something other than a regular file.
    if (content.error().errnum == ENOENT) return std::vector<Made>{};
    if (content.error().errnum == 0) return err(std::string("it is not a regular file"));
    return err(os_error_text(content.error().errnum));
  }
  return parse_made_list(*content);
}

Result<Unit, Refusal> make_repository(const sys::Git& repo, const fs::path& state_dir) {
  const fs::path root = repo.folder();
  struct stat st;
  const fs::path git = root / ".git";
  // Anything named .git stops the run, even a dangling link. This also protects the clean-up
  // below, which deletes .git and relies on there having been none at this point.
  if (::lstat(git.c_str(), &st) == 0) {
    return err(not_made(root, "there is a .git that git does not read as a repository"));
  }
  auto init = repo.init("main");
  if (!git_done(init)) return err(not_made(root, git_failure(init)));

  auto ignore = write_ignore_rules(root);
  if (!ignore) return err(ignore.error());

  if (auto remembered = remember_made(root, state_dir); !remembered) {
    // Undoes the work when it could not be recorded. The error code is ignored so that the refusal
    // gives the recording failure, and .gitignore is removed only if this call wrote it, never one
    // the folder already had.
    std::error_code ec;
    fs::remove_all(git, ec);
    if (*ignore) ::unlink((root / ".gitignore").c_str());
    return err(step_refusal("repository-not-made", root,
                            "could not remember " + display_path(root) + " as made",
                            remembered.error()));
  }

  // Set only after the record is stored, so a run stopped in between leaves no marked repository
  // without a record.
  auto marked = repo.set_local_config("quillmere.made", "true");
  if (!git_done(marked)) return err(not_made(root, git_failure(marked)));
  return Unit{};
}

bool find_author(const sys::Git& repo, const EnvReader& env) {
  // A variable that is blank counts as not set. Each group below must be complete: QMR_AUTHOR_NAME
  // without QMR_AUTHOR_EMAIL falls through to the next source.
  auto given = [&env](const char* name) {
    auto value = env(name);
    return value && !text::is_blank(*value);
  };
  if (given("QMR_AUTHOR_NAME") && given("QMR_AUTHOR_EMAIL")) return true;
  if (given("GIT_AUTHOR_NAME") && given("GIT_AUTHOR_EMAIL") && given("GIT_COMMITTER_NAME") &&
      given("GIT_COMMITTER_EMAIL")) {
    return true;
  }
  auto listed = repo.config_matching("^user\\.(name|email)$");
  if (!listed) return false;
  // Later configuration levels come later in the listing and win, as they do in git.
  std::optional<bool> name, email;
  // Each line is a key, a space and the value. A later blank value overrides an earlier filled
  // one: "user.name A" followed by "user.name " leaves the name unknown. A key with no space after
  // it has no value and counts as blank too.
  std::string_view rest = *listed;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const bool filled = blank != std::string_view::npos &&
                        !text::is_blank(text::lossy_utf8(line.substr(blank + 1)));
    if (key == "user.name") name = filled;
    if (key == "user.email") email = filled;
  }
  return name.value_or(false) && email.value_or(false);
}

Result<Unit, Refusal> save_author(const sys::Git& repo, const std::string& name,
                                  const std::string& email) {
  const fs::path root = repo.folder();
  // Both values go into the repository's own config one after the other; the two failures share a
  // code and differ only in their words.
  auto saved = repo.set_local_config("user.name", name);
  if (!git_done(saved)) {
    return err(step_refusal("author-not-saved", root, "could not keep the author's name",
                            git_failure(saved)));
  }
  saved = repo.set_local_config("user.email", email);
  if (!git_done(saved)) {
    return err(step_refusal("author-not-saved", root, "could not keep the author's e-mail address",
                            git_failure(saved)));
  }
  return Unit{};
}

Result<Unit, Refusal> make_first_commit(const sys::Git& repo, const CheckedList& checked,
                                        const timespec& start) {
  const fs::path root = repo.folder();
  // The folder may have changed since it was listed: check every file again.
  Tally tally;
  // Views into the checked list, split at each NUL: "a", NUL, "b", NUL gives a and b. They are
  // used again below to compare with what git staged.
  std::vector<std::string_view> names;
  for (std::string_view rest = checked; !rest.empty();) {
    const std::size_t nul = rest.find('\0');
    names.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  for (std::string_view name : names) {
    if (name.empty()) continue;
    // The tally starts from zero, so the limits apply to the folder as it is now. A file that has
    // gone since the listing is no problem, as there is nothing left to stage.
    auto listed = check_listed_file(root, name, FirstCommitLimits{}, tally);
    if (!listed) return err(check_first_commit_contents(root, listed.error()));
  }

  const fs::path git = root / ".git";
  const fs::path index_lock = git / "index.lock";
  struct stat st;
  // git will not stage while index.lock exists. The age is measured from the start of the add: a
  // lock 601 seconds older is removed, one exactly 600 seconds older stays, and one created after
  // the start gives a negative age and stays as well.
  if (::lstat(index_lock.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      nanos(start) - nanos(st.st_mtim) > kStaleIndexLockSeconds * 1'000'000'000) {
    ::unlink(index_lock.c_str());
  }

  auto staged = repo.stage_all();
  if (!git_done(staged)) {
    return err(step_refusal("first-commit-failed", root, "could not stage the folder's content",
                            git_failure(staged)));
  }
  // Staging reads the folder anew, so a file that appeared after the check can be in the index;
  // asking git what it staged is what reveals it. Only extra names matter: a checked name that was
  // not staged is accepted.
  auto diff = repo.staged_names();
  if (!git_done(diff)) {
    return err(step_refusal("first-commit-failed", root, "could not see what was staged",
                            git_failure(diff)));
  }
  for (std::string_view rest = diff->out; !rest.empty();) {
    const std::size_t nul = rest.find('\0');
    const std::string_view name = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    if (name.empty()) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    // make_repository may have written this file after the listing was made, so it can be missing
    // from the checked names. It passes only when its content is exactly the text written there.
    if (name == ".gitignore") {
      auto content = sys::read_regular_file(root / ".gitignore");
      if (content && *content == gitignore_text) continue;
    }
    (void)repo.unstage(".");
    const std::string path = display_path(root / name);
    const std::string dir = display_path(root);
    return err(refusal_params("qmr: " + path + " appeared in " + dir +
                                  " while it was being checked \u2014 run qmr add again; nothing "
                                  "was committed",
                              "folder-changed", {{"dir", dir}, {"path", path}}));
  }

  // Reached only once every staged name was matched with a checked one or accepted as the
  // .gitignore written here.
  auto committed =
      repo.commit_staged_plainly("Start with quillmere", (git / "quillmere-no-hooks").native());
  if (!git_done(committed)) {
    return err(step_refusal("first-commit-failed", root, "could not make the first commit",
                            git_failure(committed)));
  }
  return Unit{};
}

}  // namespace qmr::add
