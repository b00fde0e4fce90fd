/*
 * Works out who is acting and where, then decides whether a path may be touched.
 * guard_role_and_worktree walks up from the start directory to a worktree, reads the member's role
 * and fills a GuardContext. check_file_tool takes that context and answers with a refusal text, or
 * with nothing when it has no objection. The remaining checks look at single words of a shell
 * command, by their text and, where a working directory is known, by the path they lead to. Names
 * are mostly compared in lower case, so that another spelling of .git or .agents is caught as
 * well.
 */
#include "core/guard/guard_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "core/agents_md.h"
#include "core/coded.h"
#include "core/context.h"
#include "core/paths.h"
#include "core/sys/files.h"
#include "core/sys/runner.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

constexpr std::size_t kQuoteLimit = 40;

// The components of `path` after `base` (path within base), lowercased.
std::vector<std::string> rest_lower(std::string_view path, std::string_view base) {
  // The min keeps substr from throwing when base is longer than path. Nothing here checks that
  // path lies within base; the caller has to.
  std::string_view rest = path.substr(std::min(base.size(), path.size()));
  std::vector<std::string> out;
  for (std::string_view part : split_components(rest)) out.push_back(component_lower(part));
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The start directory made absolute and lexically clean, for the upward walk.
std::string lexical_absolute(std::string_view start) {
  // Links are not followed, only "." and ".." are worked out. If getcwd fails, the path stays
  // relative and the upward walk ends on an empty name instead of at "/".
  std::string path(start);
  if (!path.starts_with('/')) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) path = join_path(buffer, path);
  }
  const std::vector<std::string_view> kept = lexical_components(path);
  return join_components(path.starts_with('/'), kept, kept.size());
}

// The worktree's own git folder: .git itself, or where its gitfile points.
std::optional<std::string> worktree_git_dir(const std::string& root) {
  std::string git = root + "/.git";
  // A member's worktree has a gitfile: read first, the folder is the rarer case.
  auto content = sys::read_small_file(git, 64 * 1024);
  if (!content) return sys::is_folder(git) ? std::optional(git) : std::nullopt;
  std::string line = trimmed(*content);
  if (line.size() <= 6 || !line.starts_with("gitdir:")) return std::nullopt;
  std::string git_dir = trimmed(std::string_view(line).substr(7));
  // A relative gitdir is meant from the folder that holds the gitfile, so it is joined to root and
  // not to the process's own directory.
  if (!git_dir.starts_with('/')) git_dir = join_path(root, git_dir);
  return git_dir;
}

// The folder all worktrees share: a linked worktree's git folder names it in commondir.
std::string common_git_dir(const std::string& git_dir) {
  auto common = sys::read_small_file(git_dir + "/commondir", 64 * 1024);
  // Without a commondir file, the git folder is itself the shared one. Otherwise its content is
  // taken relative to the git folder: /p/.git/worktrees/a with "../.." gives /p/.git.
  if (!common || trimmed(*common).empty()) return normalize_path(git_dir);
  return normalize_path(join_path(git_dir, trimmed(*common)));
}

std::optional<std::string> read_branch(const std::string& git_dir) {
  auto head = sys::read_small_file(git_dir + "/HEAD", 64 * 1024);
  if (!head) return std::nullopt;
  std::string ref = trimmed(*head);
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  // A detached HEAD holds a commit id and not a ref, so there is no branch to name. "ref:
  // refs/heads/fix/a" gives "fix/a", slashes included.
  if (!ref.starts_with(kPrefix)) return std::nullopt;
  return ref.substr(kPrefix.size());
}

}  // namespace

// Bytes that are not valid UTF-8 are decoded lossily first, so two different broken names may come
// out equal. Only ASCII letters are lowered.
std::string component_lower(std::string_view component) {
  if (text::is_valid_utf8(component)) return text::ascii_lower(component);
  return text::ascii_lower(text::lossy_utf8(component));
}

// Slashes in front are skipped, so "//A/b" gives "a"; an empty rest or one of slashes only gives
// nothing.
std::optional<std::string> next_component_lower(std::string_view rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  return component_lower(rest.substr(0, rest.find('/')));
}

std::string no_role_refusal(std::string_view dir) {
  return quote_value(dir, kQuoteLimit) +
         " has .agents/ but no role in .agents/ROLE, so qmr cannot tell what this member may "
         "do and refuses everything; a person has to start this member again";
}

std::string outside_worktree_refusal(std::string_view p, std::string_view root) {
  return quote_value(p, kQuoteLimit) + " is outside your worktree " +
         quote_value(root, kQuoteLimit) + "; work inside it, and if the work needs more, " +
         std::string(kRefusalTail);
}

std::string reviewer_write_refusal(std::string_view p) {
  return quote_value(p, kQuoteLimit) +
         " is a change to a file, and a check reads, it does not change the change — say what "
         "should change in your verdict; to break a thing on purpose, do it in your examine "
         "checkout";
}

std::string examine_git_refusal(std::string_view p) {
  return quote_value(p, kQuoteLimit) +
         " writes into the examine checkout's .git — that gitfile points `qmr task examine`'s "
         "reset at the right gitdir, and a rewritten one would aim it at another; read the "
         "change and write your verdict instead";
}

std::string settings_write_refusal(std::string_view p) {
  return quote_value(p, kQuoteLimit) +
         " writes into .claude/ or .agents/ — permissions and role files are set by qmr at "
         "start; " +
         std::string(kRefusalTail);
}

std::string shared_git_refusal(std::string_view p) {
  return quote_value(p, kQuoteLimit) +
         " writes into the project's git hooks or configuration (.git/hooks/, .git/config), "
         "which every worktree shares and which run programs in the person's next git "
         "command — a person makes that change; " +
         std::string(kRefusalTail);
}

std::string ci_definition_refusal(std::string_view p) {
  return quote_value(p, kQuoteLimit) +
         " changes a CI definition (.github/workflows/, .gitlab-ci.yml), which runs with the "
         "repository's secrets as soon as the branch is pushed, before anyone reviews it — a "
         "person makes that edit; say on the task what should change and " +
         std::string(kRefusalTail);
}

// Has three results: NotAMember when there is no worktree or no .agents folder, NoRole with its
// refusal when the folder is there but the role is not, and otherwise the filled context. The
// trunk name and the shared git folder are filled in only when bash is set.
Placement guard_role_and_worktree(const Context& ctx, std::string_view start, bool bash) {
  std::string dir = lexical_absolute(start);
  // The nearest folder with a .git of either kind, file or folder, ends the walk. The test for "/"
  // comes after the look for .git, so the root folder is looked at too.
  while (!sys::exists(join_path(dir, ".git"))) {
    if (dir == "/" || dir.empty()) return NotAMember{};
    dir = parent_of(dir);
  }
  // From inside an examine checkout the role is that of the worktree owning it, so the walk's
  // result is swapped for the owner before .agents is looked for.
  std::string root = examine_checkout_owner(dir).value_or(dir);
  if (!sys::is_folder(join_path(root, ".agents"))) return NotAMember{};

  auto role_file = sys::read_small_file(join_path(root, ".agents/ROLE"), 64 * 1024);
  std::string role;
  if (role_file && text::is_valid_utf8(*role_file)) role = trimmed(*role_file);
  // A missing ROLE file, one that is not valid UTF-8 and one of blanks only all end here, since
  // role is empty in each case.
  if (role.empty()) return NoRole{no_role_refusal(root)};

  GuardContext context;
  context.role = std::move(role);
  std::optional<std::string> project;
  // Only a worktree directly under .worktrees has a known project: /p/.worktrees/a gives /p.
  // Elsewhere project stays empty, and with it the trunk and the examine folder.
  if (std::string parent = parent_of(root); last_component(parent) == ".worktrees") {
    project = parent_of(parent);
  }
  if (bash && project) {
    // The lookup is handed over to be run when the name is asked for. It holds ctx by reference,
    // so ctx must outlive the returned context; project is copied because the local ends with this
    // call.
    context.trunk = LazyName::deferred(
        [&ctx, project = *project] { return trunk_name(ctx.git(project)); });
  }
  if (context.role == "reviewer" && project) {
    context.examine = examine_dir(*project, last_component(root));
  }
  if (auto git_dir = worktree_git_dir(root)) {
    context.branch = LazyName::deferred([git_dir = *git_dir] { return read_branch(git_dir); });
    if (bash) context.git_common = common_git_dir(*git_dir);
  }
  // root is moved out last, because the examine folder and the git folder above are derived from
  // it.
  context.root = std::move(root);
  return context;
}

namespace {

// The file a tool would open at an absolute path, found as the kernel finds it: a link is
// followed where it stands, before a later ".." is applied (link/.. is the parent of the
// link's target), and a link whose target does not exist yet is followed too, since a
// write through it creates the target. Parts that do not exist are taken as written.
std::string opened_path(std::string_view path) {
  // Used as a stack, so a link's target can be put in front of what remains of the path. If /w/a
  // links to /e/b, then /w/a/../x walks to /e/b, back to /e and ends as /e/x, where a purely
  // lexical reading would give /w/x.
  std::vector<std::string> pending;  // the components still to walk, the next one last
  auto push_all = [&](std::string_view p) {
    const std::vector<std::string_view> parts = split_components(p);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
  };
  push_all(path);
  std::string resolved;  // "" stands for "/"
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is no slash left to find, so ".." leaves resolved empty, just as "/.."
      // is "/".
      resolved.resize(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
      continue;
    }
    std::string next = resolved + "/" + part;
    struct stat st {};
    // The count bounds the walk, since a link to itself would otherwise refill pending forever.
    // After 40 links, the remaining parts are taken as written.
    if (links < 40 && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      // readlink cuts a long target without saying so and adds no terminator. A result that fills
      // the buffer may be incomplete and is not followed, and the length is taken from n.
      if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
        ++links;
        const std::string_view to(target, static_cast<std::size_t>(n));
        // An absolute target starts again from the root; a relative one goes on from resolved,
        // which is still the folder holding the link.
        if (to.starts_with('/')) resolved.clear();
        push_all(to);
        continue;
      }
    }
    resolved = std::move(next);
  }
  return resolved.empty() ? "/" : resolved;
}

}  // namespace

// Returns nothing when the tool may go ahead, otherwise the refusal to show. The refusals quote
// file_path as the caller gave it, while the decisions rest on the resolved path. Tool names other
// than the four tested here are not judged.
std::optional<std::string> check_file_tool(std::string_view tool, std::string_view file_path,
                                           std::string_view cwd, const GuardContext& context,
                                           std::span<const std::string> extra_readable) {
  const std::string joined = join_path(cwd, file_path);
  // Links are followed before normalize_path runs, because removing ".." from the text first would
  // lose the link in front of it.
  const std::string path =
      joined.starts_with('/') ? normalize_path(opened_path(joined)) : normalize_path(joined);
  const std::string root = normalize_path(context.root);
  const std::optional<std::string> examine =
      context.examine ? std::optional(normalize_path(*context.examine)) : std::nullopt;
  const bool in_root = path_within(path, root);

  if (tool == "Read") {
    if (in_root) return std::nullopt;
    if (examine && path_within(path, *examine)) return std::nullopt;
    for (const std::string& place : extra_readable) {
      if (path_within(path, normalize_path(place))) return std::nullopt;
    }
    return outside_worktree_refusal(file_path, root);
  }
  if (tool != "Edit" && tool != "Write" && tool != "NotebookEdit") return std::nullopt;

  const std::vector<std::string> rest = in_root ? rest_lower(path, root) : std::vector<std::string>{};
  // The handoff note is open to every role, so this stands before the reviewer's refusal and
  // before the one for .agents/, either of which would catch it.
  if (in_root && rest == std::vector<std::string>{".agents", "handoff.md"}) return std::nullopt;

  if (context.role == "reviewer") {
    // For a reviewer, the examine checkout is the only other place to write, apart from its
    // top-level .git. A write to the reviewer's own worktree falls through to the refusal below.
    if (examine && path_within(path, *examine)) {
      auto in_examine = rest_lower(path, *examine);
      if (!in_examine.empty() && in_examine.front() == ".git") return examine_git_refusal(file_path);
      return std::nullopt;
    }
    return reviewer_write_refusal(file_path);
  }

  if (!in_root) return outside_worktree_refusal(file_path, root);
  if (!rest.empty() && (rest.front() == ".claude" || rest.front() == ".agents")) {
    return settings_write_refusal(file_path);
  }
  // The workflows folder counts with all that lies below it. The GitLab file counts only at the
  // top of the worktree: there rest is that single name, while sub/.gitlab-ci.yml has two parts
  // and passes.
  if ((rest.size() >= 2 && rest[0] == ".github" && rest[1] == "workflows") ||
      rest == std::vector<std::string>{".gitlab-ci.yml"}) {
    return ci_definition_refusal(file_path);
  }
  return std::nullopt;
}

// Judges the text of the word alone, without the disk or a working directory, so it also finds a
// path in the middle of a longer string.
bool ci_definition_named(std::string_view word) {
  std::string lower = text::ascii_lower(word);
  if (lower.find(".github/workflows") != std::string::npos) return true;
  std::string_view trimmed_word = lower;
  while (trimmed_word.ends_with('/')) trimmed_word.remove_suffix(1);
  // The .github folder itself counts, with or without closing slashes, because a command acting on
  // it reaches the workflows inside.
  if (last_component(trimmed_word) == ".github") return true;
  std::size_t i = 0;
  // Cuts the word at blanks, quotes, = and slashes and compares whole pieces:
  // --file=ci/.gitlab-ci.yml has a matching piece, my.gitlab-ci.yml does not. When no separator is
  // left, i becomes size + 1 and the loop ends.
  while (i <= lower.size()) {
    std::size_t end = lower.find_first_of(" \"='/", i);
    if (end == std::string::npos) end = lower.size();
    if (std::string_view(lower).substr(i, end - i) == ".gitlab-ci.yml") return true;
    i = end + 1;
  }
  return false;
}

bool names_examine_git(std::string_view word, std::string_view examine,
                       const std::optional<std::string>& cwd) {
  std::string lower = text::ascii_lower(word);
  std::string target = text::ascii_lower(last_component(examine)) + "/.git";
  // This comparison needs no working directory: for an examine folder ending in ex1, both ex1/.git
  // and ../ex1/.git match. Paths below .git are left to the check by cwd.
  if (lower == target || lower.ends_with("/" + target)) return true;
  if (!cwd) return false;
  std::string path = normalize_path(join_path(*cwd, word));
  return path_within(path, normalize_path(join_path(examine, ".git")));
}

std::optional<std::string> examine_git_word(std::span<const std::string> words,
                                            std::string_view examine,
                                            const std::optional<std::string>& cwd) {
  for (const std::string& w : words) {
    if (names_examine_git(w, examine, cwd)) return w;
  }
  return std::nullopt;
}

namespace {

// A path as the shell would make it of a word's leading ~ or $HOME.
std::string home_expanded(std::string_view word, std::string_view home_dir) {
  for (std::string_view home_word : {"~", "$HOME", "${HOME}"}) {
    // The home word must be the whole word or be followed by a slash, so ~bob/x, another user's
    // home, is left alone. With an empty home_dir the word is returned as written.
    if (word == home_word || word.starts_with(std::string(home_word) + "/")) {
      if (home_dir.empty()) return std::string(word);
      return std::string(home_dir) + std::string(word.substr(home_word.size()));
    }
  }
  return std::string(word);
}

bool names_shared_git(std::string_view word, std::string_view git_common,
                      const std::optional<std::string>& cwd, std::string_view home_dir) {
  const std::string lower = text::ascii_lower(word);
  // $(git rev-parse --git-common-dir)/hooks/…: where the substitution leads is only known
  // when it runs.
  if (lower.find("rev-parse") != std::string::npos &&
      (lower.find("hooks") != std::string::npos || lower.find("config") != std::string::npos)) {
    return true;
  }
  std::string path = home_expanded(word, home_dir);
  if (!path.starts_with('/')) {
    if (!cwd) return false;
    // A plain name reaches the shared folder only from inside it or through a link; the
    // disk is asked only then.
    if (path.find('/') == std::string::npos &&
        !path_within(text::ascii_lower(*cwd), text::ascii_lower(git_common))) {
      // lstat looks at the name itself and not at its target, which is how a link is told from a
      // plain file. A plain file or a missing name outside the shared folder cannot lead into it.
      struct stat st {};
      const std::string here = join_path(*cwd, path);
      if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    }
    path = join_path(*cwd, path);
  }
  // Resolving first means that a link in the worktree pointing at the shared hooks is judged by
  // its target. Both sides are lowered, so the comparison ignores ASCII case.
  const std::string opened = text::ascii_lower(normalize_path(opened_path(path)));
  const std::string common = text::ascii_lower(git_common);
  return path_within(opened, common + "/hooks") || path_within(opened, common + "/config");
}

}  // namespace

std::optional<std::string> shared_git_word(std::span<const std::string> words,
                                           std::string_view git_common,
                                           const std::optional<std::string>& cwd,
                                           std::string_view home_dir) {
  // A command of many words repeats them (find -exec find …): each is looked at once.
  std::unordered_set<std::string_view> seen;
  // seen holds views into words, which stay valid because words is not changed here. The word is
  // returned whole, so for of=/p/.git/config the caller gets the of= as well.
  for (const std::string& w : words) {
    if (w.empty() || !seen.insert(w).second) continue;
    std::string_view value = w;
    // --file=…, of=…: the value is the path.
    if (const std::size_t eq = value.find('='); eq != std::string_view::npos) {
      // Cuts at the first =, whether the word is an option, an operand or an assignment. An option
      // without = carries no path and is skipped, and an empty value is passed over below.
      value.remove_prefix(eq + 1);
    } else if (value.starts_with('-')) {
      continue;
    }
    if (!value.empty() && names_shared_git(value, git_common, cwd, home_dir)) return w;
  }
  return std::nullopt;
}

}  // namespace qmr::guard
